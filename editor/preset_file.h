// The preset file: a JSON text holding the effect's name and version, every
// parameter's name, uid, type word and value, the component's full state as
// one array of byte values, and (for effects that export a LUT) the result
// LUT's points. This file holds the pure reader and writer; the preset
// folder, the files and the component live in preset_manager.
//
// Layout written (tabs and line feeds as shown; numbers in the C locale's
// %d / %u / %f forms whatever the process locale, strings JSON-escaped):
//   {
//   	"plugin_name":"Sorvane",
//   	"plugin_version":"1.3.0",
//   	"parameter_count":6,
//   	"parameters":[
//   	{
//   		"param_name":"Global Bypass",
//   		"param_id":123,
//   		"param_type":"boolean",
//   		"param_value":false
//   	},
//   	...
//   	],
//   	"plugin_state_size":N,
//   	"plugin_state":[b0,b1,...],
//   	"lut_edge_length":32,
//   	"lut_points":[r,g,b,...]
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/value_types.h"

namespace ov1 {

// What one element of "parameters" says about a parameter. Elements that are
// not objects with a string "param_name", a string "param_type" and an
// integer "param_id" of 0..4294967295 are not kept.
struct preset_parameter {
    enum class form {
        absent,   // no "param_value"
        integer,  // a number without fraction or exponent
        number,   // any other number
        literal_true,
        literal_false,
        color,  // an array of exactly four numbers
        other,  // null, a string, an object or any other array
    };
    std::string name;
    uid id = 0;
    std::string type;
    form value_form = form::absent;
    double number = 0;     // integer and number forms
    bool fits_int32 = false;  // integer form within the range of int32_t
    int32_t integer = 0;      // valid when fits_int32
    param_argb color{};       // color form: alpha, red, green, blue
};

struct preset_contents {
    // False when the text is not JSON; `error` then says what failed where.
    bool parsed = false;
    std::string error;
    // "plugin_name" when it is a string.
    std::optional<std::string> plugin_name;
    // "parameter_count" is an integer of at least 1 and "parameters" an array
    // of exactly that many elements.
    bool parameters_valid = false;
    std::vector<preset_parameter> parameters;
    // "plugin_state_size" is an integer of at least 1 and "plugin_state" an
    // array of exactly that many integers 0..255.
    bool state_valid = false;
    std::vector<uint8_t> state;
};

// Reads a preset text. Never throws for bad input; nesting of any depth is
// parsed without recursion. Of a member named twice in one object the first
// counts. The state array is filled while parsing, with no intermediate
// document.
preset_contents read_preset_text(std::string_view text);

// One parameter as the writer needs it.
struct preset_parameter_record {
    std::string name;
    uid id = 0;
    param_type type = param_type::none;
    param_union value{};
};

struct preset_description {
    std::string plugin_name;
    version_info version{};
    std::vector<preset_parameter_record> parameters;
    std::vector<uint8_t> const* state = nullptr;
    // Edge 0: no LUT part. Otherwise edge^3 entries of red, green, blue.
    int lut_edge = 0;
    std::vector<argb_float> const* lut_points = nullptr;
};

// The file text. Non-finite floats are written as 0.000000 so that every
// reader can parse the file.
std::string write_preset_text(preset_description const& preset);

// Appends `text` as a JSON string body (without the quotes): quote,
// backslash and control characters escaped, every other byte as it is.
void append_json_escaped(std::string& out, std::string_view text);

// Appends a float in the %f form (six decimals), independent of the locale.
void append_fixed6(std::string& out, double value);

}  // namespace ov1
