// A small OpenFX filter that exercises the host: every parameter kind, a push
// button that edits other parameters, state read at creation, and a render
// that reads any depth and row layout:
//   out.rgb = ((Invert ? 1 - in : in) * Gain + Offset / 255) * Tint.rgb
// applied to all channels or only red ("Channels"), alpha copied.
// Plug-in 1 of the binary carries a foreign API name, so hosts must refuse it.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ofx/ofx_api.h"

namespace {

// set_host sets this before any action, and on_load fetches every suite through it.
OfxHost* host = nullptr;
const OfxPropertySuiteV1* props = nullptr;
const OfxParameterSuiteV1* params = nullptr;
const OfxImageEffectSuiteV1* effects = nullptr;
// This suite is optional: on_load succeeds without it, and render checks it before allocating.
const OfxMemorySuiteV1* memory = nullptr;

// Counts successful renders across all instances, read back through TestFilterRenderCount.
std::atomic<int> renders{0};
// Counts the times the host reports Count changed with the plugin-edited reason.
std::atomic<int> plugin_edit_notices{0};

// Per-instance state stored under kOfxPropInstanceData from creation to destruction. Its counter
// counts only that instance's successful renders.
struct instance_data {
  std::atomic<int> renders{0};
};

OfxStatus on_load() {
  props = static_cast<const OfxPropertySuiteV1*>(host->fetchSuite(host->host, kOfxPropertySuite, 1));
  params = static_cast<const OfxParameterSuiteV1*>(host->fetchSuite(host->host, kOfxParameterSuite, 1));
  effects = static_cast<const OfxImageEffectSuiteV1*>(host->fetchSuite(host->host, kOfxImageEffectSuite, 1));
  memory = static_cast<const OfxMemorySuiteV1*>(host->fetchSuite(host->host, kOfxMemorySuite, 1));
  // Load fails with missing-host-feature unless the property, parameter and image-effect suites
  // are all present.
  return props && params && effects ? kOfxStatOK : kOfxStatErrMissingHostFeature;
}

OfxStatus describe(OfxImageEffectHandle effect) {
  OfxPropertySetHandle p;
  effects->getPropertySet(effect, &p);
  props->propSetString(p, kOfxPropLabel, 0, "Test Filter");
  props->propSetString(p, kOfxImageEffectPluginPropGrouping, 0, "Sorvane Tests");
  // The two supported contexts go into indices 0 and 1 of the same property.
  props->propSetString(p, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
  props->propSetString(p, kOfxImageEffectPropSupportedContexts, 1, kOfxImageEffectContextGeneral);
  const char* depths[] = {kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat};
  // Byte, short and float are accepted; image_view::fetch maps them to 1, 2 and 4 bytes per
  // component.
  props->propSetStringN(p, kOfxImageEffectPropSupportedPixelDepths, 3, depths);
  props->propSetString(p, kOfxImageEffectPluginRenderThreadSafety, 0, kOfxImageEffectRenderFullySafe);
  // Render is declared fully thread safe and the host may render frames in parallel, which is why
  // the counters are atomic.
  props->propSetInt(p, kOfxImageEffectPluginPropHostFrameThreading, 0, 1);
  return kOfxStatOK;
}

// Defines a parameter and returns its property set, or null if paramDefine did not fill it.
OfxPropertySetHandle define(OfxParamSetHandle set, const char* type, const char* name) {
  OfxPropertySetHandle p = nullptr;
  params->paramDefine(set, type, name, &p);
  return p;
}

OfxStatus describe_in_context(OfxImageEffectHandle effect) {
  OfxPropertySetHandle clip;
  effects->clipDefine(effect, kOfxImageEffectOutputClipName, &clip);
  // Both clips accept RGBA only, which is why every pixel loop handles exactly four components.
  props->propSetString(clip, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
  effects->clipDefine(effect, kOfxImageEffectSimpleSourceClipName, &clip);
  props->propSetString(clip, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);

  OfxParamSetHandle set;
  effects->getParamSet(effect, &set);
  define(set, kOfxParamTypePage, "Main");
  define(set, kOfxParamTypeGroup, "Advanced");
  // Gain may reach 4, but the display range stops at 2.
  OfxPropertySetHandle p = define(set, kOfxParamTypeDouble, "Gain");
  props->propSetDouble(p, kOfxParamPropDefault, 0, 1.0);
  props->propSetDouble(p, kOfxParamPropMin, 0, 0.0);
  props->propSetDouble(p, kOfxParamPropMax, 0, 4.0);
  props->propSetDouble(p, kOfxParamPropDisplayMin, 0, 0.0);
  props->propSetDouble(p, kOfxParamPropDisplayMax, 0, 2.0);
  p = define(set, kOfxParamTypeInteger, "Offset");
  // Render divides Offset by 255, so these limits add between -1 and +1 to each channel.
  props->propSetInt(p, kOfxParamPropMin, 0, -255);
  props->propSetInt(p, kOfxParamPropMax, 0, 255);
  p = define(set, kOfxParamTypeBoolean, "Invert");
  // Invert starts on, so a default render gives 1 - in.
  props->propSetInt(p, kOfxParamPropDefault, 0, 1);
  // Choice index 0 is All and 1 is Red only; render tests for 1.
  p = define(set, kOfxParamTypeChoice, "Channels");
  props->propSetString(p, kOfxParamPropChoiceOption, 0, "All");
  props->propSetString(p, kOfxParamPropChoiceOption, 1, "Red only");
  p = define(set, kOfxParamTypeRGBA, "Tint");
  const double white[] = {1.0, 1.0, 1.0, 1.0};
  props->propSetDoubleN(p, kOfxParamPropDefault, 4, white);
  p = define(set, kOfxParamTypeString, "Note");
  props->propSetString(p, kOfxParamPropDefault, 0, "hello");
  // A secret, persistent custom parameter whose stored value create_instance echoes back.
  p = define(set, kOfxParamTypeCustom, "binaryStateParam");
  props->propSetInt(p, kOfxParamPropSecret, 0, 1);
  props->propSetInt(p, kOfxParamPropPersistant, 0, 1);
  p = define(set, kOfxParamTypePushButton, "Bump");
  // Pressing Bump only edits other parameters, so it asks for no re-render.
  props->propSetInt(p, kOfxParamPropEvaluateOnChange, 0, 0);
  // Count and Echo carry no properties; instance_changed and create_instance write them.
  define(set, kOfxParamTypeInteger, "Count");
  define(set, kOfxParamTypeString, "Echo");
  // A hidden switch: when it is on, render returns without releasing the source image.
  p = define(set, kOfxParamTypeBoolean, "LeakSource");
  props->propSetInt(p, kOfxParamPropSecret, 0, 1);
  return kOfxStatOK;
}

// Looks a parameter up by name. Returns null when the parameter set cannot be fetched, otherwise
// whatever paramGetHandle stores into a handle that starts as null.
OfxParamHandle param(OfxImageEffectHandle effect, const char* name) {
  OfxParamSetHandle set;
  OfxParamHandle h = nullptr;
  if (effects->getParamSet(effect, &set) != kOfxStatOK) return nullptr;
  params->paramGetHandle(set, name, &h, nullptr);
  return h;
}

// Returns null when the property set or the pointer cannot be read; destroy_instance then deletes
// null, which does nothing.
instance_data* data_of(OfxImageEffectHandle effect) {
  OfxPropertySetHandle p;
  void* d = nullptr;
  if (effects->getPropertySet(effect, &p) == kOfxStatOK) props->propGetPointer(p, kOfxPropInstanceData, 0, &d);
  return static_cast<instance_data*>(d);
}

OfxStatus create_instance(OfxImageEffectHandle effect) {
  OfxPropertySetHandle p;
  effects->getPropertySet(effect, &p);
  // The instance owns this allocation until destroy_instance deletes it.
  props->propSetPointer(p, kOfxPropInstanceData, 0, new instance_data);
  // A stored state arrives before creation; acknowledge it through Echo.
  char* state = nullptr;
  // Only a non-empty state is echoed: "abc" becomes Echo "state:abc". A null or empty string
  // leaves Echo untouched.
  if (params->paramGetValue(param(effect, "binaryStateParam"), &state) == kOfxStatOK && state && *state) {
    const std::string echo = std::string("state:") + state;
    params->paramSetValue(param(effect, "Echo"), echo.c_str());
  }
  return kOfxStatOK;
}

OfxStatus destroy_instance(OfxImageEffectHandle effect) {
  delete data_of(effect);
  return kOfxStatOK;
}

OfxStatus instance_changed(OfxImageEffectHandle effect, OfxPropertySetHandle in) {
  char* name = nullptr;
  char* reason = nullptr;
  // Without a parameter name the change cannot be handled, so the action fails.
  if (props->propGetString(in, kOfxPropName, 0, &name) != kOfxStatOK) return kOfxStatFailed;
  const std::string changed = name;
  props->propGetString(in, kOfxPropChangeReason, 0, &reason);
  // A missing reason becomes an empty string, so the comparison below is simply false.
  const std::string why = reason ? reason : "";
  if (changed == "Count" && why == kOfxChangePluginEdited) ++plugin_edit_notices;
  // Every parameter other than Bump gets the default reply.
  if (changed != "Bump") return kOfxStatReplyDefault;
  int count = 0;
  params->paramGetValue(param(effect, "Count"), &count);
  // Count rises by one on each press. The host may report this edit back as a Count change, which
  // the counter above records.
  params->paramSetValue(param(effect, "Count"), count + 1);
  char* note = nullptr;
  params->paramGetValue(param(effect, "Note"), &note);
  // The note is copied right away; an absent value gives an empty note.
  const std::string note_copy = note ? note : "";
  double r, g, b, a;
  params->paramGetValue(param(effect, "Tint"), &r, &g, &b, &a);
  char text[256];
  // With the defaults, Echo becomes "hello|1,1,1,1". snprintf cuts longer text at 255 characters.
  std::snprintf(text, sizeof text, "%s|%g,%g,%g,%g", note_copy.c_str(), r, g, b, a);
  params->paramSetValue(param(effect, "Echo"), text);
  return kOfxStatOK;
}

// A host image found through its properties. Addresses come from bounds and row bytes, so any row
// stride works.
struct image_view {
  OfxPropertySetHandle handle = nullptr;
  char* data = nullptr;
  OfxRectI bounds{};
  int row_bytes = 0;
  int bytes = 4;  // per component

  bool fetch(OfxImageEffectHandle effect, const char* clip_name, double time) {
    OfxImageClipHandle clip;
    if (effects->clipGetHandle(effect, clip_name, &clip, nullptr) != kOfxStatOK) return false;
    if (effects->clipGetImage(clip, time, nullptr, &handle) != kOfxStatOK) return false;
    void* p = nullptr;
    props->propGetPointer(handle, kOfxImagePropData, 0, &p);
    data = static_cast<char*>(p);
    // Reads four ints straight into x1, y1, x2, y2, which relies on OfxRectI laying them out in
    // that order.
    props->propGetIntN(handle, kOfxImagePropBounds, 4, &bounds.x1);
    props->propGetInt(handle, kOfxImagePropRowBytes, 0, &row_bytes);
    char* depth = nullptr;
    props->propGetString(handle, kOfxImageEffectPropPixelDepth, 0, &depth);
    // Any depth other than byte or short is treated as 4-byte float.
    bytes = std::strcmp(depth, kOfxBitDepthByte) == 0 ? 1 : std::strcmp(depth, kOfxBitDepthShort) == 0 ? 2 : 4;
    return true;
  }
  bool contains(int x, int y) const { return x >= bounds.x1 && x < bounds.x2 && y >= bounds.y1 && y < bounds.y2; }
  // The row offset is measured from the bottom bound times row_bytes, then 4 components of `bytes`
  // each. For a short image, x - x1 = 3 is 24 bytes into the row. Signed arithmetic keeps a
  // negative row_bytes valid.
  char* at(int x, int y) const {
    return data + static_cast<std::ptrdiff_t>(y - bounds.y1) * row_bytes +
           static_cast<std::ptrdiff_t>(x - bounds.x1) * 4 * bytes;
  }
  float read(int x, int y, int c) const {
    const char* p = at(x, y) + c * bytes;
    // Integer depths are normalised to 0..1; floats are returned raw and may lie outside that
    // range.
    if (bytes == 1) return static_cast<unsigned char>(*p) / 255.0f;
    if (bytes == 2) {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return v / 65535.0f;
    }
    float v;
    std::memcpy(&v, p, 4);
    return v;
  }
  void write(int x, int y, int c, float v) const {
    char* p = at(x, y) + c * bytes;
    if (bytes == 4) {
      std::memcpy(p, &v, 4);
      return;
    }
    // Integer outputs are clamped, then rounded. 0.5 in a byte image gives 0.5*255+0.5 = 128, and
    // 1.5 clamps to 255.
    const float top = bytes == 1 ? 255.0f : 65535.0f;
    const float clamped = std::clamp(v, 0.0f, 1.0f);
    const auto q = static_cast<std::uint16_t>(clamped * top + 0.5f);
    if (bytes == 1)
      *p = static_cast<char>(q);
    else
      std::memcpy(p, &q, 2);
  }
};

OfxStatus render(OfxImageEffectHandle effect, OfxPropertySetHandle in) {
  double time = 0;
  OfxRectI window;
  props->propGetDouble(in, kOfxPropTime, 0, &time);
  // Window bounds are read as x1, y1, x2, y2, the same layout image_view::fetch relies on.
  props->propGetIntN(in, kOfxImageEffectPropRenderWindow, 4, &window.x1);

  double gain = 1, tint[4] = {1, 1, 1, 1};
  int offset = 0, invert = 0, channels = 0, leak = 0;
  params->paramGetValueAtTime(param(effect, "Gain"), time, &gain);
  params->paramGetValueAtTime(param(effect, "Offset"), time, &offset);
  params->paramGetValueAtTime(param(effect, "Invert"), time, &invert);
  params->paramGetValueAtTime(param(effect, "Channels"), time, &channels);
  params->paramGetValueAtTime(param(effect, "Tint"), time, &tint[0], &tint[1], &tint[2], &tint[3]);
  params->paramGetValueAtTime(param(effect, "LeakSource"), time, &leak);

  image_view src, dst;
  // The output is fetched first. If the source fetch then fails, the output image is released
  // before returning failure.
  if (!dst.fetch(effect, kOfxImageEffectOutputClipName, time)) return kOfxStatFailed;
  if (!src.fetch(effect, kOfxImageEffectSimpleSourceClipName, time)) {
    effects->clipReleaseImage(dst.handle);
    return kOfxStatFailed;
  }
  // One scratch row of RGBA floats spans the window width; an empty window allocates nothing.
  const int width = window.x2 - window.x1;
  void* scratch = nullptr;
  if (width > 0 && memory && memory->memoryAlloc(effect, sizeof(float) * 4 * width, &scratch) != kOfxStatOK) {
    effects->clipReleaseImage(src.handle);
    effects->clipReleaseImage(dst.handle);
    return kOfxStatErrMemory;
  }
  float* row = static_cast<float*>(scratch);
  OfxStatus status = kOfxStatOK;
  // Each row checks for abort first. An abort stops the loop with kOfxStatFailed and skips the
  // counters.
  for (int y = window.y1; y < window.y2 && status == kOfxStatOK; ++y) {
    if (effects->abort(effect)) {
      status = kOfxStatFailed;
      break;
    }
    for (int x = window.x1; x < window.x2; ++x) {
      float* px = row + 4 * (x - window.x1);
      // Window pixels outside the source bounds become transparent black.
      if (!src.contains(x, y)) {
        px[0] = px[1] = px[2] = px[3] = 0.0f;
        continue;
      }
      for (int c = 0; c < 4; ++c) px[c] = src.read(x, y, c);
      // Red only limits the math to channel 0, and alpha (channel 3) is always copied. Example: in
      // 0.2 with Invert on, Gain 2, Offset 51 and a white tint gives (0.8*2 + 0.2)*1 = 1.8, which
      // is clamped only on integer outputs.
      for (int c = 0; c < (channels == 1 ? 1 : 3); ++c) {
        const float v = invert ? 1.0f - px[c] : px[c];
        px[c] = static_cast<float>((v * gain + offset / 255.0) * tint[c]);
      }
    }
    // The row is computed in full before writing, and only pixels inside the output bounds are
    // stored.
    for (int x = window.x1; x < window.x2; ++x)
      if (dst.contains(x, y))
        for (int c = 0; c < 4; ++c) dst.write(x, y, c, row[4 * (x - window.x1) + c]);
  }
  if (scratch) memory->memoryFree(scratch);
  // The source is not released when LeakSource is on; the output is always released.
  if (!leak) effects->clipReleaseImage(src.handle);
  effects->clipReleaseImage(dst.handle);
  if (status == kOfxStatOK) {
    ++renders;
    // The per-instance count rises only if instance data was attached.
    if (instance_data* d = data_of(effect)) ++d->renders;
  }
  return status;
}

OfxStatus main_entry(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle) {
  // Load ignores the handle; every other action handled here uses it as the effect.
  auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
  const std::string a = action;
  if (a == kOfxActionLoad) return on_load();
  if (a == kOfxActionDescribe) return describe(effect);
  if (a == kOfxImageEffectActionDescribeInContext) return describe_in_context(effect);
  if (a == kOfxActionCreateInstance) return create_instance(effect);
  if (a == kOfxActionDestroyInstance) return destroy_instance(effect);
  if (a == kOfxActionInstanceChanged) return instance_changed(effect, in);
  if (a == kOfxImageEffectActionRender) return render(effect, in);
  // Unhandled actions ask the host to apply its default.
  return kOfxStatReplyDefault;
}

void set_host(OfxHost* h) { host = h; }

// API version 1 and plug-in version 1.2; both entries share set_host and main_entry.
OfxPlugin filter = {kOfxImageEffectPluginApi, 1, "org.sorvane.test.filter", 1, 2, set_host, main_entry};
// Same code, but its API name does not match the image-effect API.
OfxPlugin foreign = {"OfxSomeOtherAPI", 1, "org.sorvane.test.foreign", 1, 0, set_host, main_entry};

}  // namespace

SORVANE_OFX_EXPORT int OfxGetNumberOfPlugins(void) { return 2; }

// Index 0 is the filter and 1 the foreign entry; any other index returns null.
SORVANE_OFX_EXPORT OfxPlugin* OfxGetPlugin(int nth) {
  if (nth == 0) return &filter;
  if (nth == 1) return &foreign;
  return nullptr;
}

// Counters the tests read through the host's symbol lookup.
SORVANE_OFX_EXPORT int TestFilterRenderCount(void) { return renders.load(); }
SORVANE_OFX_EXPORT int TestFilterPluginEditNotices(void) { return plugin_edit_notices.load(); }
// Takes the pointer stored under kOfxPropInstanceData and reads that instance's render count.
SORVANE_OFX_EXPORT int TestFilterInstanceRenders(void* instance_data_pointer) {
  return static_cast<instance_data*>(instance_data_pointer)->renders.load();
}
