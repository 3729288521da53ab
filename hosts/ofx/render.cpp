// The render action: find the instance, push the host's values at the frame's
// time, give an "Open GUI" press its turn, rebuild the component's table and
// convert every pixel of the render window from "Source" into "Output", one
// parallel loop over rows.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include <emmintrin.h>
#include <xmmintrin.h>

#include "hosts/ofx/adapter.h"
#include "hosts/ofx/gui_loop.h"
#include "platform/dispatch/dispatch.h"

namespace ov1::ofx {

namespace {

// The uid of every event the adapter sends itself.
constexpr uid adapter_invalid_uid = uid_from_name_c("invalid_id", 10);

// A missing image or an empty render window.
struct NoImageEx {};

enum class depth { none, u8, u16, f32 };

// One fetched image as the row loop addresses it.
struct image_desc {
    depth bits = depth::none;
    OfxRectI bounds{0, 0, 0, 0};
    char* data = nullptr;
    std::ptrdiff_t row_bytes = 0;

    bool contains_row(int y) const { return y >= bounds.y1 && y < bounds.y2; }
    char* row(int y) const { return data + static_cast<std::ptrdiff_t>(y - bounds.y1) * row_bytes; }
};

int bytes_per_pixel(depth d) {
    switch (d) {
    case depth::u8: return 4;
    case depth::u16: return 8;
    case depth::f32: return 16;
    default: return 0;
    }
}

depth depth_of(char const* name) {
    if (!name) return depth::none;
    if (std::strcmp(name, kOfxBitDepthByte) == 0) return depth::u8;
    if (std::strcmp(name, kOfxBitDepthShort) == 0) return depth::u16;
    if (std::strcmp(name, kOfxBitDepthFloat) == 0) return depth::f32;
    return depth::none;
}

// Reads an image's depth, components, bounds, data and row step. Anything
// but four channels counts as no depth, so that no row is read or written
// with the wrong pixel size. Row bytes default to packed rows for hosts that
// do not give them; a row step that would make rows overlap is refused.
image_desc describe_image(OfxPropertySetHandle image) {
    auto const* props = gHostSuites.property;
    image_desc d;
    char* text = nullptr;
    if (props->propGetString(image, kOfxImageEffectPropPixelDepth, 0, &text) == kOfxStatOK) d.bits = depth_of(text);
    text = nullptr;
    if (props->propGetString(image, kOfxImageEffectPropComponents, 0, &text) == kOfxStatOK && text &&
        std::strcmp(text, kOfxImageComponentRGBA) != 0)
        d.bits = depth::none;
    if (props->propGetIntN(image, kOfxImagePropBounds, 4, &d.bounds.x1) != kOfxStatOK)
        throw std::runtime_error("image has no bounds");
    if (d.bounds.x2 < d.bounds.x1 || d.bounds.y2 < d.bounds.y1) throw std::runtime_error("image bounds are inverted");
    void* data = nullptr;
    props->propGetPointer(image, kOfxImagePropData, 0, &data);
    d.data = static_cast<char*>(data);
    std::ptrdiff_t const packed =
        static_cast<std::ptrdiff_t>(d.bounds.x2 - d.bounds.x1) * bytes_per_pixel(d.bits);
    int row_bytes = 0;
    if (props->propGetInt(image, kOfxImagePropRowBytes, 0, &row_bytes) != kOfxStatOK || row_bytes == 0) {
        d.row_bytes = packed;
    } else {
        d.row_bytes = row_bytes;
        if (std::abs(d.row_bytes) < packed && d.bounds.y2 - d.bounds.y1 > 1)
            throw std::runtime_error("image rows overlap");
    }
    return d;
}

// Channel values of 8- and 16-bit codes, c / 255 and c / 65535.
struct code_tables {
    std::array<float, 256> u8;
    std::array<float, 65536> u16;
    code_tables() {
        for (int c = 0; c < 256; ++c) u8[c] = static_cast<float>(c) / 255.0f;
        for (int c = 0; c < 65536; ++c) u16[c] = static_cast<float>(c) / 65535.0f;
    }
};
// Built when the library loads, so the row loop reads them without a guard.
code_tables const tables;
code_tables const& codes() { return tables; }

// Host pixels are R, G, B, A; the effect's are A, R, G, B. The conversions
// work on all four channels at once in the vector unit, with the same float
// operations as the scalar forms described beside them.

// RGBA in memory to ARGB lanes.
inline __m128 to_argb(__m128 rgba) { return _mm_shuffle_ps(rgba, rgba, _MM_SHUFFLE(2, 1, 0, 3)); }
// ARGB lanes to RGBA in memory.
inline __m128 to_rgba(__m128 argb) { return _mm_shuffle_ps(argb, argb, _MM_SHUFFLE(0, 3, 2, 1)); }

// Float input is clamped to [0, 1]; NaN goes on unchanged: max(0, x) and
// min(1, x) with the constant first return x itself when x is NaN.
inline __m128 clamp_input(__m128 v) {
    return _mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), v));
}

// [0, 1] with NaN as 0 (the constant second), times `white`, rounded half
// away from zero: t - trunc(t) is exact, so the rounding is too.
inline __m128i to_codes(__m128 v, float white) {
    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    __m128 const t = _mm_mul_ps(v, _mm_set1_ps(white));
    __m128i const i = _mm_cvttps_epi32(t);
    __m128 const up = _mm_cmpge_ps(_mm_sub_ps(t, _mm_cvtepi32_ps(i)), _mm_set1_ps(0.5f));
    return _mm_sub_epi32(i, _mm_castps_si128(up));  // the mask is -1 where rounding up
}

template <depth D>
inline argb_float load(char const* p) {
    argb_float v;
    if constexpr (D == depth::u8) {
        auto const* c = reinterpret_cast<uint8_t const*>(p);
        auto const& t = codes().u8;
        v = {t[c[3]], t[c[0]], t[c[1]], t[c[2]]};
    } else if constexpr (D == depth::u16) {
        uint16_t c[4];
        std::memcpy(c, p, sizeof c);
        auto const& t = codes().u16;
        v = {t[c[3]], t[c[0]], t[c[1]], t[c[2]]};
    } else {
        _mm_storeu_ps(&v.a, to_argb(clamp_input(_mm_loadu_ps(reinterpret_cast<float const*>(p)))));
    }
    return v;
}

template <depth D>
inline void store(char* p, argb_float const& v) {
    __m128 const rgba = to_rgba(_mm_loadu_ps(&v.a));
    if constexpr (D == depth::u8) {
        __m128i const c = to_codes(rgba, 255.0f);
        __m128i const w = _mm_packs_epi32(c, c);  // 0..255 fits both packs
        int32_t const bytes = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
        std::memcpy(p, &bytes, 4);
    } else if constexpr (D == depth::u16) {
        // 0..65535 does not fit a signed pack: bias into it and back.
        __m128i const c = _mm_sub_epi32(to_codes(rgba, 65535.0f), _mm_set1_epi32(32768));
        __m128i const w = _mm_xor_si128(_mm_packs_epi32(c, c), _mm_set1_epi16(static_cast<short>(0x8000)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), w);
    } else {
        _mm_storeu_ps(reinterpret_cast<float*>(p), rgba);
    }
}

// Asks for the cache line at `p` + `ahead` bytes. Prefetches never fault, so
// the address may lie past the image; it is formed as an integer for that
// reason.
inline void prefetch_ahead(char const* p, std::ptrdiff_t ahead) {
    _mm_prefetch(reinterpret_cast<char const*>(reinterpret_cast<std::uintptr_t>(p) + ahead), _MM_HINT_T0);
}

template <depth In, depth Out>
void convert_span(icomponent_v1& component, int64_t y, int x1, int x2, char const* in, char* out) {
    constexpr std::ptrdiff_t in_step = In == depth::u8 ? 4 : In == depth::u16 ? 8 : 16;
    constexpr std::ptrdiff_t out_step = Out == depth::u8 ? 4 : Out == depth::u16 ? 8 : 16;
    // Both rows are asked for 64 pixels ahead, once per cache line of the
    // wider image. The hardware's own stream detection falls behind when the
    // per-pixel work is short and every core streams at once; measured on a
    // 4K float frame this is worth about a tenth on one core and more on all.
    constexpr int block = static_cast<int>(64 / std::max(in_step, out_step));
    constexpr int ahead = 64;
    auto pixel = [&](int x) {
        argb_float const src = load<In>(in);
        argb_float dst;
        component.process_pixel(x, y, &src, &dst);
        store<Out>(out, dst);
        in += in_step;
        out += out_step;
    };
    int x = x1;
    for (; x2 - x >= block; x += block) {
        prefetch_ahead(in, ahead * in_step);
        prefetch_ahead(out, ahead * out_step);
        for (int k = 0; k < block; ++k) pixel(x + k);
    }
    for (; x < x2; ++x) pixel(x);
}

using span_function = void (*)(icomponent_v1&, int64_t, int, int, char const*, char*);

// Bypassed at one depth: the source's bytes as they are, whatever they hold
// (values beyond [0, 1], NaN, infinities, every code).
template <depth D>
void copy_span(icomponent_v1&, int64_t, int x1, int x2, char const* in, char* out) {
    std::memcpy(out, in, static_cast<std::size_t>(x2 - x1) * static_cast<std::size_t>(bytes_per_pixel(D)));
}

// Bypassed across depths: each channel converted to the output depth, with
// no table in between.
template <depth In, depth Out>
void convert_span_bypassed(icomponent_v1&, int64_t, int x1, int x2, char const* in, char* out) {
    constexpr std::ptrdiff_t in_step = In == depth::u8 ? 4 : In == depth::u16 ? 8 : 16;
    constexpr std::ptrdiff_t out_step = Out == depth::u8 ? 4 : Out == depth::u16 ? 8 : 16;
    for (int x = x1; x < x2; ++x, in += in_step, out += out_step) store<Out>(out, load<In>(in));
}

template <depth In>
span_function span_for_output(depth out) {
    switch (out) {
    case depth::u8: return &convert_span<In, depth::u8>;
    case depth::u16: return &convert_span<In, depth::u16>;
    case depth::f32: return &convert_span<In, depth::f32>;
    default: return nullptr;
    }
}

template <depth In>
span_function bypass_span_for_output(depth out) {
    if (out == In) return &copy_span<In>;
    switch (out) {
    case depth::u8: return &convert_span_bypassed<In, depth::u8>;
    case depth::u16: return &convert_span_bypassed<In, depth::u16>;
    case depth::f32: return &convert_span_bypassed<In, depth::f32>;
    default: return nullptr;
    }
}

span_function span_for(depth in, depth out, bool bypassed) {
    switch (in) {
    case depth::u8: return bypassed ? bypass_span_for_output<depth::u8>(out) : span_for_output<depth::u8>(out);
    case depth::u16: return bypassed ? bypass_span_for_output<depth::u16>(out) : span_for_output<depth::u16>(out);
    case depth::f32: return bypassed ? bypass_span_for_output<depth::f32>(out) : span_for_output<depth::f32>(out);
    default: return nullptr;
    }
}

// Releases the fetched images when the action ends, the source first.
struct fetched_images {
    OfxPropertySetHandle output = nullptr;
    OfxPropertySetHandle source = nullptr;
    ~fetched_images() {
        if (source) gHostSuites.image_effect->clipReleaseImage(source);
        if (output) gHostSuites.image_effect->clipReleaseImage(output);
    }
};

OfxPropertySetHandle fetch_image(OfxImageClipHandle clip, OfxTime time) {
    OfxPropertySetHandle image = nullptr;
    OfxStatus const status = clip ? gHostSuites.image_effect->clipGetImage(clip, time, nullptr, &image)
                                  : kOfxStatErrBadHandle;
    if (status == kOfxStatErrMemory) throw std::bad_alloc();
    if (status != kOfxStatOK || !image) throw NoImageEx{};
    return image;
}

// The "Open GUI" hand-off. The press is taken here once the images are
// fetched (a render that fails before keeps it for the next one). The editor
// runs over the source frame on this thread, which waits for it; a source the
// editor cannot show, or whose description cannot be read, skips the editor.
// In every case the component's own changes and its state go back to the host.
void take_gui_request(ofx_instance_data& data, double time, OfxImageEffectHandle instance,
                      std::shared_ptr<icomponent_v1> const& component, OfxPropertySetHandle source) {
    if (!data.gui_requested.exchange(false)) return;
    if (component->get_host()) {
        try {
            image_desc const d = describe_image(source);
            source_description editor_source;
            editor_source.data = d.data;
            editor_source.bounds = d.bounds;
            editor_source.row_bytes = d.row_bytes;
            switch (d.bits) {
            case depth::u8: editor_source.format = format_rgba8; break;
            case depth::u16: editor_source.format = format_rgba16; break;
            case depth::f32: editor_source.format = format_rgba_float; break;
            default: break;
            }
            if (editor_source.format == format_none)
                log("Unsupported source image type!");
            else
                RunGUILoop(editor_source, component);
        } catch (std::bad_alloc const&) {
            log("Exception: {0}", "out of memory while the editor ran");
        } catch (std::exception const& e) {
            log("Exception: {0}", e.what());
        }
    }
    WriteDirtyParamsToHost(time, instance, component);
    WriteStateVectorToHost(instance, component);
}

}  // namespace

OfxStatus RenderAction(OfxImageEffectHandle instance, OfxPropertySetHandle in_args) {
    auto const* props = gHostSuites.property;
    auto const* fx = gHostSuites.image_effect;
    OfxPropertySetHandle instance_props = instance_properties(instance);
    if (!instance_props) return kOfxStatFailed;
    void* data_pointer = nullptr;
    if (props->propGetPointer(instance_props, kOfxPropInstanceData, 0, &data_pointer) != kOfxStatOK || !data_pointer)
        return kOfxStatFailed;
    // The entry's copies keep the instance data and the component alive until
    // this render ends, even when the host destroys the instance meanwhile.
    instance_entry const entry = instance_registry::get().find(data_pointer);
    if (!entry.data) {
        log("Component not found! Token was {0}", instance_registry::get().token_of(data_pointer));
        return kOfxStatFailed;
    }
    if (!entry.component) return kOfxStatFailed;
    icomponent_v1& component = *entry.component;

    double time = 0.0;
    props->propGetDouble(in_args, kOfxPropTime, 0, &time);
    OfxRectI window{0, 0, 0, 0};
    props->propGetIntN(in_args, kOfxImageEffectPropRenderWindow, 4, &window.x1);

    SetAllParamsToComponent(time, instance, entry.component);

    OfxImageClipHandle output_clip = nullptr;
    OfxImageClipHandle source_clip = nullptr;
    fx->clipGetHandle(instance, kOfxImageEffectOutputClipName, &output_clip, nullptr);
    fx->clipGetHandle(instance, kOfxImageEffectSimpleSourceClipName, &source_clip, nullptr);

    fetched_images images;
    try {
        images.output = fetch_image(output_clip, time);
        images.source = fetch_image(source_clip, time);

        take_gui_request(*entry.data, time, instance, entry.component, images.source);

        int const width = window.x2 - window.x1;
        int const height = window.y2 - window.y1;
        if (width <= 0 || height <= 0) throw NoImageEx{};

        image_desc const src = describe_image(images.source);
        image_desc const dst = describe_image(images.output);
        span_function const span = span_for(src.bits, dst.bits, component.get_bypass());
        if (!span) {
            log("Unsupported image type!");
            return kOfxStatErrImageFormat;
        }

        log("Notify event_render_setup");
        component.notify(make_event(event_render_setup, adapter_invalid_uid));
        log("OFX Render {0} {1} {2} ", width, height,
            static_cast<uint32_t>(static_cast<uint32_t>(height) * 65536u + 2u * static_cast<uint32_t>(width % 32768) + 1u));

        // Columns that lie inside the window, the output and the source alike;
        // output pixels of the window outside the source stay as delivered.
        int const x1 = std::max({window.x1, dst.bounds.x1, src.bounds.x1});
        int const x2 = std::min({window.x2, dst.bounds.x2, src.bounds.x2});
        int const src_pixel = bytes_per_pixel(src.bits);
        int const dst_pixel = bytes_per_pixel(dst.bits);
        if (x1 < x2 && src.data && dst.data) {
            platform::dispatch_apply(static_cast<std::size_t>(height), [&](std::size_t i) {
                int const y = window.y1 + static_cast<int>(i);
                if (!dst.contains_row(y) || !src.contains_row(y)) return;
                char const* in = src.row(y) + static_cast<std::ptrdiff_t>(x1 - src.bounds.x1) * src_pixel;
                char* out = dst.row(y) + static_cast<std::ptrdiff_t>(x1 - dst.bounds.x1) * dst_pixel;
                span(component, y, x1, x2, in, out);
            });
        }

        log("Notify event_render");
        component.notify(make_event(event_render, adapter_invalid_uid));
        log("Notify event_render_setdown");
        component.notify(make_event(event_render_setdown, adapter_invalid_uid));
        return kOfxStatOK;
    } catch (NoImageEx const&) {
        return fx->abort(instance) != 0 ? kOfxStatOK : kOfxStatFailed;
    } catch (std::bad_alloc const&) {
        log("Exception: {0}", "out of memory");
        return kOfxStatErrMemory;
    } catch (std::exception const& e) {
        log("Exception: {0}", e.what());
        return kOfxStatErrUnknown;
    }
}

}  // namespace ov1::ofx
