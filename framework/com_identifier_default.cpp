// The default suffix of the component's identifier, for tools and tests.
// Each plug-in defines its own; it lives in a unit of its own so that the
// compiler cannot fold this weak value into the code that reads it.
#include "framework/component.h"

namespace ov1 {

extern char const* const com_identifier_suffix __attribute__((weak)) = "sorvane";

}  // namespace ov1
