// The After Effects plug-in interface in one include: commands, records and
// callbacks (ae_effect.h) and the suites reached by name (ae_suites.h).
#pragma once

#include "platform/aex/ae_effect.h"
#include "platform/aex/ae_suites.h"
