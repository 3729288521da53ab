// The objects behind the handles a plug-in receives: host, loaded binary,
// plug-in, effects (descriptors and instances), parameter sets, parameters,
// clips and fetched images, plus the process-wide fault switches and the
// suite tables. Each handle-backed object starts with a magic number so a
// suite call can refuse a null, foreign or destroyed handle.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ofx/ofx_api.h"
#include "tools/ofxhost/host.h"
#include "tools/ofxhost/image.h"
#include "tools/ofxhost/internal/property_set.h"

namespace sorvane::ofxhost::detail {

// ---- fault switches -------------------------------------------------------

#define SORVANE_OFXHOST_FUNCTIONS(X)                                                                      \
  X(propSetPointer) X(propSetString) X(propSetDouble) X(propSetInt) X(propSetPointerN) X(propSetStringN) \
  X(propSetDoubleN) X(propSetIntN) X(propGetPointer) X(propGetString) X(propGetDouble) X(propGetInt)     \
  X(propGetPointerN) X(propGetStringN) X(propGetDoubleN) X(propGetIntN) X(propReset) X(propGetDimension) \
  X(paramDefine) X(paramGetHandle) X(paramSetGetPropertySet) X(paramGetPropertySet) X(paramGetValue)     \
  X(paramGetValueAtTime) X(paramGetDerivative) X(paramGetIntegral) X(paramSetValue)                      \
  X(paramSetValueAtTime) X(paramGetNumKeys) X(paramGetKeyTime) X(paramGetKeyIndex) X(paramDeleteKey)     \
  X(paramDeleteAllKeys) X(paramCopy) X(paramEditBegin) X(paramEditEnd) X(getPropertySet) X(getParamSet)  \
  X(clipDefine) X(clipGetHandle) X(clipGetPropertySet) X(clipGetImage) X(clipReleaseImage)               \
  X(clipGetRegionOfDefinition) X(abort) X(imageMemoryAlloc) X(imageMemoryFree) X(imageMemoryLock)        \
  X(imageMemoryUnlock) X(memoryAlloc) X(memoryFree) X(multiThread) X(multiThreadNumCPUs)                 \
  X(multiThreadIndex) X(multiThreadIsSpawnedThread) X(mutexCreate) X(mutexDestroy) X(mutexLock)          \
  X(mutexUnLock) X(mutexTryLock) X(message) X(interactSwapBuffers) X(interactRedraw)                     \
  X(interactGetPropertySet)

enum class fn : int {
#define SORVANE_OFXHOST_ENUM(name) name,
  SORVANE_OFXHOST_FUNCTIONS(SORVANE_OFXHOST_ENUM)
#undef SORVANE_OFXHOST_ENUM
      count
};

// 0 when the function runs normally, else the status it must return.
int injected_fault(fn function) noexcept;
void set_fault(std::string_view function, int status);  // throws error for an unknown name
void clear_all_faults() noexcept;

// Runs a suite body, turning escaping C++ exceptions into statuses: nothing
// may unwind through the plug-in's frames.
template <class Body>
OfxStatus guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return kOfxStatErrMemory;
  } catch (...) {
    return kOfxStatFailed;
  }
}

#define SORVANE_OFXHOST_FAULT(name) \
  if (const int injected_ = ::sorvane::ofxhost::detail::injected_fault(::sorvane::ofxhost::detail::fn::name)) \
  return injected_

// ---- suite tables ---------------------------------------------------------

const OfxPropertySuiteV1* property_suite() noexcept;
const OfxParameterSuiteV1* parameter_suite() noexcept;
const OfxImageEffectSuiteV1* image_effect_suite() noexcept;
const OfxMemorySuiteV1* memory_suite() noexcept;
const OfxMultiThreadSuiteV1* multi_thread_suite() noexcept;
const OfxMessageSuiteV1* message_suite() noexcept;
const OfxInteractSuiteV1* interact_suite() noexcept;

// ---- host ------------------------------------------------------------------

struct host_state {
  explicit host_state(host_options opts);
  ~host_state();

  OfxHost record{};
  property_set props{false};
  host_options options;
  mutable std::mutex mutex;  // disabled suites and messages
  std::set<std::string, std::less<>> disabled_suites;
  std::vector<host_message> messages;

  const void* fetch(const char* name, int version) const;
  void add_message(host_message m);
  // The host whose descriptor property set is `handle`, or null.
  static host_state* from_handle(OfxPropertySetHandle handle) noexcept;
  // The most recently made host still alive (for messages without an effect).
  static host_state* latest() noexcept;
};

// ---- loaded binary and plug-ins ---------------------------------------------

struct plugin_state;

struct library_state {
  std::shared_ptr<host_state> host;
  std::filesystem::path bundle_path;
  std::filesystem::path binary_path;
  void* handle = nullptr;  // dlopen
  std::vector<OfxPlugin*> records;
  std::vector<std::string> rejections;  // per index, empty when usable
  std::mutex mutex;
  std::vector<std::weak_ptr<plugin_state>> plugins;
  ~library_state();
};

struct effect_object;

struct plugin_state {
  std::shared_ptr<library_state> library;
  OfxPlugin* record = nullptr;
  std::string identifier;
  bool loaded = false;
  std::unique_ptr<effect_object> descriptor;
  // Described contexts in the host's order of preference.
  std::vector<std::pair<std::string, std::unique_ptr<effect_object>>> contexts;
  std::string thread_safety = kOfxImageEffectRenderInstanceSafe;
  bool frame_threading = true;
  std::mutex render_mutex;  // for render-unsafe plug-ins: one render at a time
  ~plugin_state();

  host_state& host() const { return *library->host; }
  // Calls mainEntry; an exception escaping the plug-in becomes kOfxStatErrFatal.
  OfxStatus action(const char* name, const void* handle, property_set* in, property_set* out);
  const effect_object* context_descriptor(std::string_view context) const;  // null if not described
};

// ---- parameters ---------------------------------------------------------------

enum class param_kind {
  dbl, integer, boolean, choice, rgba, rgb, double2d, double3d, integer2d, integer3d,
  string, custom, push_button, group, page
};

std::optional<param_kind> kind_from_type(std::string_view type) noexcept;
int value_dimension(param_kind kind) noexcept;  // 0 for kinds without a value
bool is_text(param_kind kind) noexcept;
bool is_whole(param_kind kind) noexcept;        // int, bool, choice, int 2D/3D
bool is_floating(param_kind kind) noexcept;     // double kinds and colours
bool interpolates(param_kind kind) noexcept;    // numbers other than bool and choice
bool has_limits(param_kind kind) noexcept;      // numbers with Min/Max (not colours)

struct key_value {
  std::array<double, 4> numbers{};
  shared_string text;
};

// A value as set_from_text takes it back: numbers joined by ',', a boolean as
// true / false, text as is.
std::string value_text(param_kind kind, const key_value& v);

struct param_set_object;

struct param_object {
  static constexpr std::uint32_t live_magic = 0x5041524d;  // "PARM"
  std::uint32_t magic = live_magic;
  param_set_object* owner = nullptr;
  std::string name;
  std::string type;
  param_kind kind = param_kind::dbl;
  property_set props{true};

  mutable std::mutex mutex;  // value and keys
  key_value value;
  std::map<double, key_value> keys;

  ~param_object() { magic = 0; }
  OfxParamHandle handle() noexcept { return reinterpret_cast<OfxParamHandle>(this); }
  static param_object* from(OfxParamHandle handle) noexcept;
  bool is_instance() const noexcept;

  // With `mutex` held.
  key_value value_at(double time) const;
  // Clamps numbers to Min/Max and normalises booleans; false when refused
  // (a choice index outside the options).
  bool normalise(key_value& v) const;
};

struct param_set_object {
  static constexpr std::uint32_t live_magic = 0x50534554;  // "PSET"
  std::uint32_t magic = live_magic;
  effect_object* effect = nullptr;
  property_set props{true};
  mutable std::mutex mutex;  // the list
  std::vector<std::unique_ptr<param_object>> params;
  std::atomic<int> edit_depth{0};
  // Set once a definition of a type the host lacks was refused; the host
  // then refuses every later definition (host_options::missing_param_types).
  std::atomic<bool> defining_stopped{false};
  // Names whose definition the limited host refused, in call order (under
  // `mutex`).
  std::vector<std::string> refused;

  ~param_set_object() { magic = 0; }
  OfxParamSetHandle handle() noexcept { return reinterpret_cast<OfxParamSetHandle>(this); }
  static param_set_object* from(OfxParamSetHandle handle) noexcept;
  param_object* find(std::string_view name) const;
};

// Predefined properties of a parameter descriptor of this kind.
void define_param_props(property_set& props, std::string_view name, std::string_view type, param_kind kind);
// The instance value the descriptor's default gives.
key_value default_value(const param_object& p);

// ---- clips and images -------------------------------------------------------------

struct clip_object {
  static constexpr std::uint32_t live_magic = 0x434c4950;  // "CLIP"
  std::uint32_t magic = live_magic;
  effect_object* effect = nullptr;
  std::string name;
  property_set props{true};
  mutable std::mutex mutex;  // images
  std::shared_ptr<image> all_times;
  std::map<double, std::shared_ptr<image>> at_time;
  std::shared_ptr<image> latest_output;  // output clip: the image of the latest render

  ~clip_object() { magic = 0; }
  OfxImageClipHandle handle() noexcept { return reinterpret_cast<OfxImageClipHandle>(this); }
  static clip_object* from(OfxImageClipHandle handle) noexcept;
  bool is_output() const noexcept { return name == kOfxImageEffectOutputClipName; }
  std::shared_ptr<image> image_at(double time) const;
};

void define_clip_props(property_set& props, std::string_view name);

// An image handed to the plug-in by clipGetImage, until clipReleaseImage.
struct fetched_image {
  property_set props{false};
  std::shared_ptr<image> pixels;
  const effect_object* owner = nullptr;
  std::thread::id thread;
};

// Registers a new fetched image and returns its handle.
OfxPropertySetHandle register_image(std::unique_ptr<fetched_image> image);
// Removes and frees it; false for an unknown handle.
bool release_image(OfxPropertySetHandle handle);
// Releases the images of `owner` still held (only those fetched on `thread`
// when given) and returns how many there were.
int release_images_of(const effect_object* owner, std::optional<std::thread::id> thread);

// The output image of the render running on this thread for `effect`.
struct render_frame {
  const effect_object* effect;
  std::shared_ptr<image> output;
  double scale_x, scale_y;
  render_frame* previous;
};
render_frame*& current_render_frame() noexcept;

// ---- effects ---------------------------------------------------------------------

struct effect_object {
  enum class role { descriptor, context_descriptor, instance };
  static constexpr std::uint32_t live_magic = 0x45464654;  // "EFFT"
  std::uint32_t magic = live_magic;
  role kind = role::descriptor;
  plugin_state* plugin = nullptr;
  std::string context;
  property_set props{true};
  param_set_object params;
  mutable std::mutex clips_mutex;
  std::vector<std::unique_ptr<clip_object>> clips;

  // Instances only.
  std::atomic<bool> created{false};
  std::atomic<bool> abort_flag{false};
  std::atomic<double> time{0.0};
  std::atomic<int> unreleased{0};
  std::mutex render_mutex;  // instance-safe plug-ins: one render at a time
  mutable std::mutex log_mutex;
  std::vector<std::string> pending_edits;
  std::vector<param_write> writes;

  effect_object();
  ~effect_object();
  OfxImageEffectHandle handle() noexcept { return reinterpret_cast<OfxImageEffectHandle>(this); }
  static effect_object* from(OfxImageEffectHandle handle) noexcept;
  static effect_object* from(const void* handle) noexcept {
    return from(static_cast<OfxImageEffectHandle>(const_cast<void*>(handle)));
  }
  clip_object* find_clip(std::string_view name) const;
  host_state& host() const { return plugin->host(); }
};

// Records a value the plug-in set on an instance parameter.
void note_plugin_write(param_object& p, std::optional<double> time, const key_value& v);
// Records that the plug-in changed keys of an instance parameter.
void note_plugin_change(param_object& p);

param_value to_param_value(const key_value& v);
key_value to_key_value(const param_value& v);

}  // namespace sorvane::ofxhost::detail
