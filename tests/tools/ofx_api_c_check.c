/* Compiled as C: the OpenFX declarations must stay valid C, and their layout
 * as C sees it must match what C++ sees. */
#include "platform/ofx/ofx_api.h"

size_t sorvane_ofx_c_layout(int which) {
  switch (which) {
    case 0: return sizeof(OfxPlugin);
    case 1: return sizeof(OfxPropertySuiteV1);
    case 2: return sizeof(OfxParameterSuiteV1);
    case 3: return sizeof(OfxImageEffectSuiteV1);
    case 4: return offsetof(OfxParameterSuiteV1, paramSetValueAtTime);
    default: return 0;
  }
}
