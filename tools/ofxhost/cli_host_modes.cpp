// The limited-host options of sorvane-ofxhost.
#include "tools/ofxhost/cli_host_modes.h"

#include <algorithm>
#include <iterator>

namespace sorvane::ofxhost {

// The text opens with a newline, so printing it straight after other usage lines leaves a blank
// line before this group.
const char* const host_mode_usage =
    "\n"
    "acting as a more limited host:\n"
    "  --host-depths 8|16|32[,...]  the host renders only at these depths\n"
    "  --host-without-type TYPE     the host cannot make parameters of this type (e.g.\n"
    "                               OfxParamTypeCustom) and, like such hosts, stops defining\n"
    "                               parameters at the first one it cannot make\n"
    "  --host-refuses-param NAME    the host refuses the definition of this parameter\n";

namespace {

// "8,32" -> the depths in that order; empty when any item is not a depth.
std::vector<pixel_depth> parse_depth_list(std::string_view text) {
  std::vector<pixel_depth> depths;
  // Each pass takes the text up to the next comma. For "8,32" the first pass reads "8", cuts the
  // text to "32", and the second pass finds no comma and returns both depths in that order.
  for (;;) {
    const auto comma = text.find(',');
    const std::string item(text.substr(0, comma));
    std::optional<pixel_depth> d;
    // stoi only ever sees one of the three exact strings, so it cannot throw here. Items such as
    // "08", " 8" or an empty one (from "8,,32" or a trailing comma) leave d empty, and the whole
    // list is rejected.
    if (item == "8" || item == "16" || item == "32") d = depth_from_bits(std::stoi(item));
    if (!d) return {};
    // A repeated depth is kept once, so "8,8,32" yields two depths.
    if (std::find(depths.begin(), depths.end(), *d) == depths.end()) depths.push_back(*d);
    if (comma == std::string_view::npos) return depths;
    text = text.substr(comma + 1);
  }
}

// The parameter types of the OpenFX standard.
bool is_param_type(std::string_view type) {
  static constexpr std::string_view types[] = {
      kOfxParamTypeInteger,   kOfxParamTypeDouble,    kOfxParamTypeBoolean,   kOfxParamTypeChoice,
      kOfxParamTypeRGBA,      kOfxParamTypeRGB,       kOfxParamTypeDouble2D,  kOfxParamTypeInteger2D,
      kOfxParamTypeDouble3D,  kOfxParamTypeInteger3D, kOfxParamTypeString,    kOfxParamTypeCustom,
      kOfxParamTypeGroup,     kOfxParamTypePage,      kOfxParamTypePushButton, kOfxParamTypeParametric,
      kOfxParamTypeStrChoice, kOfxParamTypeBytes,
  };
  // The match is exact and case-sensitive against the standard's type strings.
  return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

}  // namespace

bool parse_host_mode_option(std::string_view arg, const std::function<std::string_view()>& next_value,
                            host_options& options, std::string& problem) {
  // Every branch returns true once the option name matches, even when the value is bad. The caller
  // therefore has to check `problem`, not the return value, to learn about a bad value.
  if (arg == "--host-depths") {
    const std::string_view text = next_value();
    // A bad list replaces any depths set earlier with an empty list as well as setting the
    // message.
    options.pixel_depths = parse_depth_list(text);
    if (options.pixel_depths.empty())
      problem = "--host-depths needs depths among 8, 16 and 32 separated by commas, not '" + std::string(text) + "'";
    return true;
  }
  if (arg == "--host-without-type") {
    const std::string_view type = next_value();
    if (!is_param_type(type))
      problem = "--host-without-type needs an OpenFX parameter type such as OfxParamTypeCustom, not '" +
                std::string(type) + "'";
    // The type is recorded even when it is not a standard type. Only `problem` reports the
    // mistake.
    options.missing_param_types.emplace_back(type);
    return true;
  }
  if (arg == "--host-refuses-param") {
    const std::string_view name = next_value();
    if (name.empty()) problem = "--host-refuses-param needs a parameter name";
    // An empty name is also recorded, alongside the message.
    options.refused_params.emplace_back(name);
    return true;
  }
  return false;
}

}  // namespace sorvane::ofxhost
