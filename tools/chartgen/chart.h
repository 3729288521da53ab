// The sample colour chart: grey and RGB ramps, grey steps, a hue sweep over
// lightness, skin-tone, sky and foliage patches, saturated primaries and
// secondaries, black, 18 % grey and white. Proportional to any size.
#pragma once

#include "tools/ofxhost/image.h"

namespace sorvane::chartgen {

// Fills `chart` (8-bit, any bounds) with the chart, opaque.
void draw_chart(ofxhost::image& chart);

}  // namespace sorvane::chartgen
