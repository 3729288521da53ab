// Options of sorvane-ofxhost that make it act as a more limited host than it
// is, the way some host applications are: one that renders at fewer pixel
// depths, one that lacks a parameter type, one that refuses a definition.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tools/ofxhost/host.h"

namespace sorvane::ofxhost {

// Usage lines of these options.
extern const char* const host_mode_usage;

// Takes `arg` when it is one of these options, reading its value through
// `next_value`, and records it in `options`; false for any other option.
// A value it cannot use leaves a message in `problem`.
bool parse_host_mode_option(std::string_view arg, const std::function<std::string_view()>& next_value,
                            host_options& options, std::string& problem);

}  // namespace sorvane::ofxhost
