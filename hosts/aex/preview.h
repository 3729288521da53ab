// The options dialog's live preview: the input frame downscaled once into a
// float ARGB image of at most 1600 pixels on its longer side, and the rows of
// that image run through the effect into a result image of the same size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/component.h"
#include "framework/value_types.h"
#include "platform/aex/ae_effect.h"

namespace ov1::aex {

// Longest side of a preview image.
inline constexpr uint64_t preview_max_side = 1600;

// The preview size of a W x H source: the longer side capped at 1600, the
// other one following the source's aspect in single precision. Zero in both
// when the source has no pixels or the size comes out as nothing.
rect preview_size(uint64_t width, uint64_t height);

// A host world described as an image that does not own its pixels: format 2
// (16-bit) when the world is deep, else 0 (8-bit); top-down. An empty image
// for a world without data.
void describe_world(PF_EffectWorld const& world, image& out);

// Replaces destination with a new owned float ARGB (format 3) image of the
// preview size, each pixel the average of the source pixels of its box,
// channels clamped to [0, 1]; rows are filled in parallel. Sources: 8-bit
// (format 0) and the host's 16-bit (format 2) ARGB, with white at 255 and
// 32768 as in the rendered frames, float ARGB (3) and float RGBA (6). False,
// with destination left empty, for a source without pixels or data or of
// another format, or when the preview size comes out as nothing.
bool build_preview_image(image& destination, image const& source);

// One row of the preview: every pixel of row y of source through the
// component's per-pixel transform into the same place of result. Both images
// are float ARGB of the same size; each one's rows follow its own
// bottom-up flag.
void RenderPreviewRows(icomponent_v1& component, image const& source, image& result, std::size_t y);

}  // namespace ov1::aex
