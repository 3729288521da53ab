// Host, bundle and plug-in: the host descriptor and fetchSuite, opening a
// bundle's binary and checking its plug-in records, the Load, Describe and
// DescribeInContext actions, and instance construction from a context.
#include "tools/ofxhost/host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>

#include "tools/ofxhost/internal/objects.h"

namespace sorvane::ofxhost {

std::string status_text(OfxStatus status) {
  static constexpr std::pair<OfxStatus, const char*> names[] = {
      {kOfxStatOK, "kOfxStatOK"},
      {kOfxStatFailed, "kOfxStatFailed"},
      {kOfxStatErrFatal, "kOfxStatErrFatal"},
      {kOfxStatErrUnknown, "kOfxStatErrUnknown"},
      {kOfxStatErrMissingHostFeature, "kOfxStatErrMissingHostFeature"},
      {kOfxStatErrUnsupported, "kOfxStatErrUnsupported"},
      {kOfxStatErrExists, "kOfxStatErrExists"},
      {kOfxStatErrFormat, "kOfxStatErrFormat"},
      {kOfxStatErrMemory, "kOfxStatErrMemory"},
      {kOfxStatErrBadHandle, "kOfxStatErrBadHandle"},
      {kOfxStatErrBadIndex, "kOfxStatErrBadIndex"},
      {kOfxStatErrValue, "kOfxStatErrValue"},
      {kOfxStatReplyYes, "kOfxStatReplyYes"},
      {kOfxStatReplyNo, "kOfxStatReplyNo"},
      {kOfxStatReplyDefault, "kOfxStatReplyDefault"},
      {kOfxStatErrImageFormat, "kOfxStatErrImageFormat"},
  };
  // Known codes print as name and number. Any other code falls back to plain text, so 42 gives
  // "status 42".
  for (const auto& [code, name] : names)
    if (code == status) return std::string(name) + " (" + std::to_string(status) + ")";
  return "status " + std::to_string(status);
}

namespace detail {

// ---- host ------------------------------------------------------------------------

namespace {

// A function-local static is built on first use. It is shared by every host_state in the process
// and guards the live-host list below.
std::mutex& hosts_mutex() {
  static std::mutex m;
  return m;
}

// fetchSuite reaches the host only through a property set handle, so this list of live hosts is
// how that handle is mapped back to its host_state.
std::vector<host_state*>& live_hosts() {
  static std::vector<host_state*> hosts;
  return hosts;
}

// Exceptions must not unwind into plug-in code. Any throw is turned into null, the same answer the
// plug-in gets for an unknown suite.
const void* fetch_suite_entry(OfxPropertySetHandle handle, const char* name, int version) {
  try {
    host_state* host = host_state::from_handle(handle);
    return host ? host->fetch(name, version) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

host_state::host_state(host_options opts) : options(std::move(opts)) {
  // record.host is the address of the descriptor's property set handle. from_handle matches
  // incoming handles against it.
  record.host = props.handle();
  record.fetchSuite = fetch_suite_entry;
  const prop_flags ro{.fixed = true, .read_only = true};
  props.define(kOfxPropType, std::vector<std::string>{kOfxTypeImageEffectHost}, ro);
  props.define(kOfxPropName, std::vector<std::string>{options.name}, ro);
  props.define(kOfxPropLabel, std::vector<std::string>{options.label}, ro);
  props.define(kOfxPropAPIVersion, std::vector<int>{1, 4}, ro);
  props.define(kOfxPropVersion, std::vector<int>{1, 3, 0}, ro);
  props.define(kOfxPropVersionLabel, std::vector<std::string>{"1.3.0"}, ro);
  props.define(kOfxImageEffectHostPropIsBackground, std::vector<int>{1}, ro);
  props.define(kOfxPropHostOSHandle, std::vector<void*>{options.window_handle}, ro);
  props.define(kOfxImageEffectPropSupportsOverlays, std::vector<int>{0}, ro);
  props.define(kOfxImageEffectPropSupportsMultiResolution, std::vector<int>{1}, ro);
  props.define(kOfxImageEffectPropSupportsTiles, std::vector<int>{1}, ro);
  props.define(kOfxImageEffectPropTemporalClipAccess, std::vector<int>{0}, ro);
  props.define(kOfxImageEffectPropSupportsMultipleClipDepths, std::vector<int>{0}, ro);
  props.define(kOfxImageEffectPropSupportedComponents, std::vector<std::string>{kOfxImageComponentRGBA}, ro);
  props.define(kOfxImageEffectPropSupportedContexts,
               std::vector<std::string>{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral,
                                        kOfxImageEffectContextGenerator},
               ro);
  // The advertised depths come straight from the options, so --host-depths narrows what every
  // plug-in sees this host support.
  std::vector<std::string> depths;
  for (pixel_depth d : options.pixel_depths) depths.emplace_back(depth_name(d));
  props.define(kOfxImageEffectPropSupportedPixelDepths, depths, ro);
  // The host is registered only after its descriptor is fully defined, so from_handle cannot
  // return a host whose properties are still being built.
  std::lock_guard lock(hosts_mutex());
  live_hosts().push_back(this);
}

host_state::~host_state() {
  std::lock_guard lock(hosts_mutex());
  // Once erased, fetchSuite calls made with this host's handle return null.
  std::erase(live_hosts(), this);
}

host_state* host_state::from_handle(OfxPropertySetHandle handle) noexcept {
  std::lock_guard lock(hosts_mutex());
  // This is a linear search under the shared lock; the first host whose record.host equals the
  // handle wins.
  for (host_state* h : live_hosts())
    if (h->record.host == handle) return h;
  return nullptr;
}

host_state* host_state::latest() noexcept {
  std::lock_guard lock(hosts_mutex());
  // This returns the most recently constructed host that is still alive, or null when none is.
  return live_hosts().empty() ? nullptr : live_hosts().back();
}

const void* host_state::fetch(const char* name, int version) const {
  // Only version 1 of a suite is served. A null name or any other version yields null.
  if (!name || version != 1) return nullptr;
  {
    // disable_suite can run on another thread, so the set is read under the host's mutex. A
    // disabled suite looks absent to the plug-in.
    std::lock_guard lock(mutex);
    if (disabled_suites.count(std::string_view(name))) return nullptr;
  }
  const std::string_view n = name;
  if (n == kOfxPropertySuite) return property_suite();
  if (n == kOfxParameterSuite) return parameter_suite();
  if (n == kOfxImageEffectSuite) return image_effect_suite();
  if (n == kOfxMemorySuite) return memory_suite();
  if (n == kOfxMultiThreadSuite) return multi_thread_suite();
  if (n == kOfxMessageSuite) return message_suite();
  if (n == kOfxInteractSuite) return interact_suite();
  return nullptr;
}

void host_state::add_message(host_message m) {
  // Printing happens before the lock is taken. The message is stored either way, so messages()
  // returns it even when printing is off.
  if (options.print_messages) std::cerr << m.type << (m.id.empty() ? "" : " " + m.id) << ": " << m.text << '\n';
  std::lock_guard lock(mutex);
  messages.push_back(std::move(m));
}

// ---- binary and plug-ins ------------------------------------------------------------

library_state::~library_state() {
  // dlclose runs only when dlopen succeeded. This also covers load_bundle throwing after a
  // successful dlopen, since dropping the library state closes the library.
  if (handle) dlclose(handle);
}

plugin_state::~plugin_state() {
  // Unload is sent only when Load succeeded, matching plugin::load, which sets `loaded` only on OK
  // or ReplyDefault.
  if (loaded) action(kOfxActionUnload, nullptr, nullptr, nullptr);
}

// A missing property set is passed to the plug-in as a null handle.
OfxStatus plugin_state::action(const char* name, const void* handle, property_set* in, property_set* out) {
  try {
    return record->mainEntry(name, handle, in ? in->handle() : nullptr, out ? out->handle() : nullptr);
  } catch (...) {
    host().add_message({kOfxMessageError, "", std::string("exception escaped the plug-in during ") + name});
    return kOfxStatErrFatal;
  }
}

const effect_object* plugin_state::context_descriptor(std::string_view context) const {
  // The first context with that name wins. Null means the plug-in did not describe that context.
  for (const auto& [name, d] : contexts)
    if (name == context) return d.get();
  return nullptr;
}

// ---- effects ------------------------------------------------------------------------

effect_object::effect_object() { params.effect = this; }

// Zeroing magic lets from() reject a handle whose object has already been destroyed.
effect_object::~effect_object() { magic = 0; }

// A handle is the object's own address. The magic check turns handles that are null, or not live
// effects, into null instead of a bad cast.
effect_object* effect_object::from(OfxImageEffectHandle handle) noexcept {
  auto* e = reinterpret_cast<effect_object*>(handle);
  return e && e->magic == live_magic ? e : nullptr;
}

clip_object* effect_object::find_clip(std::string_view name) const {
  std::lock_guard lock(clips_mutex);
  for (const auto& c : clips)
    if (c->name == name) return c.get();
  return nullptr;
}

void note_plugin_write(param_object& p, std::optional<double> time, const key_value& v) {
  // Only writes to instance parameters are logged; writes to descriptor parameters during Describe
  // are ignored.
  if (!p.is_instance()) return;
  effect_object* e = p.owner->effect;
  std::lock_guard lock(e->log_mutex);
  // A logged write keeps the value and time, and also queues the name as a pending edit.
  e->writes.push_back({p.name, time, to_param_value(v)});
  e->pending_edits.push_back(p.name);
}

void note_plugin_change(param_object& p) {
  // A change with no new value only queues the name as a pending edit; it adds nothing to
  // `writes`.
  if (!p.is_instance()) return;
  effect_object* e = p.owner->effect;
  std::lock_guard lock(e->log_mutex);
  e->pending_edits.push_back(p.name);
}

namespace {

// These are defaults that a plug-in may overwrite during Describe. Contexts and depths start
// empty, so a plug-in that sets no contexts ends up offering none.
void define_descriptor_props(property_set& props) {
  const prop_flags one{.fixed = true};
  props.define(kOfxPropType, std::vector<std::string>{kOfxTypeImageEffect}, {.fixed = true, .read_only = true});
  props.define(kOfxPropLabel, std::vector<std::string>{""}, one);
  props.define(kOfxPropShortLabel, std::vector<std::string>{""}, one);
  props.define(kOfxPropLongLabel, std::vector<std::string>{""}, one);
  props.define(kOfxPropPluginDescription, std::vector<std::string>{""}, one);
  props.define(kOfxImageEffectPluginPropGrouping, std::vector<std::string>{""}, one);
  props.define(kOfxImageEffectPropSupportedContexts, std::vector<std::string>{});
  props.define(kOfxImageEffectPropSupportedPixelDepths, std::vector<std::string>{});
  props.define(kOfxImageEffectPropSupportsMultipleClipDepths, std::vector<int>{0}, one);
  props.define(kOfxImageEffectPropSupportsMultiResolution, std::vector<int>{1}, one);
  props.define(kOfxImageEffectPropSupportsTiles, std::vector<int>{1}, one);
  props.define(kOfxImageEffectPropTemporalClipAccess, std::vector<int>{0}, one);
  props.define(kOfxImageEffectPluginRenderThreadSafety, std::vector<std::string>{kOfxImageEffectRenderInstanceSafe},
               one);
  props.define(kOfxImageEffectPluginPropHostFrameThreading, std::vector<int>{1}, one);
}

std::string format_number(double v) {
  char buf[64];
  // to_chars without a format gives the shortest text that reads back to the same double, for
  // example 0.1 becomes "0.1". 64 bytes is more than that form ever needs.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The range is built as "min..max", with components joined by commas and unbounded sides left
// empty. An integer parameter with min INT_MIN and max 100 gives "..100". A 2D double with min
// {0,0} and max {DBL_MAX,1} gives "0,0..,1".
std::string range_text(const param_object& p) {
  const int dims = value_dimension(p.kind);
  std::vector<double> lo, hi;
  double widest;
  if (is_floating(p.kind)) {
    lo = p.props.doubles(kOfxParamPropMin);
    hi = p.props.doubles(kOfxParamPropMax);
    widest = DBL_MAX;
  } else {
    for (int v : p.props.ints(kOfxParamPropMin)) lo.push_back(v);
    for (int v : p.props.ints(kOfxParamPropMax)) hi.push_back(v);
    widest = INT_MAX;
  }
  // A parameter with fewer min or max values than its dimension gets no range text at all.
  if (static_cast<int>(lo.size()) < dims || static_cast<int>(hi.size()) < dims) return "";
  const auto side = [&](const std::vector<double>& values, double unbounded) {
    std::string out;
    bool bounded = false;
    for (int i = 0; i < dims; ++i) {
      if (i) out += ',';
      // INT_MIN is one below -INT_MAX: compare by magnitude, not equality.
      if (std::fabs(values[i]) >= unbounded) continue;
      bounded = true;
      out += is_whole(p.kind) ? std::to_string(static_cast<long long>(values[i])) : format_number(values[i]);
    }
    // A side whose every component is unbounded collapses to empty, dropping the separating commas
    // too.
    return bounded ? out : std::string();
  };
  const std::string from = side(lo, widest), to = side(hi, widest);
  // When both sides are unbounded there is no range, not a bare "..".
  return from.empty() && to.empty() ? "" : from + ".." + to;
}

}  // namespace

std::string value_text(param_kind kind, const key_value& v) {
  // A text parameter without a value gives an empty string.
  if (is_text(kind)) return v.text ? *v.text : "";
  if (kind == param_kind::boolean) return v.numbers[0] != 0 ? "true" : "false";
  std::string out;
  for (int i = 0; i < value_dimension(kind); ++i) {
    if (i) out += ',';
    // Whole kinds are cast to integers, so an integer 2D value {3.0, 4.0} prints as "3,4". Other
    // kinds use the shortest round-trip form.
    out += is_whole(kind) ? std::to_string(static_cast<long long>(v.numbers[i])) : format_number(v.numbers[i]);
  }
  return out;
}

}  // namespace detail

using namespace detail;

// ---- host ----------------------------------------------------------------------------

host::host(host_options options) : state_(std::make_shared<host_state>(std::move(options))) {}

host::~host() { clear_all_faults(); }

const OfxHost* host::record() const noexcept { return &state_->record; }

const void* host::fetch_suite(const char* name, int version) const { return state_->fetch(name, version); }

host_options& host::options() noexcept { return state_->options; }

void host::disable_suite(std::string_view suite_name) {
  // The suite set is read by fetch on every call, so the change applies to later fetchSuite calls.
  std::lock_guard lock(state_->mutex);
  state_->disabled_suites.emplace(suite_name);
}

void host::enable_all_suites() {
  std::lock_guard lock(state_->mutex);
  state_->disabled_suites.clear();
}

void host::fail_call(std::string_view function, OfxStatus status) { set_fault(function, status); }

void host::clear_faults() { clear_all_faults(); }

std::vector<host_message> host::messages() const {
  std::lock_guard lock(state_->mutex);
  // A copy is returned under the lock, so the caller can read it while plug-ins keep adding
  // messages.
  return state_->messages;
}

void host::clear_messages() {
  std::lock_guard lock(state_->mutex);
  state_->messages.clear();
}

namespace {

// The bundle folder as an absolute path without a trailing slash.
std::filesystem::path bundle_folder(const std::filesystem::path& bundle_path) {
  // lexically_normal keeps a trailing slash as an empty filename. Taking the parent then turns
  // "/p/Blur.ofx.bundle/" into "/p/Blur.ofx.bundle".
  std::filesystem::path path = std::filesystem::absolute(bundle_path).lexically_normal();
  if (!path.has_filename()) path = path.parent_path();
  return path;
}

}  // namespace

std::filesystem::path bundle_binary(const std::filesystem::path& bundle_path) {
  const std::filesystem::path path = bundle_folder(bundle_path);
  const std::string folder = path.filename().string();
  constexpr std::string_view suffix = ".ofx.bundle";
  // A folder named exactly ".ofx.bundle", or one without the suffix, yields an empty path, which
  // load_bundle reports as not a bundle.
  if (folder.size() <= suffix.size() || !folder.ends_with(suffix)) return {};
  // For "/p/Blur.ofx.bundle" this gives "/p/Blur.ofx.bundle/Contents/Linux-x86-64/Blur.ofx".
  return path / "Contents" / "Linux-x86-64" / (folder.substr(0, folder.size() - suffix.size()) + ".ofx");
}

std::shared_ptr<bundle> host::load_bundle(const std::filesystem::path& bundle_path) {
  namespace fs = std::filesystem;
  const fs::path binary = bundle_binary(bundle_path);
  const fs::path path = bundle_folder(bundle_path);
  // The checks run in order: the name, then that the folder exists, then that the binary is a
  // regular file. The first one that fails decides the message and status.
  if (binary.empty())
    throw error("'" + path.string() + "' is not an OpenFX bundle: its name must end in .ofx.bundle",
                kOfxStatErrValue);
  if (!fs::is_directory(path)) throw error("no bundle folder '" + path.string() + "'", kOfxStatErrUnknown);
  if (!fs::is_regular_file(binary))
    throw error("bundle '" + path.string() + "' has no binary '" + binary.string() + "'", kOfxStatErrUnknown);

  auto lib = std::make_shared<library_state>();
  lib->host = state_;
  lib->bundle_path = path;
  lib->binary_path = binary;
  // RTLD_NOW resolves every symbol at load, so an unresolved one fails here rather than during a
  // later action. RTLD_LOCAL keeps the plug-in's symbols out of later symbol lookups.
  lib->handle = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib->handle) {
    // dlerror is read straight after the failed dlopen, before any other dl call could replace its
    // text.
    const char* why = dlerror();
    throw error("cannot load '" + binary.string() + "': " + (why ? why : "unknown error"), kOfxStatErrFatal);
  }
  auto count_fn = reinterpret_cast<OfxGetNumberOfPluginsFn>(dlsym(lib->handle, "OfxGetNumberOfPlugins"));
  auto get_fn = reinterpret_cast<OfxGetPluginFn>(dlsym(lib->handle, "OfxGetPlugin"));
  if (!count_fn || !get_fn)
    throw error("'" + binary.string() + "' does not export OfxGetNumberOfPlugins and OfxGetPlugin",
                kOfxStatErrMissingHostFeature);
  // OfxSetHost is optional. When it is exported, it gets the host record before the plug-in count
  // is asked for.
  if (auto set_host_fn = reinterpret_cast<OfxSetHostFn>(dlsym(lib->handle, "OfxSetHost"))) set_host_fn(&state_->record);

  const int count = count_fn();
  constexpr int max_plugins = 4096;
  // A count outside 0..4096 is reported as a bad binary instead of being used to size the
  // per-plug-in vectors.
  if (count < 0 || count > max_plugins)
    throw error("'" + binary.string() + "' reports " + std::to_string(count) + " plug-ins", kOfxStatErrValue);
  // Every index gets an entry. An accepted record is kept and handed the host through setHost; a
  // rejected one stores null plus its reason. This keeps records, rejections and plugins aligned
  // by index.
  for (int i = 0; i < count; ++i) {
    OfxPlugin* r = get_fn(i);
    std::string why;
    if (!r)
      why = "OfxGetPlugin(" + std::to_string(i) + ") returned null";
    else if (!r->pluginApi || std::strcmp(r->pluginApi, kOfxImageEffectPluginApi) != 0)
      why = std::string("plug-in API '") + (r->pluginApi ? r->pluginApi : "") + "' is not " + kOfxImageEffectPluginApi;
    else if (r->apiVersion != kOfxImageEffectPluginApiVersion)
      why = "API version " + std::to_string(r->apiVersion) + " is not 1";
    else if (!r->pluginIdentifier || !*r->pluginIdentifier)
      why = "the plug-in record has no identifier";
    else if (!r->setHost || !r->mainEntry)
      why = "the plug-in record lacks setHost or mainEntry";
    else
      r->setHost(&state_->record);
    lib->records.push_back(why.empty() ? r : nullptr);
    lib->rejections.push_back(std::move(why));
  }
  // The slots start empty and are filled lazily by get_plugin.
  lib->plugins.resize(static_cast<std::size_t>(count));
  return std::shared_ptr<bundle>(new bundle(std::move(lib)));
}

std::shared_ptr<plugin> host::load_plugin(const std::filesystem::path& bundle_path, int index) {
  auto b = load_bundle(bundle_path);
  auto p = b->get_plugin(index);
  p->load_and_describe();
  return p;
}

// ---- bundle ----------------------------------------------------------------------------

bundle::bundle(std::shared_ptr<library_state> state) : state_(std::move(state)) {}

const std::filesystem::path& bundle::path() const noexcept { return state_->bundle_path; }
const std::filesystem::path& bundle::binary() const noexcept { return state_->binary_path; }
// The count includes rejected plug-ins, so it always equals what OfxGetNumberOfPlugins reported.
int bundle::plugin_count() const noexcept { return static_cast<int>(state_->records.size()); }

std::string bundle::rejection(int index) const {
  // An out-of-range index gets a text answer rather than an exception. An accepted plug-in's
  // rejection is the empty string.
  if (index < 0 || index >= plugin_count()) return "no plug-in " + std::to_string(index);
  return state_->rejections[static_cast<std::size_t>(index)];
}

std::shared_ptr<plugin> bundle::get_plugin(int index) {
  if (index < 0 || index >= plugin_count())
    throw error("plug-in index " + std::to_string(index) + " outside 0.." + std::to_string(plugin_count() - 1),
                kOfxStatErrBadIndex);
  // rejections is not changed after load_bundle, so it is read here before taking the lock.
  if (!state_->rejections[index].empty())
    throw error("plug-in " + std::to_string(index) + " refused: " + state_->rejections[index], kOfxStatErrFormat);
  // The slot is a weak reference. Every plugin object for the same index shares one plugin_state
  // while any of them is alive. Once all are released, that state is destroyed (which sends Unload
  // if loaded), and a later call builds a fresh state that must be loaded again.
  std::lock_guard lock(state_->mutex);
  auto& slot = state_->plugins[static_cast<std::size_t>(index)];
  auto p = slot.lock();
  if (!p) {
    p = std::make_shared<plugin_state>();
    p->library = state_;
    p->record = state_->records[static_cast<std::size_t>(index)];
    p->identifier = p->record->pluginIdentifier;
    slot = p;
  }
  return std::shared_ptr<plugin>(new plugin(std::move(p)));
}

void* bundle::symbol(const char* name) const noexcept { return dlsym(state_->handle, name); }

// ---- plugin ----------------------------------------------------------------------------

plugin::plugin(std::shared_ptr<plugin_state> state) : state_(std::move(state)) {}

const std::string& plugin::identifier() const noexcept { return state_->identifier; }
unsigned plugin::version_major() const noexcept { return state_->record->pluginVersionMajor; }
unsigned plugin::version_minor() const noexcept { return state_->record->pluginVersionMinor; }
bool plugin::described() const noexcept { return state_->descriptor != nullptr; }

OfxStatus plugin::load() {
  // Loading a second time is a no-op that reports OK without calling the plug-in.
  if (state_->loaded) return kOfxStatOK;
  const OfxStatus st = state_->action(kOfxActionLoad, nullptr, nullptr, nullptr);
  // ReplyDefault also counts as loaded, so Unload will later be sent for it too.
  if (st == kOfxStatOK || st == kOfxStatReplyDefault) state_->loaded = true;
  return st;
}

OfxStatus plugin::describe() {
  // Once described, the plug-in is not described again. A failed describe leaves no descriptor, so
  // calling again retries from the start.
  if (state_->descriptor) return kOfxStatOK;
  if (!state_->loaded) {
    const OfxStatus st = load();
    // A failed Load returns its status without sending Describe.
    if (!state_->loaded) return st;
  }
  auto desc = std::make_unique<effect_object>();
  desc->kind = effect_object::role::descriptor;
  desc->plugin = state_.get();
  define_descriptor_props(desc->props);
  // On failure the new descriptor is dropped along with its properties.
  if (const OfxStatus st = state_->action(kOfxActionDescribe, desc->handle(), nullptr, nullptr); st != kOfxStatOK)
    return st;

  // Only the three contexts this host supports are tried, in the order filter, general, generator,
  // and only those the plug-in listed. The first one that succeeds becomes contexts.front().
  const auto offered = desc->props.strings(kOfxImageEffectPropSupportedContexts);
  OfxStatus failure = kOfxStatOK;
  for (const char* context :
       {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral, kOfxImageEffectContextGenerator}) {
    if (std::find(offered.begin(), offered.end(), context) == offered.end()) continue;
    auto cd = std::make_unique<effect_object>();
    cd->kind = effect_object::role::context_descriptor;
    cd->plugin = state_.get();
    cd->context = context;
    // Each context descriptor starts from a copy of what Describe set on the main descriptor.
    cd->props.assign_from(desc->props);
    property_set in(false);
    in.define(kOfxImageEffectPropContext, std::vector<std::string>{context}, {.fixed = true, .read_only = true});
    const OfxStatus st = state_->action(kOfxImageEffectActionDescribeInContext, cd->handle(), &in, nullptr);
    // ErrMissingHostFeature for a context counts as the plug-in declining it. The first other
    // failure is kept, but it is reported only if no context succeeds.
    if (st == kOfxStatOK)
      state_->contexts.emplace_back(context, std::move(cd));
    else if (st != kOfxStatErrMissingHostFeature && failure == kOfxStatOK)
      failure = st;
  }
  // If filter fails with ErrValue and general and generator are not offered, this returns
  // ErrValue. If every offered context declines, or none is offered, it returns
  // ErrMissingHostFeature.
  if (state_->contexts.empty()) return failure != kOfxStatOK ? failure : kOfxStatErrMissingHostFeature;
  // Both properties were given defaults in define_descriptor_props, so the value_or fallbacks
  // apply only if those reads come back empty.
  state_->thread_safety =
      desc->props.get_string(kOfxImageEffectPluginRenderThreadSafety).value_or(kOfxImageEffectRenderInstanceSafe);
  state_->frame_threading = desc->props.get_int(kOfxImageEffectPluginPropHostFrameThreading).value_or(1) != 0;
  // The descriptor is stored last, so described() becomes true only after Describe and at least
  // one context have succeeded.
  state_->descriptor = std::move(desc);
  return kOfxStatOK;
}

void plugin::load_and_describe() {
  const OfxStatus loaded = load();
  // The plug-in's own status travels in the error, so the caller can tell failures apart.
  if (!state_->loaded)
    throw error("plug-in '" + identifier() + "' failed to load: " + status_text(loaded), loaded);
  const OfxStatus described = describe();
  if (described != kOfxStatOK)
    throw error("plug-in '" + identifier() + "' failed to describe: " + status_text(described), described);
}

namespace {

const effect_object& require_descriptor(const plugin_state& s) {
  if (!s.descriptor) throw error("plug-in '" + s.identifier + "' is not described", kOfxStatFailed);
  return *s.descriptor;
}

const effect_object& require_context(const plugin_state& s, std::string_view context) {
  require_descriptor(s);
  // An empty context means the first described context. A descriptor exists only once contexts is
  // non-empty, so front() exists after require_descriptor.
  if (context.empty()) return *s.contexts.front().second;
  if (const effect_object* cd = s.context_descriptor(context)) return *cd;
  throw error("plug-in '" + s.identifier + "' has no context '" + std::string(context) + "'", kOfxStatErrUnknown);
}

// Global descriptor parameters first, then the context's, each name once.
std::vector<const param_object*> context_params(const plugin_state& s, const effect_object& cd) {
  std::vector<const param_object*> out;
  // Because the global set is walked first, a name defined both globally and in the context keeps
  // the global definition. as_const gives both entries the same const type.
  for (const param_set_object* set : {&std::as_const(s.descriptor->params), &cd.params}) {
    std::lock_guard lock(set->mutex);
    for (const auto& p : set->params)
      if (std::none_of(out.begin(), out.end(), [&](const param_object* q) { return q->name == p->name; }))
        out.push_back(p.get());
  }
  return out;
}

}  // namespace

std::string plugin::label() const { return require_descriptor(*state_).props.get_string(kOfxPropLabel).value_or(""); }

std::vector<std::string> plugin::contexts() const {
  std::vector<std::string> out;
  for (const auto& [name, d] : state_->contexts) out.push_back(name);
  return out;
}

std::vector<std::string> plugin::descriptor_strings(std::string_view property) const {
  return require_descriptor(*state_).props.strings(property);
}
std::vector<int> plugin::descriptor_ints(std::string_view property) const {
  return require_descriptor(*state_).props.ints(property);
}
std::vector<double> plugin::descriptor_doubles(std::string_view property) const {
  return require_descriptor(*state_).props.doubles(property);
}

std::vector<param_info> plugin::params(std::string_view context) const {
  const effect_object& cd = require_context(*state_, context);
  std::vector<param_info> out;
  for (const param_object* p : context_params(*state_, cd)) {
    param_info info;
    info.name = p->name;
    info.type = p->type;
    // The label falls back to the name. A parameter without a persistent property is treated as
    // persistent.
    info.label = p->props.get_string(kOfxPropLabel).value_or(p->name);
    info.dimension = value_dimension(p->kind);
    info.secret = p->props.get_int(kOfxParamPropSecret).value_or(0) != 0;
    info.persistent = p->props.get_int(kOfxParamPropPersistant).value_or(1) != 0;
    info.animates = p->props.get_int(kOfxParamPropAnimates).value_or(0) != 0;
    // Kinds with no value dimension get no default text.
    if (info.dimension > 0) info.default_text = value_text(p->kind, default_value(*p));
    if (has_limits(p->kind)) info.range_text = range_text(*p);
    info.options = p->props.strings(kOfxParamPropChoiceOption);
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<clip_info> plugin::clips(std::string_view context) const {
  const effect_object& cd = require_context(*state_, context);
  std::vector<clip_info> out;
  std::lock_guard lock(cd.clips_mutex);
  for (const auto& c : cd.clips)
    out.push_back({c->name, c->props.get_int(kOfxImageClipPropOptional).value_or(0) != 0,
                   c->props.strings(kOfxImageEffectPropSupportedComponents)});
  return out;
}

std::vector<std::string> plugin::refused_params(std::string_view context) const {
  const effect_object& cd = require_context(*state_, context);
  std::vector<std::string> out;
  for (const param_set_object* set : {&std::as_const(state_->descriptor->params), &cd.params}) {
    std::lock_guard lock(set->mutex);
    // Refused names from the global set come first, then the context's. A name refused in both
    // appears twice.
    out.insert(out.end(), set->refused.begin(), set->refused.end());
  }
  return out;
}

std::string plugin::render_thread_safety() const { return state_->thread_safety; }
bool plugin::host_frame_threading() const { return state_->frame_threading; }

std::vector<pixel_depth> plugin::supported_depths() const {
  std::vector<pixel_depth> out;
  for (const auto& name : descriptor_strings(kOfxImageEffectPropSupportedPixelDepths))
    if (auto d = depth_from_name(name)) out.push_back(*d);
  return out;
}

pixel_depth plugin::choose_depth(pixel_depth wanted) const {
  const auto& host_depths = state_->host().options.pixel_depths;
  auto depths = supported_depths();
  // A plug-in that declares no depth is taken to accept the host's.
  if (depths.empty()) depths = host_depths;
  std::erase_if(depths, [&](pixel_depth d) {
    return std::find(host_depths.begin(), host_depths.end(), d) == host_depths.end();
  });
  if (depths.empty())
    throw error("plug-in '" + identifier() + "' supports none of the host's pixel depths", kOfxStatErrUnsupported);
  if (std::find(depths.begin(), depths.end(), wanted) != depths.end()) return wanted;
  // When the wanted depth is not shared, the greatest common depth by pixel_depth's ordering is
  // chosen.
  return *std::max_element(depths.begin(), depths.end());
}

// This only builds the instance; it sends no action. create_instance is the path that also runs
// the plug-in's create action.
std::unique_ptr<instance> plugin::new_instance(std::string_view context) {
  const effect_object& cd = require_context(*state_, context);
  auto e = std::make_unique<effect_object>();
  e->kind = effect_object::role::instance;
  e->plugin = state_.get();
  e->context = cd.context;

  const prop_flags ro{.fixed = true, .read_only = true};
  // The instance starts with the context descriptor's properties. The defines below then set its
  // type, context and fixed project values: zero size, aspect 1, duration 1, 25 frames per second.
  e->props.assign_from(cd.props);
  e->props.define(kOfxPropType, std::vector<std::string>{kOfxTypeImageEffectInstance}, ro);
  e->props.define(kOfxImageEffectPropContext, std::vector<std::string>{cd.context}, ro);
  e->props.define(kOfxPropInstanceData, std::vector<void*>{nullptr}, {.fixed = true});
  e->props.define(kOfxImageEffectPropProjectSize, std::vector<double>{0.0, 0.0}, ro);
  e->props.define(kOfxImageEffectPropProjectOffset, std::vector<double>{0.0, 0.0}, ro);
  e->props.define(kOfxImageEffectPropProjectExtent, std::vector<double>{0.0, 0.0}, ro);
  e->props.define(kOfxImageEffectPropProjectPixelAspectRatio, std::vector<double>{1.0}, ro);
  e->props.define(kOfxImageEffectInstancePropEffectDuration, std::vector<double>{1.0}, ro);
  e->props.define(kOfxImageEffectPropFrameRate, std::vector<double>{25.0}, ro);
  e->props.define(kOfxPropIsInteractive, std::vector<int>{0}, ro);

  // Each parameter is copied from the merged global-and-context list and starts at its default
  // value. Later writes change only the instance's copy.
  e->params.props.assign_from(cd.params.props);
  for (const param_object* d : context_params(*state_, cd)) {
    auto p = std::make_unique<param_object>();
    p->owner = &e->params;
    p->name = d->name;
    p->type = d->type;
    p->kind = d->kind;
    p->props.assign_from(d->props);
    p->props.define(kOfxPropType, std::vector<std::string>{kOfxTypeParameterInstance}, ro);
    p->value = default_value(*p);
    e->params.params.push_back(std::move(p));
  }

  // Every clip gets the same depth: 32-bit float when both host and plug-in allow it, otherwise
  // the greatest common depth. This throws when there is none.
  const std::string depth = depth_name(choose_depth(pixel_depth::f32));
  // The context descriptor's clip list is read under its lock, the same lock plugin::clips and
  // find_clip take.
  std::lock_guard lock(cd.clips_mutex);
  for (const auto& d : cd.clips) {
    auto c = std::make_unique<clip_object>();
    c->effect = e.get();
    c->name = d->name;
    c->props.assign_from(d->props);
    c->props.set_extensible(false);
    c->props.define(kOfxImageEffectPropPixelDepth, std::vector<std::string>{depth}, ro);
    c->props.define(kOfxImageEffectPropComponents, std::vector<std::string>{kOfxImageComponentRGBA}, ro);
    c->props.define(kOfxImageClipPropUnmappedPixelDepth, std::vector<std::string>{depth}, ro);
    c->props.define(kOfxImageClipPropUnmappedComponents, std::vector<std::string>{kOfxImageComponentRGBA}, ro);
    c->props.define(kOfxImageEffectPropPreMultiplication, std::vector<std::string>{kOfxImageUnPreMultiplied}, ro);
    c->props.define(kOfxImagePropPixelAspectRatio, std::vector<double>{1.0}, ro);
    c->props.define(kOfxImageEffectPropFrameRate, std::vector<double>{25.0}, ro);
    c->props.define(kOfxImageEffectPropFrameRange, std::vector<double>{0.0, 0.0}, ro);
    // Only the output clip starts connected; input clips report unconnected until something
    // connects them.
    c->props.define(kOfxImageClipPropConnected, std::vector<int>{c->is_output() ? 1 : 0}, ro);
    e->clips.push_back(std::move(c));
  }
  return std::unique_ptr<instance>(new instance(state_, std::move(e)));
}

std::unique_ptr<instance> plugin::create_instance(std::string_view context) {
  auto inst = new_instance(context);
  const OfxStatus st = inst->create();
  // ReplyDefault counts as success. On failure the new instance is destroyed as the exception
  // leaves this function.
  if (st != kOfxStatOK && st != kOfxStatReplyDefault)
    throw error("plug-in '" + identifier() + "' failed to create an instance: " + status_text(st), st);
  return inst;
}

// ---- text files --------------------------------------------------------------------------

std::string read_text_file(const std::filesystem::path& path) {
  // Files over 1 GiB are refused before anything is allocated.
  constexpr std::uintmax_t max_size = std::uintmax_t{1} << 30;
  const auto failed = [&](const std::string& reason) {
    return error("cannot read '" + path.string() + "': " + reason, kOfxStatErrUnknown);
  };
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw failed(ec.message());
  if (size > max_size) throw error("'" + path.string() + "' is larger than 1 GiB", kOfxStatErrValue);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw failed(std::strerror(errno));
  // The buffer is sized from the earlier file_size. A file that grew since then is read only up to
  // that size; one that shrank leaves got short.
  std::string text(static_cast<std::size_t>(size), '\0');
  // errno is cleared so a stale value is not reported. A read error with no errno set is reported
  // as EIO.
  errno = 0;
  const std::size_t got = std::fread(text.data(), 1, text.size(), f);
  const int reason = std::ferror(f) ? (errno != 0 ? errno : EIO) : 0;
  // The file is closed before any of the throws below, so no path leaves it open.
  std::fclose(f);
  if (reason != 0) throw failed(std::strerror(reason));
  if (got != text.size()) throw failed("it became shorter while it was read");
  return text;
}

namespace {

error cannot_write(const std::filesystem::path& path, const std::string& reason) {
  return error("cannot write '" + path.string() + "': " + reason, kOfxStatFailed);
}

std::string quoted_paths(const ov1::staged_files& files, std::size_t from, std::size_t to) {
  std::string list;
  // Paths "a" and "b" give "'a', 'b'".
  for (std::size_t i = from; i < to; ++i) list += (i > from ? ", '" : "'") + files.path(i) + "'";
  return list;
}

}  // namespace

std::string stage_failure(const ov1::staged_files& files, const std::filesystem::path& path,
                          const std::error_code& reason) {
  // The refused path is named only when it differs from the one being written, since the caller's
  // message already names that one.
  if (files.refused().empty() || files.refused() == path.string()) return reason.message();
  return "'" + files.refused() + "': " + reason.message();
}

void check_writable(const std::filesystem::path& path) {
  ov1::staged_files probe;
  // A throwaway staging set only tests whether the path can be staged. The error names the refused
  // path and the reason.
  if (const std::error_code e = probe.stage(path.string())) throw cannot_write(path, stage_failure(probe, path, e));
}

void write_text_file(ov1::staged_files& files, const std::filesystem::path& path, std::string_view text) {
  // The sequence is stage, write, then finish. The text reaches its real path only at
  // put_in_place, so several write_text_file calls on one set can be committed together.
  std::error_code e = files.stage(path.string());
  if (e) throw cannot_write(path, stage_failure(files, path, e));
  e = files.write(text.data(), text.size());
  if (!e) e = files.finish();
  if (e) throw cannot_write(path, e.message());
}

void put_in_place(ov1::staged_files& files) {
  const std::error_code e = files.put_in_place();
  if (!e) return;
  // replaced() is taken as the index of the file that failed; files before it were already
  // replaced. With three files a, b, c failing at b, the message is "cannot write 'b': … (already
  // replaced: 'a'; left as they were: 'b', 'c')".
  const std::size_t failed = files.replaced();
  std::string what = "cannot write '" + files.path(failed) + "': " + e.message();
  if (files.size() > 1) {
    what += " (";
    if (failed > 0) what += "already replaced: " + quoted_paths(files, 0, failed) + "; ";
    what += "left as they were: " + quoted_paths(files, failed, files.size()) + ")";
  }
  throw error(what, kOfxStatFailed);
}

void write_text_file_atomic(const std::filesystem::path& path, std::string_view text) {
  // A single-file set, staged and put in place at once, so the path ends up with either the old
  // text or all of the new.
  ov1::staged_files files;
  write_text_file(files, path, text);
  put_in_place(files);
}

}  // namespace sorvane::ofxhost
