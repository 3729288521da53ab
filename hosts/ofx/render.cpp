// The render action: find the instance, push the host's values at the frame's
// time, give an "Open GUI" press its turn, rebuild the component's table and
// convert every pixel of the render window from "Source" into "Output", one
// parallel loop over rows.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include <xmmintrin.h>

#include "hosts/ofx/adapter.h"
#include "hosts/ofx/gui_loop.h"
#include "pixel/convert.h"
#include "platform/dispatch/dispatch.h"

namespace ov1::ofx {

namespace {

// The uid of every event the adapter sends itself.
constexpr uid adapter_invalid_uid = uid_from_name_c("invalid_id", 10);

// A missing image or an empty render window.
struct NoImageEx {};

// One fetched image as the row loop addresses it: host rows from the bottom
// of the picture up, memory row 0 at bounds.y1.
struct image_desc {
    uint32_t format = format_none;  // format_rgba8, format_rgba16 or format_rgba_float
    OfxRectI bounds{0, 0, 0, 0};
    char* data = nullptr;
    std::ptrdiff_t row_bytes = 0;

    bool contains_row(int y) const { return y >= bounds.y1 && y < bounds.y2; }
    char* row(int y) const { return pixel::row_at(data, y - bounds.y1, row_bytes); }
};

// The image format of an OpenFX pixel depth; RGBA, 65535 as 16-bit white.
uint32_t format_of(char const* depth) {
    if (!depth) return format_none;
    if (std::strcmp(depth, kOfxBitDepthByte) == 0) return format_rgba8;
    if (std::strcmp(depth, kOfxBitDepthShort) == 0) return format_rgba16;
    if (std::strcmp(depth, kOfxBitDepthFloat) == 0) return format_rgba_float;
    return format_none;
}

// Reads an image's depth, components, bounds, data and row step. Anything
// but four channels counts as no format, so that no row is read or written
// with the wrong pixel size. Row bytes default to packed rows for hosts that
// do not give them; a row step that would make rows overlap is refused.
image_desc describe_image(OfxPropertySetHandle image) {
    auto const* props = gHostSuites.property;
    image_desc d;
    char* text = nullptr;
    if (props->propGetString(image, kOfxImageEffectPropPixelDepth, 0, &text) == kOfxStatOK) d.format = format_of(text);
    text = nullptr;
    if (props->propGetString(image, kOfxImageEffectPropComponents, 0, &text) == kOfxStatOK && text &&
        std::strcmp(text, kOfxImageComponentRGBA) != 0)
        d.format = format_none;
    if (props->propGetIntN(image, kOfxImagePropBounds, 4, &d.bounds.x1) != kOfxStatOK)
        throw std::runtime_error("image has no bounds");
    if (d.bounds.x2 < d.bounds.x1 || d.bounds.y2 < d.bounds.y1) throw std::runtime_error("image bounds are inverted");
    void* data = nullptr;
    props->propGetPointer(image, kOfxImagePropData, 0, &data);
    d.data = static_cast<char*>(data);
    std::ptrdiff_t const packed =
        static_cast<std::ptrdiff_t>(d.bounds.x2 - d.bounds.x1) * static_cast<std::ptrdiff_t>(bytes_per_pixel(d.format));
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

// Channel values of 8- and 16-bit codes, looked up: built when the library
// loads, so the row loop reads them without a guard.
pixel::code_table<format_rgba8> const codes8;
pixel::code_table<format_rgba16> const codes16;

// Host pixels are R, G, B, A; the effect's are A, R, G, B. Float input is
// clamped to [0, 1] with NaN passed on; codes are in range already.
template <uint32_t Format>
inline argb_float load(char const* p) {
    auto const* bytes = reinterpret_cast<unsigned char const*>(p);
    if constexpr (Format == format_rgba8) {
        return codes8.decode(bytes);
    } else if constexpr (Format == format_rgba16) {
        return codes16.decode(bytes);
    } else {
        argb_float v;
        pixel::sse2::store(v, pixel::sse2::clamp_unit_passing_nan(pixel::sse2::decode<Format>(bytes)));
        return v;
    }
}

// Codes clamped to [0, 1] (NaN as 0) and rounded half up; floats as they are.
template <uint32_t Format>
inline void store(char* p, argb_float const& v) {
    pixel::sse2::encode<Format>(reinterpret_cast<unsigned char*>(p), pixel::sse2::load(v));
}

// Asks for the cache line at `p` + `ahead` bytes. Prefetches never fault, so
// the address may lie past the image; it is formed as an integer for that
// reason.
inline void prefetch_ahead(char const* p, std::ptrdiff_t ahead) {
    _mm_prefetch(reinterpret_cast<char const*>(reinterpret_cast<std::uintptr_t>(p) + ahead), _MM_HINT_T0);
}

template <uint32_t In, uint32_t Out>
void convert_span(icomponent_v1& component, int64_t y, int x1, int x2, char const* in, char* out) {
    constexpr auto in_step = static_cast<std::ptrdiff_t>(bytes_per_pixel(In));
    constexpr auto out_step = static_cast<std::ptrdiff_t>(bytes_per_pixel(Out));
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
template <uint32_t Format>
void copy_span(icomponent_v1&, int64_t, int x1, int x2, char const* in, char* out) {
    std::memcpy(out, in, static_cast<std::size_t>(x2 - x1) * bytes_per_pixel(Format));
}

// Bypassed across depths: each channel converted to the output depth, with
// no table in between.
template <uint32_t In, uint32_t Out>
void convert_span_bypassed(icomponent_v1&, int64_t, int x1, int x2, char const* in, char* out) {
    constexpr auto in_step = static_cast<std::ptrdiff_t>(bytes_per_pixel(In));
    constexpr auto out_step = static_cast<std::ptrdiff_t>(bytes_per_pixel(Out));
    for (int x = x1; x < x2; ++x, in += in_step, out += out_step) store<Out>(out, load<In>(in));
}

template <uint32_t In>
span_function span_for_output(uint32_t out) {
    switch (out) {
    case format_rgba8: return &convert_span<In, format_rgba8>;
    case format_rgba16: return &convert_span<In, format_rgba16>;
    case format_rgba_float: return &convert_span<In, format_rgba_float>;
    default: return nullptr;
    }
}

template <uint32_t In>
span_function bypass_span_for_output(uint32_t out) {
    if (out == In) return &copy_span<In>;
    switch (out) {
    case format_rgba8: return &convert_span_bypassed<In, format_rgba8>;
    case format_rgba16: return &convert_span_bypassed<In, format_rgba16>;
    case format_rgba_float: return &convert_span_bypassed<In, format_rgba_float>;
    default: return nullptr;
    }
}

span_function span_for(uint32_t in, uint32_t out, bool bypassed) {
    switch (in) {
    case format_rgba8: return bypassed ? bypass_span_for_output<format_rgba8>(out) : span_for_output<format_rgba8>(out);
    case format_rgba16:
        return bypassed ? bypass_span_for_output<format_rgba16>(out) : span_for_output<format_rgba16>(out);
    case format_rgba_float:
        return bypassed ? bypass_span_for_output<format_rgba_float>(out) : span_for_output<format_rgba_float>(out);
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
            editor_source.format = d.format;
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
        span_function const span = span_for(src.format, dst.format, component.get_bypass());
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
        auto const src_pixel = static_cast<std::ptrdiff_t>(bytes_per_pixel(src.format));
        auto const dst_pixel = static_cast<std::ptrdiff_t>(bytes_per_pixel(dst.format));
        if (x1 < x2 && src.data && dst.data) {
            platform::dispatch_apply(static_cast<std::size_t>(height), [&](std::size_t i) {
                int const y = window.y1 + static_cast<int>(i);
                if (!dst.contains_row(y) || !src.contains_row(y)) return;
                char const* in = src.row(y) + (x1 - src.bounds.x1) * src_pixel;
                char* out = dst.row(y) + (x1 - dst.bounds.x1) * dst_pixel;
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
