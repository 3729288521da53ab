// Small value types shared by the framework, the effect, the editor and both
// host adapters: pixels, parameter values, name hashes, events, images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pixel/format.h"

namespace ov1 {

argb_float operator+(argb_float const& x, argb_float const& y);
argb_float operator-(argb_float const& x, argb_float const& y);
argb_float operator*(argb_float const& x, float s);
bool operator==(argb_float const& x, argb_float const& y);
bool operator!=(argb_float const& x, argb_float const& y);

// Value of a colour parameter, alpha first, each channel in [0, 1].
struct param_argb {
    float a;
    float r;
    float g;
    float b;
};

enum class param_type : int32_t {
    none = -1,
    continuous = 0,
    integral = 1,
    boolean = 2,
    color = 3,
};

// 16 bytes; the bytes beyond the active member are kept zero so that a record
// can be stored byte for byte.
union param_union {
    float f;
    int32_t i;
    bool b;
    param_argb c;
};
static_assert(sizeof(param_union) == 16);

union param_limit {
    float f;
    int32_t i;
};
static_assert(sizeof(param_limit) == 4);

struct param_value {
    param_type type;
    param_union value;
    param_union default_value;
    param_limit min;
    param_limit max;
};
static_assert(sizeof(param_value) == 44);

// A zeroed record of no type.
param_value make_empty_param_value();

// Compares the value fields of two records of the same type as parameters
// do: floats numerically (a NaN differs from everything), integers exactly,
// booleans by their value byte.
bool param_values_equal(param_type type, param_union const& x, param_union const& y);

using uid = uint32_t;

// FNV-1a 32 of the bytes of the name.
constexpr uid uid_from_name_c(char const* s, std::size_t n) {
    uint32_t h = 0x811c9dc5u;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= static_cast<uint8_t>(s[i]);
        h *= 0x01000193u;
    }
    return h;
}
uid uid_from_name(std::string const& name);

extern uid invalid_uid;

enum event_type : int32_t {
    event_initialized = 0,
    event_terminate = 1,
    event_param_changed_by_host = 2,
    event_param_changed = 3,
    event_param_enabled_changed = 4,
    event_render_setup = 5,
    event_render = 6,
    event_render_setdown = 7,
    event_schedule_render = 8,
    event_cancel_effect = 9,
    event_unknown_parameter = 10,
};

struct image {
    uint8_t* data = nullptr;
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t row_bytes = 0;
    uint32_t format = format_none;
    uint32_t bottom_up = 0;
    bool owns_data = false;

    image() = default;
    image(image const&) = delete;
    image& operator=(image const& src);
    ~image();

    // Frees an owned buffer and leaves the image empty (no format).
    void release();
};

struct event {
    event_type type;
    ::ov1::uid uid;
    std::weak_ptr<image> source;
    std::weak_ptr<image> preview;
};

// The event with no parameter and no images.
event make_event(event_type type, uid id);

struct rect {
    int32_t width;
    int32_t height;
};

enum class language_id : int32_t {
    en = 0,
    de = 1,
};

struct version_info {
    uint32_t major;
    uint32_t minor;
    uint32_t bugfix;
    uint32_t build;
};

// The version the component and the default host object report.
inline constexpr version_info product_version{1, 3, 0, 0};

// Host type numbers of ihost_v1::get_type.
enum host_type : uint32_t {
    host_standalone = 0,
    host_after_effects = 1,
    host_premiere_pro = 2,
    host_openfx = 6,
};

// Flag bits of iparameter_v1::get_flags.
enum : uint32_t {
    param_flag_hidden = 1,
    param_flag_bypass = 2,
};

class iobject {
public:
    virtual ~iobject() = default;
    virtual bool query_interface(std::string const& name, iobject** out) = 0;
};

// Shared implementation of query_interface: the object answers only the name
// whose hash is its class id.
bool answer_interface(iobject* self, uid ifc_id, std::string const& name, iobject** out);

}  // namespace ov1
