// Effect instances: creation and destruction, parameter access from the host
// side with change notifications, inputs, and the render actions.
#include <cmath>
#include <cstdlib>
#include <exception>

#include "tools/ofxhost/host.h"
#include "tools/ofxhost/internal/objects.h"

namespace sorvane::ofxhost {

using namespace detail;

namespace {

// Both kOfxStatOK and kOfxStatReplyDefault count as success, so an action the plug-in left to the
// host's default still lets creation and sequence rendering go on.
bool succeeded(OfxStatus st) { return st == kOfxStatOK || st == kOfxStatReplyDefault; }

// Throws kOfxStatErrUnknown for a name the instance's parameter set does not hold; it never
// returns a null reference.
param_object& find_param(const effect_object& e, std::string_view name) {
  param_object* p = e.params.find(name);
  if (!p) throw error("no parameter '" + std::string(name) + "'", kOfxStatErrUnknown);
  return *p;
}

// Refuses kinds whose value_dimension is 0 with kOfxStatErrUnsupported, so every getter and setter
// below works only on parameters that store a value.
param_object& valued_param(const effect_object& e, std::string_view name) {
  param_object& p = find_param(e, name);
  if (value_dimension(p.kind) == 0)
    throw error("parameter '" + p.name + "' (" + p.type + ") has no value", kOfxStatErrUnsupported);
  return p;
}

// Passes when the parameter's kind is any of `kinds`; `what` only shapes the kOfxStatErrValue
// message.
void require_kind(const param_object& p, std::initializer_list<param_kind> kinds, const char* what) {
  for (param_kind k : kinds)
    if (p.kind == k) return;
  throw error("parameter '" + p.name + "' is " + p.type + ", not " + what, kOfxStatErrValue);
}

// An absent time passes. A present time must be finite, so NaN or infinite times never become keys
// in the std::map, where NaN would break the ordering.
void check_time(std::optional<OfxTime> time) {
  if (time && !std::isfinite(*time)) throw error("a key needs a finite time", kOfxStatErrValue);
}

// Splits "a,b,c" into numbers; false when a part is not a finite number
// (strtod reads "nan", "inf" and 1e999, which no parameter can hold).
bool parse_numbers(std::string_view text, int count, std::array<double, 4>& out) {
  // Example with count 3: "1, 2,3" reads 1, finds ',', lets strtod skip the space, reads 2 and
  // then 3, and ends on '\0', so it succeeds. "1,2" fails at the missing third part, and "1,2,3,"
  // fails because a comma follows the last number.
  int n = 0;
  // The string_view need not be null-terminated, so strtod reads from a terminated copy.
  std::string s(text);
  const char* p = s.c_str();
  while (n < count) {
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p || !std::isfinite(v)) return false;
    out[n++] = v;
    while (*end == ' ') ++end;
    // Spaces after a number are skipped just above. Spaces before a number are left to strtod,
    // which skips leading whitespace.
    if (n < count) {
      if (*end != ',') return false;
      p = end + 1;
    } else if (*end != '\0') {
      return false;
    }
  }
  return true;
}

// The bracketing InstanceChanged sequence for one name.
OfxStatus send_changed(effect_object& e, std::string_view name, std::string_view reason, OfxTime time,
                       bool is_clip) {
  // Begin and End receive only the change reason. InstanceChanged also gets type, name, time and a
  // render scale of 1,1.
  const prop_flags ro{.fixed = true, .read_only = true};
  property_set begin_args(false);
  begin_args.define(kOfxPropChangeReason, std::vector<std::string>{std::string(reason)}, ro);
  property_set args(false);
  args.define(kOfxPropType, std::vector<std::string>{is_clip ? kOfxTypeClip : kOfxTypeParameter}, ro);
  args.define(kOfxPropName, std::vector<std::string>{std::string(name)}, ro);
  args.define(kOfxPropChangeReason, std::vector<std::string>{std::string(reason)}, ro);
  args.define(kOfxPropTime, std::vector<double>{time}, ro);
  args.define(kOfxImageEffectPropRenderScale, std::vector<double>{1.0, 1.0}, ro);
  // The statuses of Begin and End are discarded. The caller sees only the InstanceChanged status.
  e.plugin->action(kOfxActionBeginInstanceChanged, e.handle(), &begin_args, nullptr);
  const OfxStatus st = e.plugin->action(kOfxActionInstanceChanged, e.handle(), &args, nullptr);
  e.plugin->action(kOfxActionEndInstanceChanged, e.handle(), &begin_args, nullptr);
  return st;
}

// Begin and end sequence render both take these arguments: a one-frame range [time, time], step 1,
// and all interactive and render-status flags set to 0.
void sequence_args(property_set& in, const render_args& args) {
  const prop_flags ro{.fixed = true, .read_only = true};
  in.define(kOfxImageEffectPropFrameRange, std::vector<double>{args.time, args.time}, ro);
  in.define(kOfxImageEffectPropFrameStep, std::vector<double>{1.0}, ro);
  in.define(kOfxPropIsInteractive, std::vector<int>{0}, ro);
  in.define(kOfxImageEffectPropRenderScale, std::vector<double>{args.scale_x, args.scale_y}, ro);
  in.define(kOfxImageEffectPropSequentialRenderStatus, std::vector<int>{0}, ro);
  in.define(kOfxImageEffectPropInteractiveRenderStatus, std::vector<int>{0}, ro);
}

}  // namespace

// Only takes ownership. The plug-in's CreateInstance action waits for create().
instance::instance(std::shared_ptr<plugin_state> plugin, std::unique_ptr<effect_object> effect)
    : plugin_(std::move(plugin)), effect_(std::move(effect)) {}

// destroy() may throw, and a destructor must not. The later release also catches images still held
// when the instance was never created, because destroy() returns early in that case.
instance::~instance() {
  try {
    destroy();
  } catch (...) {
  }
  release_images_of(effect_.get(), std::nullopt);
}

// Calling this again after a successful create returns OK without a new action. `created` is set
// before flushing, since flush_plugin_edits does nothing for an instance that is not created.
OfxStatus instance::create() {
  if (effect_->created) return kOfxStatOK;
  const OfxStatus st = plugin_->action(kOfxActionCreateInstance, effect_->handle(), nullptr, nullptr);
  if (!succeeded(st)) {
    // On failure, images fetched during the failed action are released and counted. Edits the
    // plug-in queued are dropped, so no notification is ever sent for an instance that does not
    // exist.
    effect_->unreleased += release_images_of(effect_.get(), std::nullopt);
    std::lock_guard lock(effect_->log_mutex);
    effect_->pending_edits.clear();
    return st;
  }
  effect_->created = true;
  flush_plugin_edits();
  return st;
}

// `created` is cleared even when the plug-in's action fails. Images the plug-in still holds
// afterwards are released and added to the unreleased count.
OfxStatus instance::destroy() {
  if (!effect_->created) return kOfxStatOK;
  const OfxStatus st = plugin_->action(kOfxActionDestroyInstance, effect_->handle(), nullptr, nullptr);
  effect_->created = false;
  effect_->unreleased += release_images_of(effect_.get(), std::nullopt);
  return st;
}

bool instance::created() const noexcept { return effect_->created; }
const std::string& instance::context() const noexcept { return effect_->context; }
OfxImageEffectHandle instance::handle() const noexcept { return effect_->handle(); }
// Throws for an unknown name, like find_param.
OfxParamHandle instance::param_handle(std::string_view name) const { return find_param(*effect_, name).handle(); }
void* instance::instance_data() const { return effect_->props.get_pointer(kOfxPropInstanceData); }

// ---- parameters ------------------------------------------------------------------------

std::vector<std::string> instance::param_names() const {
  // Names are returned in the parameter set's list order, read under the list mutex.
  std::vector<std::string> out;
  std::lock_guard lock(effect_->params.mutex);
  for (const auto& p : effect_->params.params) out.push_back(p->name);
  return out;
}

std::string instance::param_type(std::string_view name) const { return find_param(*effect_, name).type; }

// Checks run in this order: name and value kind, time, then normalise, which clamps or refuses. A
// timed value replaces or adds the key at exactly that time. An untimed value goes to `value`,
// which the getters ignore while any key exists.
void instance::set_value(std::string_view name, const param_value& value, std::optional<OfxTime> time) {
  param_object& p = valued_param(*effect_, name);
  check_time(time);
  key_value v = to_key_value(value);
  if (!p.normalise(v))
    throw error("value " + std::to_string(value.numbers[0]) + " is not an option of '" + p.name + "'",
                kOfxStatErrValue);
  {
    std::lock_guard lock(p.mutex);
    if (time)
      p.keys[*time] = v;
    else
      p.value = v;
  }
  // The lock block has already closed, so the plug-in's InstanceChanged handling runs without this
  // parameter's mutex held.
  if (effect_->created && plugin_->host().options.notify_host_edits)
    instance_changed(name, kOfxChangeUserEdited, time);
}

// The kind check comes first, so for example set_double on an integer parameter throws
// kOfxStatErrValue instead of storing a value.
void instance::set_double(std::string_view name, double v, std::optional<OfxTime> time) {
  require_kind(valued_param(*effect_, name), {param_kind::dbl}, "a double");
  set_value(name, param_value{{v}, {}}, time);
}

void instance::set_int(std::string_view name, int v, std::optional<OfxTime> time) {
  require_kind(valued_param(*effect_, name), {param_kind::integer}, "an integer");
  set_value(name, param_value{{static_cast<double>(v)}, {}}, time);
}

void instance::set_bool(std::string_view name, bool v, std::optional<OfxTime> time) {
  require_kind(valued_param(*effect_, name), {param_kind::boolean}, "a boolean");
  set_value(name, param_value{{v ? 1.0 : 0.0}, {}}, time);
}

// Whether the index is one of the options is checked by normalise inside set_value.
void instance::set_choice(std::string_view name, int index, std::optional<OfxTime> time) {
  require_kind(valued_param(*effect_, name), {param_kind::choice}, "a choice");
  set_value(name, param_value{{static_cast<double>(index)}, {}}, time);
}

void instance::set_rgba(std::string_view name, const std::array<double, 4>& rgba, std::optional<OfxTime> time) {
  require_kind(valued_param(*effect_, name), {param_kind::rgba, param_kind::rgb}, "a colour");
  set_value(name, param_value{rgba, {}}, time);
}

// String and custom parameters both carry text, and the numbers stay zero.
void instance::set_string(std::string_view name, std::string_view text, std::optional<OfxTime> time) {
  require_kind(valued_param(*effect_, name), {param_kind::string, param_kind::custom}, "a string");
  set_value(name, param_value{{}, std::string(text)}, time);
}

// Turns text into a value for any kind with a value. The error's hint matches the kind.
void instance::set_from_text(std::string_view name, std::string_view text, std::optional<OfxTime> time) {
  const param_object& p = valued_param(*effect_, name);
  param_value v;
  const auto bad = [&] {
    const char* needs = is_text(p.kind)                   ? ""
                        : p.kind == param_kind::boolean       ? " (true or false)"
                        : p.kind == param_kind::choice        ? " (an option or its index)"
                        : value_dimension(p.kind) > 1         ? " (finite numbers separated by commas)"
                        : is_whole(p.kind)                    ? " (a whole number)"
                                                              : " (a finite number)";
    return error("'" + std::string(text) + "' is not a value for " + p.type + " parameter '" + p.name + "'" + needs,
                 kOfxStatErrValue);
  };
  // Text kinds are checked first, then boolean and choice, because the header counts both of those
  // as whole kinds and they need their own parsing.
  if (is_text(p.kind)) {
    v.text = std::string(text);
  } else if (p.kind == param_kind::boolean) {
    if (text == "1" || text == "true" || text == "on" || text == "yes")
      v.numbers[0] = 1;
    else if (text == "0" || text == "false" || text == "off" || text == "no")
      v.numbers[0] = 0;
    else
      throw bad();
  } else if (p.kind == param_kind::choice) {
    // A matching option label wins, and the first match gives the index. Otherwise the text must
    // be a single number, read as the index.
    const auto options = p.props.strings(kOfxParamPropChoiceOption);
    bool found = false;
    for (std::size_t i = 0; i < options.size() && !found; ++i)
      if (options[i] == text) {
        v.numbers[0] = static_cast<double>(i);
        found = true;
      }
    if (!found && !parse_numbers(text, 1, v.numbers)) throw bad();
  } else {
    // For whole kinds every number must be integral: "3" and "3.0" pass, "3.5" throws. Unused
    // slots stay 0 and pass the check.
    if (!parse_numbers(text, value_dimension(p.kind), v.numbers)) throw bad();
    if (is_whole(p.kind))
      for (double& n : v.numbers)
        if (n != std::floor(n)) throw bad();
  }
  set_value(name, v, time);
}

// With a time, the curve is read at that time. Without one, `value` is used when there are no
// keys, otherwise the curve at the instance's current time. value_at needs `mutex` held, hence the
// lock.
param_value instance::get_value(std::string_view name, std::optional<OfxTime> time) const {
  const param_object& p = valued_param(*effect_, name);
  check_time(time);
  std::lock_guard lock(p.mutex);
  if (time) return to_param_value(p.value_at(*time));
  return to_param_value(p.keys.empty() ? p.value : p.value_at(effect_->time.load()));
}

// Uses the same choice of source as get_value, formatted by value_text so set_from_text can read
// it back.
std::string instance::get_text(std::string_view name, std::optional<OfxTime> time) const {
  const param_object& p = valued_param(*effect_, name);
  check_time(time);
  std::lock_guard lock(p.mutex);
  if (time) return value_text(p.kind, p.value_at(*time));
  return value_text(p.kind, p.keys.empty() ? p.value : p.value_at(effect_->time.load()));
}

// The typed getters do not check the kind. They only reinterpret the first number or the text.
double instance::get_double(std::string_view name, std::optional<OfxTime> time) const {
  return get_value(name, time).numbers[0];
}
// static_cast truncates toward zero: 2.7 gives 2 and -2.7 gives -2.
int instance::get_int(std::string_view name, std::optional<OfxTime> time) const {
  return static_cast<int>(get_value(name, time).numbers[0]);
}
bool instance::get_bool(std::string_view name, std::optional<OfxTime> time) const {
  return get_value(name, time).numbers[0] != 0.0;
}
int instance::get_choice(std::string_view name, std::optional<OfxTime> time) const {
  return static_cast<int>(get_value(name, time).numbers[0]);
}
std::array<double, 4> instance::get_rgba(std::string_view name, std::optional<OfxTime> time) const {
  return get_value(name, time).numbers;
}
std::string instance::get_string(std::string_view name, std::optional<OfxTime> time) const {
  return get_value(name, time).text;
}

// Number of keys on the parameter's curve, read under its mutex.
unsigned instance::num_keys(std::string_view name) const {
  const param_object& p = valued_param(*effect_, name);
  std::lock_guard lock(p.mutex);
  return static_cast<unsigned>(p.keys.size());
}

// Times come out ascending, since std::map keeps keys sorted.
std::vector<OfxTime> instance::key_times(std::string_view name) const {
  const param_object& p = valued_param(*effect_, name);
  std::lock_guard lock(p.mutex);
  std::vector<OfxTime> out;
  for (const auto& [t, v] : p.keys) out.push_back(t);
  return out;
}

// Looks up the key by exact double equality. A missing key throws kOfxStatErrBadIndex.
void instance::delete_key(std::string_view name, OfxTime time) {
  param_object& p = valued_param(*effect_, name);
  std::lock_guard lock(p.mutex);
  auto it = p.keys.find(time);
  if (it == p.keys.end())
    throw error("parameter '" + p.name + "' has no key at " + std::to_string(time), kOfxStatErrBadIndex);
  // The curve keeps its value where the last key stood.
  if (p.keys.size() == 1) p.value = it->second;
  // Erasing a key that is not the last one leaves `value` unchanged.
  p.keys.erase(it);
}

// With keys present, `value` takes the curve's value at the current instance time before the keys
// go. With no keys the call changes nothing.
void instance::delete_all_keys(std::string_view name) {
  param_object& p = valued_param(*effect_, name);
  std::lock_guard lock(p.mutex);
  if (!p.keys.empty()) p.value = p.value_at(effect_->time.load());
  p.keys.clear();
}

// Returns a copy taken under the log mutex, so the caller can read it while the plug-in goes on
// writing.
std::vector<param_write> instance::plugin_writes() const {
  std::lock_guard lock(effect_->log_mutex);
  return effect_->writes;
}

void instance::clear_plugin_writes() {
  std::lock_guard lock(effect_->log_mutex);
  effect_->writes.clear();
}

OfxTime instance::current_time() const noexcept { return effect_->time.load(); }

// Only stores the time. No parameter or the plug-in is told about the change.
void instance::set_current_time(OfxTime time) {
  check_time(time);
  effect_->time = time;
}

// Throws unless the instance is created. A given time also becomes the instance's current time and
// stays so after the call. Edits the plug-in makes while handling the change are then sent on.
OfxStatus instance::instance_changed(std::string_view name, std::string_view reason, std::optional<OfxTime> time,
                                     bool is_clip) {
  if (!effect_->created) throw error("the instance is not created", kOfxStatErrBadHandle);
  check_time(time);
  if (time) effect_->time = *time;
  const OfxStatus st = send_changed(*effect_, name, reason, effect_->time.load(), is_clip);
  flush_plugin_edits();
  return st;
}

// Uses find_param rather than valued_param, so parameters of kinds without a value can be pressed.
// An unknown name still throws before any notification.
OfxStatus instance::press_button(std::string_view name) {
  find_param(*effect_, name);
  return instance_changed(name, kOfxChangeUserEdited);
}

// Sends PluginEdited notifications for parameters the plug-in changed itself.
void instance::flush_plugin_edits() {
  // A plug-in that answers each notification with another edit would loop
  // for ever; a few rounds are enough for every legitimate cascade.
  constexpr int max_rounds = 8;
  // Each round swaps the pending list out under the lock. Edits the plug-in makes while being
  // notified therefore collect in a fresh list for the next round.
  for (int round = 0; round < max_rounds; ++round) {
    std::vector<std::string> names;
    {
      std::lock_guard lock(effect_->log_mutex);
      names.swap(effect_->pending_edits);
    }
    // When the instance is not created or the option is off, the swapped-out names are simply
    // dropped.
    if (names.empty() || !effect_->created || !plugin_->host().options.notify_plugin_edits) return;
    // Duplicates within a round are sent once, in the order they first appeared. The statuses of
    // send_changed are ignored.
    std::vector<std::string> unique;
    for (auto& n : names)
      if (std::find(unique.begin(), unique.end(), n) == unique.end()) unique.push_back(std::move(n));
    for (const auto& n : unique) send_changed(*effect_, n, kOfxChangePluginEdited, effect_->time.load(), false);
  }
  // Edits still pending after the last round are discarded.
  std::lock_guard lock(effect_->log_mutex);
  effect_->pending_edits.clear();
}

// ---- inputs ---------------------------------------------------------------------------------

namespace {

// Unknown names throw kOfxStatErrUnknown, and the Output clip throws kOfxStatErrValue, so only
// input clips can be given images.
clip_object& input_clip(const effect_object& e, std::string_view name) {
  clip_object* c = e.find_clip(name);
  if (!c) throw error("no clip '" + std::string(name) + "'", kOfxStatErrUnknown);
  if (c->is_output()) throw error("'" + c->name + "' is the output clip", kOfxStatErrValue);
  return *c;
}

// A null image leaves the properties as they were, so removing an image does not mark the clip
// disconnected. Each image sets both depth properties from its own depth and marks the clip
// connected.
void describe_input(effect_object& e, clip_object& c, const image* source) {
  if (!source) return;
  c.props.set(kOfxImageEffectPropPixelDepth, std::vector<std::string>{depth_name(source->depth())});
  c.props.set(kOfxImageClipPropUnmappedPixelDepth, std::vector<std::string>{depth_name(source->depth())});
  c.props.set(kOfxImageClipPropConnected, std::vector<int>{1});
  // Project size and extent follow the width and height of the image given last, whichever input
  // clip it went to.
  const std::vector<double> size{static_cast<double>(source->width()), static_cast<double>(source->height())};
  e.props.set(kOfxImageEffectPropProjectSize, size);
  e.props.set(kOfxImageEffectPropProjectExtent, size);
}

}  // namespace

// Replaces the clip's image for all times. A null pointer clears it.
void instance::set_input(std::string_view clip, std::shared_ptr<image> source) {
  clip_object& c = input_clip(*effect_, clip);
  describe_input(*effect_, c, source.get());
  std::lock_guard lock(c.mutex);
  c.all_times = std::move(source);
}

// A null image erases only the entry at exactly `time`. Other times stay as they were.
void instance::set_input_at(std::string_view clip, OfxTime time, std::shared_ptr<image> source) {
  check_time(time);
  clip_object& c = input_clip(*effect_, clip);
  describe_input(*effect_, c, source.get());
  std::lock_guard lock(c.mutex);
  if (source)
    c.at_time[time] = std::move(source);
  else
    c.at_time.erase(time);
}

// ---- rendering ---------------------------------------------------------------------------------

OfxStatus instance::begin_sequence_render(const render_args& args) {
  // Throws unless the instance is created.
  if (!effect_->created) throw error("the instance is not created", kOfxStatErrBadHandle);
  property_set in(false);
  sequence_args(in, args);
  return plugin_->action(kOfxImageEffectActionBeginSequenceRender, effect_->handle(), &in, nullptr);
}

OfxStatus instance::end_sequence_render(const render_args& args) {
  if (!effect_->created) throw error("the instance is not created", kOfxStatErrBadHandle);
  property_set in(false);
  sequence_args(in, args);
  return plugin_->action(kOfxImageEffectActionEndSequenceRender, effect_->handle(), &in, nullptr);
}

// Runs the plug-in's Render action for one window, which defaults to the whole output image.
OfxStatus instance::render_action(image& output, const render_args& args) {
  if (!effect_->created) throw error("the instance is not created", kOfxStatErrBadHandle);
  check_time(args.time);
  clip_object* out_clip = effect_->find_clip(kOfxImageEffectOutputClipName);
  if (!out_clip) throw error("the plug-in defined no Output clip", kOfxStatErrMissingHostFeature);
  const OfxRectI window = args.window.value_or(output.bounds());

  // The plug-in borrows the caller's image for the length of the action.
  std::shared_ptr<image> borrowed(std::shared_ptr<image>{}, &output);
  out_clip->props.set(kOfxImageEffectPropPixelDepth, std::vector<std::string>{depth_name(output.depth())});
  out_clip->props.set(kOfxImageClipPropUnmappedPixelDepth, std::vector<std::string>{depth_name(output.depth())});
  {
    std::lock_guard lock(out_clip->mutex);
    // Set under the clip mutex so that, during the action, the output clip's latest_output is the
    // caller's image.
    out_clip->latest_output = borrowed;
  }
  // Pushes this render onto the calling thread's frame chain. The guard restores the previous
  // frame even if the action throws.
  render_frame frame{effect_.get(), borrowed, args.scale_x, args.scale_y, current_render_frame()};
  current_render_frame() = &frame;
  struct restore_frame {
    render_frame& f;
    ~restore_frame() { current_render_frame() = f.previous; }
  } restore{frame};
  effect_->time = args.time;

  const prop_flags ro{.fixed = true, .read_only = true};
  property_set in(false);
  in.define(kOfxPropTime, std::vector<double>{args.time}, ro);
  in.define(kOfxImageEffectPropFieldToRender, std::vector<std::string>{kOfxImageFieldNone}, ro);
  in.define(kOfxImageEffectPropRenderWindow, std::vector<int>{window.x1, window.y1, window.x2, window.y2}, ro);
  in.define(kOfxImageEffectPropRenderScale, std::vector<double>{args.scale_x, args.scale_y}, ro);
  in.define(kOfxImageEffectPropSequentialRenderStatus, std::vector<int>{0}, ro);
  in.define(kOfxImageEffectPropInteractiveRenderStatus, std::vector<int>{0}, ro);

  OfxStatus st;
  {
    // The lock starts out empty, so nothing is locked unless thread safety is honoured.
    // Render-unsafe plug-ins share one plug-in-wide mutex, fully safe ones get no lock, and any
    // other value uses the per-instance mutex.
    std::unique_lock<std::mutex> serial;
    if (plugin_->host().options.honour_thread_safety) {
      if (plugin_->thread_safety == kOfxImageEffectRenderUnsafe)
        serial = std::unique_lock(plugin_->render_mutex);
      else if (plugin_->thread_safety != kOfxImageEffectRenderFullySafe)
        serial = std::unique_lock(effect_->render_mutex);
    }
    st = plugin_->action(kOfxImageEffectActionRender, effect_->handle(), &in, nullptr);
  }
  // Only images fetched on this thread are released, so strips still running on other threads keep
  // theirs. Each image the plug-in failed to release adds to the count.
  effect_->unreleased += release_images_of(effect_.get(), std::this_thread::get_id());
  std::lock_guard lock(out_clip->mutex);
  // Cleared only when it still points at this output, so a concurrent render with a different
  // output keeps its own entry.
  if (out_clip->latest_output.get() == &output) out_clip->latest_output.reset();
  return st;
}

// Still brackets the single Render in begin and end sequence render.
OfxStatus instance::render(image& output, const render_args& args) {
  return render_in_threads(output, args, 1);
}

// Splits into strips only when the plug-in allows frame threading or thread safety is not
// honoured. Otherwise it renders one strip.
OfxStatus instance::render_strips(image& output, const render_args& args, int threads) {
  const bool split = plugin_->frame_threading || !plugin_->host().options.honour_thread_safety;
  return render_in_threads(output, args, split ? threads : 1);
}

// If Begin fails, its status is returned at once, with no Render and no End.
OfxStatus instance::render_in_threads(image& output, const render_args& args, int threads) {
  const OfxStatus begun = begin_sequence_render(args);
  if (!succeeded(begun)) return begun;
  const OfxRectI window = args.window.value_or(output.bounds());
  const int rows = window.y2 - window.y1;
  // Example: 10 rows and 4 threads give boundaries at 0, 2, 5, 7 and 10, which is strips of 2, 3,
  // 2 and 3 rows that cover the window with no gap. With 0 rows, std::max makes a single strip.
  const int strips = std::max(1, std::min(threads, rows));
  OfxStatus st = kOfxStatOK;
  if (strips == 1) {
    st = render_action(output, args);
  } else {
    std::vector<OfxStatus> results(static_cast<std::size_t>(strips), kOfxStatOK);
    std::vector<std::thread> workers;
    for (int i = 0; i < strips; ++i) {
      render_args part = args;
      part.window = OfxRectI{window.x1, window.y1 + rows * i / strips, window.x2, window.y1 + rows * (i + 1) / strips};
      // `part` is captured by value so each thread keeps its own window. An exception in a strip
      // becomes kOfxStatErrFatal in that strip's slot.
      workers.emplace_back([this, &output, part, &results, i] {
        try {
          results[static_cast<std::size_t>(i)] = render_action(output, part);
        } catch (...) {
          results[static_cast<std::size_t>(i)] = kOfxStatErrFatal;
        }
      });
    }
    for (auto& w : workers) w.join();
    // The first status other than OK, in strip order, is returned. A ReplyDefault from Render also
    // counts as failure here.
    for (OfxStatus r : results)
      if (r != kOfxStatOK) {
        st = r;
        break;
      }
  }
  // End's status is ignored. Edits the plug-in made during the renders are sent on afterwards.
  end_sequence_render(args);
  flush_plugin_edits();
  return st;
}

// The fallback is the bounds of the first input clip, in clip order, that has an image at `time`.
// With no such clip it is an all-zero rectangle.
OfxRectD instance::region_of_definition(OfxTime time) {
  if (!effect_->created) throw error("the instance is not created", kOfxStatErrBadHandle);
  check_time(time);
  OfxRectD fallback{0, 0, 0, 0};
  {
    std::lock_guard lock(effect_->clips_mutex);
    for (const auto& c : effect_->clips)
      if (!c->is_output())
        if (auto img = c->image_at(time)) {
          const OfxRectI& b = img->bounds();
          fallback = OfxRectD{double(b.x1), double(b.y1), double(b.x2), double(b.y2)};
          break;
        }
  }
  const prop_flags ro{.fixed = true, .read_only = true};
  property_set in(false);
  in.define(kOfxPropTime, std::vector<double>{time}, ro);
  in.define(kOfxImageEffectPropRenderScale, std::vector<double>{1.0, 1.0}, ro);
  property_set out(false);
  // The output is filled with the fallback and left writable, so a plug-in that answers OK without
  // setting it returns the fallback.
  out.define(kOfxImageEffectPropRegionOfDefinition,
             std::vector<double>{fallback.x1, fallback.y1, fallback.x2, fallback.y2}, {.fixed = true});
  const OfxStatus st = plugin_->action(kOfxImageEffectActionGetRegionOfDefinition, effect_->handle(), &in, &out);
  flush_plugin_edits();
  // Any status other than OK, including ReplyDefault, yields the fallback.
  if (st != kOfxStatOK) return fallback;
  const auto r = out.doubles(kOfxImageEffectPropRegionOfDefinition);
  return OfxRectD{r[0], r[1], r[2], r[3]};
}

// Only stores the flag. It stops nothing by itself.
void instance::set_abort(bool abort) noexcept { effect_->abort_flag = abort; }

// A running total, added to by a failed create, by destroy and by each render action, of images
// the plug-in left unreleased.
int instance::unreleased_images() const noexcept { return effect_->unreleased.load(); }

}  // namespace sorvane::ofxhost
