/* Everything of the OpenFX 1.x binary interface that Sorvane's plug-in and
 * its command-line host use: core types and records, suite tables, names. */
#ifndef SORVANE_PLATFORM_OFX_OFX_API_H
#define SORVANE_PLATFORM_OFX_OFX_API_H

#include "platform/ofx/ofx_core.h"
#include "platform/ofx/ofx_names.h"
#include "platform/ofx/ofx_suites.h"

#endif
