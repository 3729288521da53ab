// The image effect suite: effect and clip property sets, clip definition and
// lookup, image fetch and release, regions of definition, abort, and image
// memory blocks. Fetched images and memory blocks live in process-wide
// registries keyed by handle, so a double release or a stale handle is
// refused instead of freeing twice.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "tools/ofxhost/internal/objects.h"

namespace sorvane::ofxhost::detail {

// ---- clips ------------------------------------------------------------------------

clip_object* clip_object::from(OfxImageClipHandle handle) noexcept {
  // A handle is the clip's own address. The magic check refuses null and any object whose magic
  // field does not hold live_magic.
  auto* c = reinterpret_cast<clip_object*>(handle);
  return c && c->magic == live_magic ? c : nullptr;
}

// A frame stored for exactly this time wins; otherwise the clip's all-times image is used, which
// may be null. Times must compare equal as doubles, so 1.0 and 1.0000001 are different entries.
std::shared_ptr<image> clip_object::image_at(double time) const {
  std::lock_guard lock(mutex);
  if (auto it = at_time.find(time); it != at_time.end()) return it->second;
  return all_times;
}

// Supported components start empty and without fixed, so the plug-in may set as many entries as it
// likes. The label starts as the clip name.
void define_clip_props(property_set& props, std::string_view name) {
  const prop_flags ro{.fixed = true, .read_only = true};
  const prop_flags one{.fixed = true};
  props.define(kOfxPropType, std::vector<std::string>{kOfxTypeClip}, ro);
  props.define(kOfxPropName, std::vector<std::string>{std::string(name)}, ro);
  props.define(kOfxPropLabel, std::vector<std::string>{std::string(name)}, one);
  props.define(kOfxImageEffectPropSupportedComponents, std::vector<std::string>{});
  props.define(kOfxImageEffectPropSupportsTiles, std::vector<int>{1}, one);
  props.define(kOfxImageEffectPropTemporalClipAccess, std::vector<int>{0}, one);
  props.define(kOfxImageClipPropOptional, std::vector<int>{0}, one);
}

// ---- fetched images -----------------------------------------------------------------

namespace {

std::mutex& images_mutex() {
  static std::mutex m;
  return m;
}

// Keyed by the property-set handle the plug-in receives from clipGetImage, which is also what it
// passes back to clipReleaseImage.
std::unordered_map<OfxPropertySetHandle, std::unique_ptr<fetched_image>>& images() {
  static std::unordered_map<OfxPropertySetHandle, std::unique_ptr<fetched_image>> map;
  return map;
}

}  // namespace

OfxPropertySetHandle register_image(std::unique_ptr<fetched_image> img) {
  // The handle is read before the move, because img is empty afterwards.
  const OfxPropertySetHandle h = img->props.handle();
  std::lock_guard lock(images_mutex());
  images().emplace(h, std::move(img));
  return h;
}

// The entry is moved out under the lock and destroyed when gone leaves scope, after the lock is
// released. An unknown handle, including one already released, gives false.
bool release_image(OfxPropertySetHandle handle) {
  std::unique_ptr<fetched_image> gone;
  {
    std::lock_guard lock(images_mutex());
    auto it = images().find(handle);
    if (it == images().end()) return false;
    gone = std::move(it->second);
    images().erase(it);
  }
  return true;
}

// Releases every image fetched for owner, or, when thread is given, only those fetched on that
// thread. Returns how many, destroying them after the lock is released.
int release_images_of(const effect_object* owner, std::optional<std::thread::id> thread) {
  std::vector<std::unique_ptr<fetched_image>> gone;
  {
    std::lock_guard lock(images_mutex());
    for (auto it = images().begin(); it != images().end();) {
      if (it->second->owner == owner && (!thread || it->second->thread == *thread)) {
        gone.push_back(std::move(it->second));
        it = images().erase(it);
      } else {
        ++it;
      }
    }
  }
  return static_cast<int>(gone.size());
}

render_frame*& current_render_frame() noexcept {
  // Innermost render frame on this thread. Frames chain outward through previous, which clip_image
  // walks.
  thread_local render_frame* frame = nullptr;
  return frame;
}

namespace {

// Shared by all clips and starting at 1, so each fetched image gets a distinct identifier such as
// the clip name followed by "#7".
std::atomic<unsigned long long> next_image_id{1};

std::unique_ptr<fetched_image> describe_image(const clip_object& clip, std::shared_ptr<image> pixels,
                                              double scale_x, double scale_y) {
  // Describes the pixels as unpremultiplied RGBA with square pixels, with bounds equal to region
  // of definition. The data pointer stays valid while out holds the shared pixels, that is, until
  // the image is released.
  auto out = std::make_unique<fetched_image>();
  const prop_flags ro{.fixed = true, .read_only = true};
  const OfxRectI& b = pixels->bounds();
  auto& p = out->props;
  p.define(kOfxPropType, std::vector<std::string>{kOfxTypeImage}, ro);
  p.define(kOfxImageEffectPropPixelDepth, std::vector<std::string>{depth_name(pixels->depth())}, ro);
  p.define(kOfxImageEffectPropComponents, std::vector<std::string>{kOfxImageComponentRGBA}, ro);
  p.define(kOfxImageEffectPropPreMultiplication, std::vector<std::string>{kOfxImageUnPreMultiplied}, ro);
  p.define(kOfxImageEffectPropRenderScale, std::vector<double>{scale_x, scale_y}, ro);
  p.define(kOfxImagePropPixelAspectRatio, std::vector<double>{1.0}, ro);
  p.define(kOfxImagePropData, std::vector<void*>{pixels->data()}, ro);
  p.define(kOfxImagePropBounds, std::vector<int>{b.x1, b.y1, b.x2, b.y2}, ro);
  p.define(kOfxImagePropRegionOfDefinition, std::vector<int>{b.x1, b.y1, b.x2, b.y2}, ro);
  p.define(kOfxImagePropRowBytes, std::vector<int>{pixels->row_bytes()}, ro);
  p.define(kOfxImagePropField, std::vector<std::string>{kOfxImageFieldNone}, ro);
  p.define(kOfxImagePropUniqueIdentifier,
           std::vector<std::string>{clip.name + "#" + std::to_string(next_image_id.fetch_add(1))}, ro);
  out->pixels = std::move(pixels);
  out->owner = clip.effect;
  // Recorded so release_images_of can release only the images one thread left behind.
  out->thread = std::this_thread::get_id();
  return out;
}

// The image a clip offers at `time` on this thread, with the render scale.
std::shared_ptr<image> clip_image(const clip_object& clip, double time, double& scale_x, double& scale_y) {
  // Scale 1 applies to input clips, and to an output clip outside any render on this thread.
  scale_x = scale_y = 1.0;
  if (clip.is_output()) {
    // For the output clip, the innermost render on this thread for the same effect supplies both
    // the output image and its scale. Otherwise the clip's latest output is read under its lock.
    for (render_frame* f = current_render_frame(); f; f = f->previous)
      if (f->effect == clip.effect) {
        scale_x = f->scale_x;
        scale_y = f->scale_y;
        return f->output;
      }
    std::lock_guard lock(clip.mutex);
    return clip.latest_output;
  }
  // Input clips are looked up by time and keep scale 1.
  return clip.image_at(time);
}

// ---- image memory ---------------------------------------------------------------------

struct memory_block {
  // The byte count as requested, before rounding up to 16.
  std::size_t size = 0;
  void* data = nullptr;
  // Raised by each imageMemoryLock and lowered by imageMemoryUnlock, which refuses to go below
  // zero.
  int locks = 0;
  // Freeing in the destructor means erasing a block from the registry releases its memory.
  ~memory_block() { std::free(data); }
};

std::mutex& memory_mutex() {
  static std::mutex m;
  return m;
}

// Keyed by the address of the memory_block itself, which is the handle given to the plug-in; the
// data pointer is only revealed by imageMemoryLock.
std::unordered_map<OfxImageMemoryHandle, std::unique_ptr<memory_block>>& memory_blocks() {
  static std::unordered_map<OfxImageMemoryHandle, std::unique_ptr<memory_block>> map;
  return map;
}

// ---- the suite ------------------------------------------------------------------------

OfxStatus getPropertySet(OfxImageEffectHandle effect, OfxPropertySetHandle* props) {
  SORVANE_OFXHOST_FAULT(getPropertySet);
  auto* e = effect_object::from(effect);
  // An unknown effect handle is checked before a null output pointer, so it reports
  // kOfxStatErrBadHandle first.
  if (!e) return kOfxStatErrBadHandle;
  if (!props) return kOfxStatErrValue;
  *props = e->props.handle();
  return kOfxStatOK;
}

OfxStatus getParamSet(OfxImageEffectHandle effect, OfxParamSetHandle* params) {
  SORVANE_OFXHOST_FAULT(getParamSet);
  auto* e = effect_object::from(effect);
  if (!e) return kOfxStatErrBadHandle;
  if (!params) return kOfxStatErrValue;
  *params = e->params.handle();
  return kOfxStatOK;
}

OfxStatus clipDefine(OfxImageEffectHandle effect, const char* name, OfxPropertySetHandle* props) {
  SORVANE_OFXHOST_FAULT(clipDefine);
  return guarded([&] {
    auto* e = effect_object::from(effect);
    if (!e) return kOfxStatErrBadHandle;
    if (!name) return kOfxStatErrValue;
    // Clips may only be defined on a context descriptor; an instance or other role gets
    // kOfxStatErrUnsupported.
    if (e->kind != effect_object::role::context_descriptor) return kOfxStatErrUnsupported;
    // A second clip with the same name gives kOfxStatErrExists and leaves the first untouched.
    if (e->find_clip(name)) return kOfxStatErrExists;
    auto clip = std::make_unique<clip_object>();
    clip->effect = e;
    clip->name = name;
    define_clip_props(clip->props, clip->name);
    // The property handle points into the heap object owned by clip, so it stays valid after the
    // unique_ptr is moved into the list.
    if (props) *props = clip->props.handle();
    std::lock_guard lock(e->clips_mutex);
    e->clips.push_back(std::move(clip));
    return kOfxStatOK;
  });
}

OfxStatus clipGetHandle(OfxImageEffectHandle effect, const char* name, OfxImageClipHandle* clip,
                        OfxPropertySetHandle* props) {
  SORVANE_OFXHOST_FAULT(clipGetHandle);
  auto* e = effect_object::from(effect);
  // Clip handles come only from instances; a descriptor counts as a bad handle here.
  if (!e || e->kind != effect_object::role::instance) return kOfxStatErrBadHandle;
  if (!name || !clip) return kOfxStatErrValue;
  clip_object* c = e->find_clip(name);
  // An unknown clip name gives kOfxStatErrUnknown.
  if (!c) return kOfxStatErrUnknown;
  *clip = c->handle();
  if (props) *props = c->props.handle();
  return kOfxStatOK;
}

OfxStatus clipGetPropertySet(OfxImageClipHandle clip, OfxPropertySetHandle* props) {
  SORVANE_OFXHOST_FAULT(clipGetPropertySet);
  auto* c = clip_object::from(clip);
  if (!c) return kOfxStatErrBadHandle;
  if (!props) return kOfxStatErrValue;
  *props = c->props.handle();
  return kOfxStatOK;
}

// The requested region is ignored; the whole image at that time is described.
OfxStatus clipGetImage(OfxImageClipHandle clip, OfxTime time, const OfxRectD*, OfxPropertySetHandle* out) {
  SORVANE_OFXHOST_FAULT(clipGetImage);
  return guarded([&] {
    auto* c = clip_object::from(clip);
    if (!c) return kOfxStatErrBadHandle;
    if (!out) return kOfxStatErrValue;
    double sx, sy;
    auto pixels = clip_image(*c, time, sx, sy);
    if (!pixels) return kOfxStatFailed;  // nothing at that time: the plug-in treats it as black
    *out = register_image(describe_image(*c, std::move(pixels), sx, sy));
    return kOfxStatOK;
  });
}

OfxStatus clipReleaseImage(OfxPropertySetHandle img) {
  SORVANE_OFXHOST_FAULT(clipReleaseImage);
  // Releasing the same image twice gives kOfxStatErrBadHandle the second time.
  return guarded([&] { return release_image(img) ? kOfxStatOK : kOfxStatErrBadHandle; });
}

OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle clip, OfxTime time, OfxRectD* bounds) {
  SORVANE_OFXHOST_FAULT(clipGetRegionOfDefinition);
  return guarded([&] {
    auto* c = clip_object::from(clip);
    if (!c) return kOfxStatErrBadHandle;
    if (!bounds) return kOfxStatErrValue;
    double sx, sy;
    // Pixel bounds are divided by the render scale. For example, x from 0 to 960 at scale 0.5
    // gives a region from 0 to 1920.
    auto pixels = clip_image(*c, time, sx, sy);
    if (!pixels) {
      *bounds = OfxRectD{0, 0, 0, 0};
      return kOfxStatOK;
    }
    // Canonical coordinates: pixel coordinates at full scale, square pixels.
    const OfxRectI& b = pixels->bounds();
    *bounds = OfxRectD{b.x1 / sx, b.y1 / sy, b.x2 / sx, b.y2 / sy};
    return kOfxStatOK;
  });
}

int abortRender(OfxImageEffectHandle effect) {
  // Returns an int rather than a status, so a nonzero injected fault is returned as the answer
  // itself. An unknown handle reads as not aborted.
  if (const int injected = injected_fault(fn::abort)) return injected;
  auto* e = effect_object::from(effect);
  return e && e->abort_flag.load() ? 1 : 0;
}

OfxStatus imageMemoryAlloc(OfxImageEffectHandle, size_t bytes, OfxImageMemoryHandle* out) {
  SORVANE_OFXHOST_FAULT(imageMemoryAlloc);
  return guarded([&] {
    if (!out) return kOfxStatErrValue;
    auto block = std::make_unique<memory_block>();
    // The same rounding as the memory suite: a request for 100 bytes gets 112, and a request that
    // would wrap is refused.
    const std::size_t rounded = (bytes + 15) / 16 * 16;
    if (rounded < bytes) return kOfxStatErrMemory;
    block->data = std::aligned_alloc(16, rounded == 0 ? 16 : rounded);
    if (!block->data) return kOfxStatErrMemory;
    block->size = bytes;
    // The handle is the block's own address, taken before ownership moves into the registry.
    auto handle = reinterpret_cast<OfxImageMemoryHandle>(block.get());
    std::lock_guard lock(memory_mutex());
    memory_blocks().emplace(handle, std::move(block));
    *out = handle;
    return kOfxStatOK;
  });
}

OfxStatus imageMemoryFree(OfxImageMemoryHandle mem) {
  SORVANE_OFXHOST_FAULT(imageMemoryFree);
  // gone is declared before the lock guard, so it is destroyed after the lock is released. The
  // block is freed whatever its lock count.
  std::unique_ptr<memory_block> gone;
  std::lock_guard lock(memory_mutex());
  auto it = memory_blocks().find(mem);
  if (it == memory_blocks().end()) return kOfxStatErrBadHandle;
  gone = std::move(it->second);
  memory_blocks().erase(it);
  return kOfxStatOK;
}

OfxStatus imageMemoryLock(OfxImageMemoryHandle mem, void** ptr) {
  SORVANE_OFXHOST_FAULT(imageMemoryLock);
  if (!ptr) return kOfxStatErrValue;
  std::lock_guard lock(memory_mutex());
  auto it = memory_blocks().find(mem);
  if (it == memory_blocks().end()) return kOfxStatErrBadHandle;
  // Each lock returns the same data pointer; the count is bookkeeping only, and the memory does
  // not move.
  ++it->second->locks;
  *ptr = it->second->data;
  return kOfxStatOK;
}

OfxStatus imageMemoryUnlock(OfxImageMemoryHandle mem) {
  SORVANE_OFXHOST_FAULT(imageMemoryUnlock);
  std::lock_guard lock(memory_mutex());
  auto it = memory_blocks().find(mem);
  if (it == memory_blocks().end()) return kOfxStatErrBadHandle;
  // Unlocking a block that is not locked gives kOfxStatErrValue.
  if (it->second->locks == 0) return kOfxStatErrValue;
  --it->second->locks;
  return kOfxStatOK;
}

// Entries must follow the field order of OfxImageEffectSuiteV1, since positional initialisation
// binds each function to the slot at its position.
const OfxImageEffectSuiteV1 suite = {
    getPropertySet,   getParamSet,     clipDefine,      clipGetHandle,     clipGetPropertySet,
    clipGetImage,     clipReleaseImage, clipGetRegionOfDefinition, abortRender, imageMemoryAlloc,
    imageMemoryFree,  imageMemoryLock, imageMemoryUnlock,
};

}  // namespace

const OfxImageEffectSuiteV1* image_effect_suite() noexcept { return &suite; }

}  // namespace sorvane::ofxhost::detail
