// A small, general OpenFX 1.x image-effect host. It loads plug-in bundles
// through their exported entry points exactly as a host application does,
// offers the property, parameter and image effect suites (plus memory,
// multi-thread, message and interact), and drives instances: parameters with
// keyframes, button presses, and renders at 8, 16 or 32 bits with any row
// layout, from one or several threads. Tests use it in-process; the
// sorvane-ofxhost command line wraps it.
//
// Lifetimes: a bundle keeps its host's state alive, a plugin its bundle's
// binary, an instance its plugin. The last one to go sends Unload and closes
// the binary, so objects may be dropped in any order.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_replace.h"
#include "platform/ofx/ofx_api.h"
#include "tools/ofxhost/error.h"
#include "tools/ofxhost/image.h"

namespace sorvane::ofxhost {

namespace detail {
struct host_state;
struct library_state;
struct plugin_state;
struct effect_object;
}  // namespace detail

struct host_options {
  std::string name = "org.sorvane.ofxhost";  // OfxPropName of the host
  std::string label = "Sorvane OFX Host";    // OfxPropLabel of the host
  // Send InstanceChanged (OfxChangeUserEdited) when the API changes a value
  // of a created instance, as a user edit in a host application would.
  bool notify_host_edits = true;
  // Send InstanceChanged (OfxChangePluginEdited) for values the plug-in set,
  // once the action that set them has returned.
  bool notify_plugin_edits = true;
  // Serialise renders as the plug-in's render thread safety asks; off lets
  // tests drive concurrent renders whatever the plug-in declared.
  bool honour_thread_safety = true;
  // Echo message-suite messages to standard error.
  bool print_messages = false;
  // The host's main window ("OfxPropHostOSHandle" of the host descriptor, an
  // X11 window id), read when the host is made; null for none.
  void* window_handle = nullptr;

  // Hosts that are more limited than this one, to see how a plug-in copes.
  // The depths this host renders at, published on its descriptor (read when
  // the host is made) and used by plugin::choose_depth.
  std::vector<pixel_depth> pixel_depths{pixel_depth::u8, pixel_depth::u16, pixel_depth::f32};
  // Parameter types this host cannot make. Like hosts that lack a type, it
  // stops defining parameters at the first it cannot make: that definition
  // and every later one of the same parameter set are refused.
  std::vector<std::string> missing_param_types;
  // Parameter names whose definition this host refuses, one by one.
  std::vector<std::string> refused_params;
};

class host;
class bundle;
class plugin;
class instance;

// A value as the parameter suite carries it: up to four numbers (ints,
// booleans and choice indices are whole numbers) or a text.
struct param_value {
  std::array<double, 4> numbers{};
  std::string text;
};

// One value the plug-in wrote through paramSetValue / paramSetValueAtTime.
struct param_write {
  std::string name;
  std::optional<OfxTime> time;  // empty for paramSetValue
  param_value value;
};

struct param_info {
  std::string name;
  std::string type;   // "OfxParamTypeDouble", ...
  std::string label;
  int dimension = 0;  // values per parameter; 0 for buttons, groups and pages
  bool secret = false;
  bool persistent = true;
  bool animates = false;
  std::string default_text;          // as set_from_text accepts it
  // "MIN..MAX" of a number parameter, per value joined by ','; a side left at
  // the widest the type holds stays empty ("0.."), and an unbounded
  // parameter has no text.
  std::string range_text;
  std::vector<std::string> options;  // choice parameters
};

struct clip_info {
  std::string name;
  bool optional = false;
  std::vector<std::string> components;
};

struct host_message {
  std::string type;  // "OfxMessageError", ...
  std::string id;
  std::string text;
};

struct render_args {
  OfxTime time = 0.0;
  std::optional<OfxRectI> window;  // default: the output's bounds
  double scale_x = 1.0;
  double scale_y = 1.0;
};

// NAME.ofx.bundle/Contents/Linux-x86-64/NAME.ofx of a bundle folder, made
// absolute: the binary load_bundle opens. Empty when the folder's name does
// not end in .ofx.bundle.
std::filesystem::path bundle_binary(const std::filesystem::path& bundle_path);

class host {
 public:
  explicit host(host_options options = {});
  ~host();
  host(const host&) = delete;
  host& operator=(const host&) = delete;

  // Opens NAME.ofx.bundle/Contents/Linux-x86-64/NAME.ofx, checks each plug-in
  // record and hands it the host. Throws error when the bundle cannot be used.
  std::shared_ptr<bundle> load_bundle(const std::filesystem::path& bundle_path);
  // load_bundle, then plugin `index` loaded and described.
  std::shared_ptr<plugin> load_plugin(const std::filesystem::path& bundle_path, int index = 0);

  const OfxHost* record() const noexcept;
  // What fetchSuite hands a plug-in.
  const void* fetch_suite(const char* name, int version) const;

  host_options& options() noexcept;

  // Fault injection. A disabled suite makes fetchSuite return NULL.
  void disable_suite(std::string_view suite_name);
  void enable_all_suites();
  // Makes the named suite function (e.g. "clipGetImage", "paramGetValueAtTime")
  // return `status` without doing anything; for abort and
  // multiThreadIsSpawnedThread the value is returned as their int. The switch
  // is process-wide, because suite functions are shared by every host in the
  // process; it is cleared by clear_faults and when the host is destroyed.
  // Throws error for an unknown function name.
  void fail_call(std::string_view function, OfxStatus status);
  void clear_faults();

  std::vector<host_message> messages() const;
  void clear_messages();

 private:
  std::shared_ptr<detail::host_state> state_;
};

class bundle {
 public:
  const std::filesystem::path& path() const noexcept;
  const std::filesystem::path& binary() const noexcept;
  int plugin_count() const noexcept;
  // Why plug-in `index` was refused when the bundle was opened; empty if usable.
  std::string rejection(int index) const;
  // Plug-in `index` (not yet loaded). Throws error for a refused index.
  std::shared_ptr<plugin> get_plugin(int index);
  // Any other symbol the binary exports, or null.
  void* symbol(const char* name) const noexcept;

 private:
  friend class host;
  explicit bundle(std::shared_ptr<detail::library_state> state);
  std::shared_ptr<detail::library_state> state_;
};

class plugin {
 public:
  const std::string& identifier() const noexcept;
  unsigned version_major() const noexcept;
  unsigned version_minor() const noexcept;

  // The Load action (once); returns the plug-in's status.
  OfxStatus load();
  // Describe, then DescribeInContext for every context both sides support
  // (filter, general, generator, in that order of preference). Loads first.
  // Returns the first failing status, kOfxStatErrMissingHostFeature when no
  // context is left, else kOfxStatOK.
  OfxStatus describe();
  // load and describe; throws error with the failing action and status.
  void load_and_describe();
  bool described() const noexcept;

  std::string label() const;
  std::vector<std::string> contexts() const;
  // Descriptor properties as the plug-in set them during Describe.
  std::vector<std::string> descriptor_strings(std::string_view property) const;
  std::vector<int> descriptor_ints(std::string_view property) const;
  std::vector<double> descriptor_doubles(std::string_view property) const;
  // Parameters and clips of a described context (default: the first).
  std::vector<param_info> params(std::string_view context = {}) const;
  std::vector<clip_info> clips(std::string_view context = {}) const;
  // Names of the parameters whose definition this host refused, as a more
  // limited host (host_options), in that context (default: the first).
  std::vector<std::string> refused_params(std::string_view context = {}) const;
  std::string render_thread_safety() const;
  bool host_frame_threading() const;
  std::vector<pixel_depth> supported_depths() const;
  // `wanted` when the plug-in and the host support it, else the deepest depth
  // both support. Throws error when they have none in common.
  pixel_depth choose_depth(pixel_depth wanted) const;

  // An instance whose parameters and inputs can be set before CreateInstance,
  // as a project load would. Throws error if not described or no such context.
  std::unique_ptr<instance> new_instance(std::string_view context = {});
  // new_instance + create; throws error when CreateInstance fails.
  std::unique_ptr<instance> create_instance(std::string_view context = {});

 private:
  friend class bundle;
  explicit plugin(std::shared_ptr<detail::plugin_state> state);
  std::shared_ptr<detail::plugin_state> state_;
};

class instance {
 public:
  ~instance();  // DestroyInstance when created
  instance(const instance&) = delete;
  instance& operator=(const instance&) = delete;

  // CreateInstance; on failure the instance stays uncreated.
  OfxStatus create();
  // DestroyInstance (also done by the destructor).
  OfxStatus destroy();
  bool created() const noexcept;
  const std::string& context() const noexcept;
  // Handles as the plug-in sees them, for tests that call the suites directly.
  OfxImageEffectHandle handle() const noexcept;
  OfxParamHandle param_handle(std::string_view name) const;
  void* instance_data() const;

  // Parameters. `time` empty: the plain value (paramSetValue / paramGetValue);
  // with a time: a key (paramSetValueAtTime / paramGetValueAtTime). Numbers are
  // clamped to the parameter's Min/Max. Throws error for an unknown name or a
  // parameter without a value. On a created instance a set is followed by
  // InstanceChanged (user edited) unless host_options says otherwise.
  std::vector<std::string> param_names() const;
  std::string param_type(std::string_view name) const;
  void set_value(std::string_view name, const param_value& value, std::optional<OfxTime> time = {});
  void set_double(std::string_view name, double v, std::optional<OfxTime> time = {});
  void set_int(std::string_view name, int v, std::optional<OfxTime> time = {});
  void set_bool(std::string_view name, bool v, std::optional<OfxTime> time = {});
  void set_choice(std::string_view name, int index, std::optional<OfxTime> time = {});
  void set_rgba(std::string_view name, const std::array<double, 4>& rgba, std::optional<OfxTime> time = {});
  void set_string(std::string_view name, std::string_view text, std::optional<OfxTime> time = {});
  // Parses `text` by the parameter's type: numbers; "r,g,b,a" lists; true /
  // false / on / off / 1 / 0; a choice by index or option label; text as is.
  void set_from_text(std::string_view name, std::string_view text, std::optional<OfxTime> time = {});
  // Without a time: the value at the current time when keyed, else the plain value.
  param_value get_value(std::string_view name, std::optional<OfxTime> time = {}) const;
  double get_double(std::string_view name, std::optional<OfxTime> time = {}) const;
  int get_int(std::string_view name, std::optional<OfxTime> time = {}) const;
  bool get_bool(std::string_view name, std::optional<OfxTime> time = {}) const;
  int get_choice(std::string_view name, std::optional<OfxTime> time = {}) const;
  std::array<double, 4> get_rgba(std::string_view name, std::optional<OfxTime> time = {}) const;
  std::string get_string(std::string_view name, std::optional<OfxTime> time = {}) const;
  // The value as set_from_text takes it back.
  std::string get_text(std::string_view name, std::optional<OfxTime> time = {}) const;
  unsigned num_keys(std::string_view name) const;
  std::vector<OfxTime> key_times(std::string_view name) const;
  void delete_key(std::string_view name, OfxTime time);
  void delete_all_keys(std::string_view name);
  // Values the plug-in set itself, in call order.
  std::vector<param_write> plugin_writes() const;
  void clear_plugin_writes();

  // The time used by paramGetValue and by change notifications; renders and
  // instance_changed move it.
  OfxTime current_time() const noexcept;
  void set_current_time(OfxTime time);

  // InstanceChanged for a parameter (or a clip), bracketed by Begin/End.
  OfxStatus instance_changed(std::string_view name, std::string_view reason = kOfxChangeUserEdited,
                             std::optional<OfxTime> time = {}, bool is_clip = false);
  // A push-button press: InstanceChanged with the button's name, user edited.
  OfxStatus press_button(std::string_view name);

  // Inputs. An image for all times, or for one time (preferred when present).
  void set_input(std::string_view clip, std::shared_ptr<image> source);
  void set_input_at(std::string_view clip, OfxTime time, std::shared_ptr<image> source);

  // Begin/EndSequenceRender around one Render of `output` (the caller keeps
  // ownership; the plug-in writes into it). Returns the Render status.
  OfxStatus render(image& output, const render_args& args = {});
  // One frame split into `threads` horizontal strips rendered by that many
  // host threads at once, when the plug-in allows host frame threading (else
  // one Render call). Returns the first failing status.
  OfxStatus render_strips(image& output, const render_args& args, int threads);
  // The bare Render action, for tests that bracket sequences themselves and
  // call it from their own threads.
  OfxStatus render_action(image& output, const render_args& args);
  OfxStatus begin_sequence_render(const render_args& args);
  OfxStatus end_sequence_render(const render_args& args);
  // GetRegionOfDefinition; the default is the first connected input's bounds.
  OfxRectD region_of_definition(OfxTime time);

  // What the abort function of the image effect suite answers.
  void set_abort(bool abort) noexcept;
  // Images the plug-in fetched and never released (the host released them).
  int unreleased_images() const noexcept;

 private:
  friend class plugin;
  instance(std::shared_ptr<detail::plugin_state> plugin, std::unique_ptr<detail::effect_object> effect);
  OfxStatus render_in_threads(image& output, const render_args& args, int threads);
  void flush_plugin_edits();
  std::shared_ptr<detail::plugin_state> plugin_;
  std::unique_ptr<detail::effect_object> effect_;
};

// Reads a whole text file; writes one through a temporary file renamed over
// the target. Used for string parameters stored beside a project.
std::string read_text_file(const std::filesystem::path& path);
void write_text_file_atomic(const std::filesystem::path& path, std::string_view text);
// Why `files` could not stage `path`: the system's reason, or what was
// refused, after the link or file refused when that is not `path` itself
// (a link on the way to it).
std::string stage_failure(const ov1::staged_files& files, const std::filesystem::path& path,
                          const std::error_code& reason);
// Stages the file that replaces `path` in `files`; the caller puts it in
// place. A failure throws an error that names `path` and the reason.
void write_text_file(ov1::staged_files& files, const std::filesystem::path& path, std::string_view text);
// Puts the staged files in place, in the order staged. A rename that fails
// throws an error that names that file and the reason and, when there are
// several, which files were already replaced and which were left as they
// were.
void put_in_place(ov1::staged_files& files);
// Throws the error the writers above would give when `path` cannot be
// written (a folder in the way, a missing or read-only folder), by making
// and removing the temporary they would write first.
void check_writable(const std::filesystem::path& path);

}  // namespace sorvane::ofxhost
