// A stand-in for After Effects and Premiere Pro that drives an effect's entry
// point through every command the way those hosts do, serves the callbacks and
// suites the effect uses, and keeps books on everything the effect acquires,
// locks, creates and writes back, so tests can check both results and manners.
//
// Only one fake_host may exist at a time: the C callbacks it hands to the
// effect (which carry no context of their own) reach it through a process-wide
// pointer.
#pragma once

#include "platform/aex/ae_api.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace aex_test {

enum class host_app { after_effects, premiere_pro };

enum class world_depth { bits8, bits16, bits32 };

// Pixels in a PF_EffectWorld whose rows are padded past the last pixel. The
// padding holds a guard pattern so a test can tell whether anything wrote
// outside the pixels. New pixels are all zero.
class fake_world {
 public:
  static constexpr std::uint8_t guard_byte = 0xA5;

  // row_padding is rounded up to a multiple of 4 bytes.
  fake_world(A_long width, A_long height, world_depth depth, A_long row_padding = 20);
  fake_world(fake_world&&) noexcept = default;
  fake_world& operator=(fake_world&&) noexcept = default;

  PF_EffectWorld* get() { return &world_; }
  const PF_EffectWorld* get() const { return &world_; }
  A_long width() const { return world_.width; }
  A_long height() const { return world_.height; }
  A_long row_bytes() const { return world_.rowbytes; }
  world_depth depth() const { return depth_; }
  std::size_t pixel_bytes() const;

  PF_Pixel8& at8(A_long x, A_long y);
  PF_Pixel16& at16(A_long x, A_long y);
  PF_PixelFloat& at32(A_long x, A_long y);
  std::uint8_t* row(A_long y);

  // True when no byte past the pixels of any row was changed.
  bool padding_intact() const;

 private:
  PF_EffectWorld world_{};
  world_depth depth_;
  std::unique_ptr<std::uint8_t[]> memory_;
};

// How the view's colour space differs from the working space.
enum class view_transform {
  identity,
  square,  // every colour channel c becomes c * c / white; alpha is kept
};

// Knobs a test turns before sending a command. All take effect at once.
struct fake_host_config {
  int iterate_threads = 4;       // rows of an iterate are spread over this many threads
  A_long row_padding = 20;       // of every world the host makes
  A_long current_time = 0;
  A_long time_step = 1;
  A_u_long time_scale = 24;
  bool pica_available = true;    // false: in_data->pica_basicP is null
  bool handle_allocation_fails = false;  // new and resize of handles
  bool resize_moves_handle = false;      // a resized handle is a new one; the old one is gone
  PF_ParamIndex add_param_fails_at = -1; // which add_param call of a PARAMS_SETUP fails (0 = first)
  PF_Err add_param_error = PF_Err_OUT_OF_MEMORY;
  bool effect_handle_available = true;   // AEGP_GetNewEffectForEffect succeeds
  bool has_active_item = true;
  bool has_mru_view = true;
  bool view_has_color_transform = true;
  view_transform transform = view_transform::square;
  bool color_transform_fails = false;
  bool world_creation_fails = false;     // AEGP_New and new_world
  bool layer_render_fails = false;       // AEGP_RenderAndCheckoutLayerFrame
  // What the platform-data callback gives as the host's main window; null:
  // the host has none. With offers_platform_data false the callback is absent.
  void* main_window = nullptr;
  bool offers_platform_data = true;
  PF_Err iterate_result = PF_Err_NONE;   // non-zero: iterate returns it without calling the pixel function
  // Called on the effect's thread each time it asks for an AEGP effect
  // (AEGP_GetNewEffectForEffect), before the host answers: what the host
  // does meanwhile on its other threads. Not under the host's lock.
  std::function<void()> on_get_new_effect;
};

// Which effect_ref the host gives a copy of an instance's sequence data (a
// render thread's copy: the documentation does not say).
enum class copy_ref {
  fresh,   // one never given before, as a duplicate's
  reused,  // one effect_ref for every copy made this way, given again after the last one's set-down
  own,     // the instance's own
};

using instance_id = int;

struct instance_result {
  instance_id id = -1;
  PF_Err err = PF_Err_NONE;
};

struct saved_data {
  PF_Err err = PF_Err_NONE;
  std::vector<std::uint8_t> bytes;
};

struct command_record {
  PF_Cmd cmd;
  instance_id instance;  // -1 for global commands
  PF_Err result;
};

struct stream_write {
  instance_id instance;
  PF_ParamIndex index;
  AEGP_StreamVal2 value;
};

struct stream_flag_write {
  instance_id instance;
  PF_ParamIndex index;
  AEGP_DynStreamFlags flag;
  bool undoable;
  bool set;
};

struct param_ui_update {
  instance_id instance;
  PF_ParamIndex index;
  PF_ParamUIFlags ui_flags;
};

struct param_change {
  instance_id instance;
  PF_ParamIndex index;
  PF_Cmd cmd;  // the command during which the effect rewrote the value
};

struct color_transform_call {
  A_long width;
  A_long height;
  world_depth depth;
};

struct iterate_record {
  bool deep;                // iterate16 rather than iterate
  A_long progress_base;
  A_long progress_final;
  PF_Rect area;             // the pixels visited
  int threads;              // threads the rows were spread over
  PF_Err result;
};

class fake_host {
 public:
  // Drives `entry`, an effect linked in or loaded with loaded_plugin.
  explicit fake_host(PF_EntryPointFunc entry, host_app app = host_app::after_effects);
  ~fake_host();
  fake_host(const fake_host&) = delete;
  fake_host& operator=(const fake_host&) = delete;

  // --- Host application and switches -----------------------------------------

  // Premiere Pro: appl_id 'PrMr'; of the AEGP suites only the PF Interface
  // suite is offered, and it hands out no effect (so no streams, worlds,
  // items or layer renders). After Effects offers every suite. Switching
  // resets suite removals and config().effect_handle_available.
  void set_app(host_app app);
  host_app app() const;
  fake_host_config& config();

  // Suites that cannot be acquired (by name; all versions, or one version).
  void remove_suite(std::string_view name);
  void remove_suite(std::string_view name, A_long version);
  void restore_suite(std::string_view name);

  // The function tables handed out on acquisition; a test may null a member
  // to play a host without that call.
  struct suite_tables {
    PF_HandleSuite2 handle;
    PF_ANSISuite1 ansi;
    PF_EffectUISuite1 effect_ui;
    PF_ParamUtilsSuite3 param_utils;
    PF_ColorSettingsSuite3 color_settings;
    AEGP_PFInterfaceSuite1 pf_interface;
    AEGP_EffectSuite1 effect1;
    AEGP_EffectSuite2 effect2;
    AEGP_StreamSuite7 stream7;
    AEGP_StreamSuite9 stream9;
    AEGP_DynamicStreamSuite5 dynamic_stream;
    AEGP_WorldSuite3 world;
    AEGP_ItemSuite13 item;
    AEGP_LayerRenderOptionsSuite2 layer_render_options;
    AEGP_RenderSuite5 render5;
    AEGP_RenderSuite8 render8;
  };
  suite_tables& suites();

  // --- Global commands --------------------------------------------------------

  PF_Err about();
  PF_Err global_setup();
  PF_Err global_setdown();
  // Forgets earlier declarations; keeps the parameters the effect adds.
  PF_Err params_setup();

  // --- Instances (effect sequences) -------------------------------------------

  // A host-side instance: parameter values at their defaults, no sequence data.
  instance_id add_instance();
  // add_instance + SEQUENCE_SETUP.
  instance_result create_instance();

  PF_Err sequence_setup(instance_id id);
  PF_Err sequence_resetup(instance_id id);
  PF_Err sequence_flatten(instance_id id);
  PF_Err sequence_setdown(instance_id id);
  PF_Err do_dialog(instance_id id);
  PF_Err user_changed_param(instance_id id, PF_ParamIndex index);
  PF_Err update_params_ui(instance_id id);

  // The input layer (parameter 0) from now on: for frames, dialogs,
  // checkouts and layer renders. The world must outlive its use.
  void set_input(instance_id id, fake_world& input);
  PF_Err frame_setup(instance_id id, fake_world& output);
  PF_Err render(instance_id id, fake_world& output);
  PF_Err frame_setdown(instance_id id, fake_world& output);
  // The same for a frame with values of its own (taken with values() when
  // the frame was made), as a host that sets up later frames of an instance
  // before it renders earlier ones hands them over. Safe to call from several
  // threads at once.
  PF_Err frame_setup(instance_id id, fake_world& output, const std::vector<PF_ParamDef>& values);
  PF_Err render(instance_id id, fake_world& output, const std::vector<PF_ParamDef>& values);
  // set_input, FRAME_SETUP, RENDER and FRAME_SETDOWN as the host runs a frame:
  // nothing after a failed set-up; set-down also after a failed render. The
  // first failure is returned.
  PF_Err render_frame(instance_id id, fake_world& input, fake_world& output);

  // Any command number, with the instance's parameters when id >= 0.
  PF_Err send(PF_Cmd cmd, instance_id id = -1, PF_LayerDef* output = nullptr, void* extra = nullptr);

  // --- Saving, loading, duplicating -------------------------------------------

  // SEQUENCE_FLATTEN, then the bytes of the sequence data.
  saved_data save(instance_id id);
  // A new instance whose sequence data is a host handle with these bytes,
  // then SEQUENCE_RESETUP (as when a project is opened).
  instance_result load(std::span<const std::uint8_t> bytes);
  // SEQUENCE_FLATTEN of the original, a new instance with a copy of its
  // sequence data and parameter values, then SEQUENCE_RESETUP of the copy.
  instance_result duplicate(instance_id id);
  // The same with the copy's commands carrying the effect_ref `ref` says;
  // duplicate(id) is copy(id, copy_ref::fresh). Safe to call from several
  // threads at once.
  instance_result copy(instance_id id, copy_ref ref);

  // The sequence data as it is now, read without a command.
  std::vector<std::uint8_t> sequence_bytes(instance_id id) const;
  bool has_sequence_data(instance_id id) const;
  // Replaces the sequence data with a new host handle holding these bytes.
  void set_sequence_bytes(instance_id id, std::span<const std::uint8_t> bytes);

  // --- Parameters --------------------------------------------------------------

  // Declared parameters including the input layer at index 0.
  std::size_t param_count() const;
  const PF_ParamDef& param_def(PF_ParamIndex index) const;
  std::string param_name(PF_ParamIndex index) const;
  // Popup choices as declared (the host's own copy of the text).
  std::string popup_names(PF_ParamIndex index) const;
  // A copy of all the instance's values as they are now.
  std::vector<PF_ParamDef> values(instance_id id) const;
  // The instance's current value; change it to play a user edit.
  PF_ParamDef& param(instance_id id, PF_ParamIndex index);
  void set_float(instance_id id, PF_ParamIndex index, double value);
  void set_slider(instance_id id, PF_ParamIndex index, A_long value);
  void set_popup(instance_id id, PF_ParamIndex index, A_long value);
  void set_checkbox(instance_id id, PF_ParamIndex index, bool value);
  void set_color(instance_id id, PF_ParamIndex index, PF_Pixel8 value);

  // --- What the effect did -------------------------------------------------------

  PF_OutData last_out() const;
  std::vector<command_record> commands() const;
  std::string options_button_name() const;
  PF_CustomEventFlags registered_ui_events() const;  // -1 before any register_ui
  std::vector<stream_write> stream_writes() const;
  std::vector<stream_flag_write> stream_flag_writes() const;
  std::vector<param_ui_update> param_ui_updates() const;
  std::vector<param_change> param_changes() const;
  std::vector<color_transform_call> color_transforms() const;
  std::vector<iterate_record> iterates() const;
  // The view's colour transform as this host applies it to a float channel.
  float to_view(float channel) const;
  // Forgets the records above (not the books below).
  void clear_records();

  // --- Books -------------------------------------------------------------------------

  // Acquisitions not yet released: the total and per "name vN".
  int outstanding_suites() const;
  std::map<std::string, int> outstanding_suite_detail() const;
  int live_handles() const;
  int locked_handles() const;
  int live_worlds() const;         // from AEGP_New and new_world
  int live_aegp_objects() const;   // effects, streams, receipts
  int live_render_options() const;
  int outstanding_checkouts() const;
  // Every breach of the host's rules seen so far, in words: releases without
  // acquisition, unknown or dead handles, handles left locked or suites left
  // acquired when a command returns, wrong pixel depths, bad declarations...
  std::vector<std::string> misuse() const;

  struct state;

 private:
  PF_Err run(PF_Cmd cmd, instance_id id, PF_LayerDef* output, void* extra,
             const std::vector<PF_ParamDef>* values = nullptr);
  std::unique_ptr<state> s_;
};

// An effect loaded from a shared library; entry() is null when loading or
// finding the entry point failed, and error() says why.
class loaded_plugin {
 public:
  explicit loaded_plugin(const std::string& path);
  ~loaded_plugin();
  loaded_plugin(const loaded_plugin&) = delete;
  loaded_plugin& operator=(const loaded_plugin&) = delete;

  PF_EntryPointFunc entry() const { return entry_; }
  const std::string& error() const { return error_; }

 private:
  void* library_ = nullptr;
  PF_EntryPointFunc entry_ = nullptr;
  std::string error_;
};

}  // namespace aex_test
