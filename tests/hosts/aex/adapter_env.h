// What the adapter's tests share: a temporary HOME (the theme store's data
// folder lives under it) and the built resources, both set before the first
// component is made; a fake host driving the adapter linked into the test; and
// small helpers to reach an instance's component and to build test frames.
#pragma once

#include "tests/support/recording_view.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "effect/sorvane.h"
#include "framework/component.h"
#include "framework/parameter.h"
#include "hosts/aex/aex_host_interface.h"
#include "tests/hosts/aex/fake_host.h"

namespace aex_test {

// Host parameter indices of the effect's parameters (0 is the input layer).
inline constexpr PF_ParamIndex bypass_index = 1;
inline constexpr PF_ParamIndex angle_index = 2;
inline constexpr PF_ParamIndex strength_index = 3;
inline constexpr PF_ParamIndex hue_index = 4;
inline constexpr PF_ParamIndex chroma_index = 5;
inline constexpr PF_ParamIndex luminance_index = 6;
inline constexpr PF_ParamIndex state_hash_index = 7;  // Premiere Pro only
inline constexpr int effect_parameters = 6;

std::string const& temp_home();

// The instance id stored in sequence data (0 when there is none).
std::uint64_t instance_id_of(std::vector<std::uint8_t> const& bytes);

// The registered component of a host instance; null when there is none.
std::shared_ptr<ov1::icomponent_v1> component_of(fake_host& host, instance_id id);

template <class Param>
std::shared_ptr<Param> param_of(ov1::icomponent_v1& c, char const* name) {
    return std::dynamic_pointer_cast<Param>(c.get_parameter(std::string(name)));
}

// The effect, keeping the render events (5, 6 and 7) that reach it, and
// calling on_idle with the count of its idle passes so far.
class spy_effect : public sorvane_testing::with_recording_view<ov1::sorvane> {
public:
    struct seen_event {
        ov1::event_type type;
        bool has_source;
        bool has_preview;
    };

    void notify(ov1::event e) override;
    void idle() override;
    std::vector<seen_event> take_events();
    std::vector<ov1::event_type> take_types();

    std::function<void(int pass)> on_idle;

private:
    std::mutex mutex;
    std::vector<seen_event> seen;
    int passes = 0;
};

// A host instance whose sequence data names the spy, registered under an id
// of its own and found there by SEQUENCE_RESETUP, as when a project opens.
// The spy works with host_object when one is given (made for the spy), else
// with a new aex_host_interface.
instance_id add_spy_instance(fake_host& host, std::shared_ptr<spy_effect> const& spy,
                             std::shared_ptr<ov1::aex_host_interface> host_object = nullptr);

// A host driving the adapter in this process, after GLOBAL_SETUP and
// PARAMS_SETUP. The destructor sends GLOBAL_SETDOWN.
class adapter_host {
public:
    explicit adapter_host(host_app app = host_app::after_effects, PF_EntryPointFunc entry = nullptr);
    ~adapter_host();
    fake_host& operator*() { return host; }
    fake_host* operator->() { return &host; }

private:
    fake_host host;
};

// Every code of each channel: pixel (x, y) of an 8-bit world of 256 x 4
// holds code x in one channel per row and shuffled codes in the others.
fake_world every_code8();
// The same for 16-bit codes 0 to 32768, in a world of 32769 x 2.
fake_world every_code16();
// A small frame of varied colours.
fake_world sample_frame(A_long width, A_long height, world_depth depth);

// A new instance graded with Angle 60, Strength 80 and `hue` (host values).
instance_id graded_instance(fake_host& host, double hue);
// What a new such instance renders of `in` (8-bit).
fake_world graded_frame(fake_host& host, fake_world& in, double hue);

// An options dialog on the instance in which the user sets Hue to `hue`,
// whose write-back fails (the host has no stream suite meanwhile): the edit
// waits in the component. Leaves no dialog runner installed.
void edit_hue_in_a_dialog_whose_write_back_fails(fake_host& host, instance_id id, float hue);

// A theme that scales every colour by `factor`, put into the shared
// collection under `uid` (in place of the one there, if any).
std::shared_ptr<ov1::sorvane_theme_v1 const> add_dimming_theme(float factor, std::uint32_t uid = 0x7E57DA7Au);
// Makes the collection's theme `uid` the component's current theme, as the
// editor's theme menu does.
void pick_theme(ov1::icomponent_v1& c, std::uint32_t uid);

// Whether two worlds of one size hold the same pixels (row padding aside).
bool same_pixels(fake_world& a, fake_world& b);

std::string joined(std::vector<std::string> const& lines);

}  // namespace aex_test
