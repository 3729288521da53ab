/*
 * Reads preset JSON text into a preset_contents and writes a preset_description back out as JSON
 * text. Reading streams the text through rapidjson's SAX reader into preset_handler, which tracks
 * the nesting depth and the current top-level and parameter member keys, keeps only the plugin
 * name, the two counts, the parameters and the state bytes, and skips everything else. finish then
 * marks each part valid or clears it. Writing builds the text by hand into one reserved string,
 * with integer and six-decimal fixed formatting and a table of byte texts for the state array; its
 * comment line for unsupported types reads back because the reader accepts comments.
 */
#include "editor/preset_file.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace ov1 {
namespace {

// Receives the parser's events and keeps only what the readers look at. The
// state array goes straight into a byte vector: a preset holds millions of
// them, and a document tree of them would cost several times the file.
class preset_handler {
public:
    // text_size is the length of the whole text and bounds how much the state vector reserves.
    explicit preset_handler(preset_contents& out, std::size_t text_size) : out(out), text_size(text_size) {}

    // Every value event funnels into scalar with its kind, its value as a double and, for
    // integers, as an int64_t; non-integers pass 0 as the integer.
    bool Null() { return scalar(kind::null, 0, 0); }
    bool Bool(bool b) { return scalar(b ? kind::literal_true : kind::literal_false, 0, 0); }
    bool Int(int i) { return scalar(kind::integer, i, i); }
    bool Uint(unsigned u) { return scalar(kind::integer, u, u); }
    bool Int64(int64_t i) { return scalar(kind::integer, static_cast<double>(i), i); }
    bool Uint64(uint64_t u) {
        // Beyond int64_t: still an integer, but too large for anything read.
        return scalar(kind::integer, static_cast<double>(u),
                      u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                         : int64_t(u));
    }
    bool Double(double d) { return scalar(kind::number, d, 0); }
    bool RawNumber(char const*, rapidjson::SizeType, bool) { return false; }
    // The string is copied into text before scalar runs, which reads it for plugin_name,
    // param_name and param_type.
    bool String(char const* s, rapidjson::SizeType n, bool) {
        text.assign(s, n);
        return scalar(kind::string, 0, 0);
    }
    // Only keys at depth 1 (members of the root object) and at depth 3 inside an object element of
    // parameters are mapped; all other keys are ignored.
    bool Key(char const* s, rapidjson::SizeType n, bool) {
        std::string_view const key(s, n);
        if (depth == 1) {
            top_key = top_member(key);
        } else if (depth == 3 && top_key == top::parameters && element_is_object) {
            param_key = param_member(key);
        }
        return true;
    }

    bool StartObject() { return open(true); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(false); }
    // EndArray runs before close lowers depth, so depth 2 is an array given as a top-level value
    // and depth 4 is an array given as param_value. The count covers every element, including
    // those later dropped for lacking a name, type or id.
    bool EndArray(rapidjson::SizeType count) {
        if (depth == 2 && top_key == top::parameters) {
            parameter_elements = count;
            parameters_array = true;
        } else if (depth == 2 && top_key == top::plugin_state) {
            state_elements = count;
            state_array = true;
        } else if (depth == 4 && top_key == top::parameters && element_is_object && param_key == member::value) {
            // A colour needs exactly four numeric entries and nothing nested: [1,0.5,0,1] gives
            // the colour form, while [1,2,3] or [1,"x",3,4] keeps the form other set when the
            // array opened.
            if (color_ok && color_count == 4) {
                current.value_form = preset_parameter::form::color;
                current.color = {color[0], color[1], color[2], color[3]};
            }
            param_key = member::none;
        }
        return close();
    }

    // Called once after a successful parse. The parameters are valid only when parameter_count is
    // at least 1 and equals the element count of an array given as parameters; a count of 3 with a
    // two-element array clears them. The state needs the same match, and every element must have
    // been a byte; a rejected state also gives back its reserved memory.
    void finish() {
        out.parameters_valid = parameter_count && *parameter_count >= 1 && parameters_array &&
                               uint64_t(*parameter_count) == parameter_elements;
        if (!out.parameters_valid) out.parameters.clear();
        out.state_valid = state_size && *state_size >= 1 && state_array && state_ok &&
                          uint64_t(*state_size) == state_elements && out.state.size() == state_elements;
        if (!out.state_valid) {
            out.state.clear();
            out.state.shrink_to_fit();
        }
    }

private:
    enum class kind { null, literal_true, literal_false, integer, number, string };
    enum class top { none, plugin_name, parameter_count, parameters, state_size, plugin_state };
    enum class member { none, name, id, type, value };

    top top_member(std::string_view key) {
        // Of a member given twice the first counts, as a document lookup
        // would find it.
        auto first = [this](int bit, top t) {
            if (seen_top & (1u << bit)) return top::none;
            seen_top |= 1u << bit;
            return t;
        };
        if (key == "plugin_name") return first(0, top::plugin_name);
        if (key == "parameter_count") return first(1, top::parameter_count);
        if (key == "parameters") return first(2, top::parameters);
        if (key == "plugin_state_size") return first(3, top::state_size);
        if (key == "plugin_state") return first(4, top::plugin_state);
        // Any other member, such as plugin_version or the LUT members the writer adds, maps to
        // none, so its value is skipped.
        return top::none;
    }

    // The same first-wins rule applies to the members of one parameter element; start_element
    // clears seen_member for each element.
    member param_member(std::string_view key) {
        auto first = [this](int bit, member m) {
            if (seen_member & (1u << bit)) return member::none;
            seen_member |= 1u << bit;
            return m;
        };
        if (key == "param_name") return first(0, member::name);
        if (key == "param_id") return first(1, member::id);
        if (key == "param_type") return first(2, member::type);
        if (key == "param_value") return first(3, member::value);
        return member::none;
    }

    // Runs before depth rises, so depth is the level of the enclosing container: 0 for the root, 1
    // for a top-level value, 2 for an element of a top-level value, 3 for a member value of a
    // parameter element, 4 inside param_value's array.
    bool open(bool object) {
        if (depth == 0) {
            root_is_object = object;
        } else if (root_is_object && depth == 2 && top_key == top::parameters) {
            start_element(object);
        } else if (root_is_object && depth == 2 && top_key == top::plugin_state) {
            state_ok = false;  // a nested value is no byte
        } else if (root_is_object && depth == 3 && top_key == top::parameters && element_is_object &&
                   param_key == member::value) {
            // An object as param_value gives form other; clearing param_key makes its contents
            // ignored.
            if (object) {
                current.value_form = preset_parameter::form::other;
                param_key = member::none;
            } else {
                // An array starts as form other and becomes a colour only if EndArray finds four
                // numbers.
                current.value_form = preset_parameter::form::other;
                color_ok = true;
                color_count = 0;
            }
        } else if (root_is_object && depth == 4 && top_key == top::parameters && element_is_object &&
                   param_key == member::value) {
            // Anything nested inside a colour array spoils it, so [1,2,3,[4]] is rejected.
            color_ok = false;
        }
        // Reserving only happens when plugin_state_size comes before plugin_state in the text,
        // since state_size is set as keys arrive. A 1,000-byte text stating a size of
        // 1,000,000,000 reserves 501 bytes.
        if (depth == 1 && !object && root_is_object && top_key == top::plugin_state) {
            // Bounded by what the text can hold (two bytes per element at
            // least), whatever the stated size says.
            if (state_size && *state_size >= 1)
                out.state.reserve(std::min<uint64_t>(uint64_t(*state_size), text_size / 2 + 1));
        }
        ++depth;
        return true;
    }

    // Runs for both object and array ends. Back at depth 1, a top-level value is over. Back at
    // depth 2 inside parameters, an element object ends and is kept or dropped. Back at depth 3, a
    // container member value is over.
    bool close() {
        --depth;
        if (depth == 1) top_key = top::none;
        if (depth == 2 && top_key == top::parameters && element_is_object) end_element();
        if (depth == 3 && top_key == top::parameters) param_key = member::none;
        return true;
    }

    // A non-object element (a number or an array inside parameters) is counted by EndArray but
    // never becomes a parameter.
    void start_element(bool object) {
        element_is_object = object;
        if (!object) return;
        current = preset_parameter{};
        seen_member = 0;
        param_key = member::none;
        has_name = has_type = has_id = false;
    }

    void end_element() {
        element_is_object = false;
        // An element is kept only with a string name, a string type and an id in uint32_t range; a
        // missing param_value leaves the form that preset_parameter{} gives.
        if (has_name && has_type && has_id) out.parameters.push_back(std::move(current));
    }

    // Routes one scalar by depth and by the current key. Scalars under a root that is not an
    // object are ignored, so a text of just [1,2] parses but yields nothing valid.
    bool scalar(kind k, double number, int64_t integer) {
        if (depth == 0) return true;  // a root that is no object holds nothing
        if (!root_is_object) return true;
        if (depth == 1) {
            top_scalar(k, integer);
        } else if (depth == 2 && top_key == top::plugin_state) {
            // Each state element must be an integer from 0 to 255; 256, -1, 1.0 or "7" mark the
            // whole state invalid, but parsing goes on.
            if (k == kind::integer && integer >= 0 && integer <= 255)
                out.state.push_back(static_cast<uint8_t>(integer));
            else
                state_ok = false;
        } else if (depth == 3 && top_key == top::parameters && element_is_object) {
            // A scalar member value is consumed at once, so param_key is cleared for the next key.
            member_scalar(k, number, integer);
            param_key = member::none;
        } else if (depth == 4 && top_key == top::parameters && element_is_object && param_key == member::value) {
            // color_count counts every scalar, so a fifth entry pushes it past 4 and the colour is
            // rejected in EndArray without writing past the array.
            if ((k == kind::integer || k == kind::number) && color_count < 4) {
                color[color_count] = to_float(number);
            } else if (k != kind::integer && k != kind::number) {
                color_ok = false;
            }
            ++color_count;
        }
        return true;
    }

    // A top-level scalar of the wrong kind is ignored: "parameter_count":"3" leaves the count
    // unset and the parameters invalid.
    void top_scalar(kind k, int64_t integer) {
        switch (top_key) {
        case top::plugin_name:
            if (k == kind::string) out.plugin_name = text;
            break;
        case top::parameter_count:
            if (k == kind::integer) parameter_count = integer;
            break;
        case top::state_size:
            if (k == kind::integer) state_size = integer;
            break;
        default:
            break;
        }
        top_key = top::none;
    }

    void member_scalar(kind k, double number, int64_t integer) {
        switch (param_key) {
        case member::name:
            if (k == kind::string) {
                current.name = text;
                has_name = true;
            }
            break;
        case member::type:
            if (k == kind::string) {
                current.type = text;
                has_type = true;
            }
            break;
        case member::id:
            // Ids outside 0..4294967295, or ids that are not integers, leave has_id false, and the
            // element is dropped.
            if (k == kind::integer && integer >= 0 && integer <= int64_t(std::numeric_limits<uint32_t>::max())) {
                current.id = static_cast<uid>(integer);
                has_id = true;
            }
            break;
        case member::value:
            switch (k) {
            case kind::integer:
                current.value_form = preset_parameter::form::integer;
                current.number = number;
                // 3000000000 arrives through Uint and does not fit, so integer is stored as 0
                // while number keeps 3e9.
                current.fits_int32 = integer >= std::numeric_limits<int32_t>::min() &&
                                     integer <= std::numeric_limits<int32_t>::max() &&
                                     number <= double(std::numeric_limits<int32_t>::max());
                current.integer = current.fits_int32 ? static_cast<int32_t>(integer) : 0;
                break;
            case kind::number:
                current.value_form = preset_parameter::form::number;
                current.number = number;
                break;
            case kind::literal_true:
                current.value_form = preset_parameter::form::literal_true;
                break;
            case kind::literal_false:
                current.value_form = preset_parameter::form::literal_false;
                break;
            // A null (which the writer emits for custom types) or a string value gives form other.
            default:
                current.value_form = preset_parameter::form::other;
                break;
            }
            break;
        default:
            break;
        }
    }

    // Numbers beyond the float range become the largest float of their sign
    // (a conversion out of range is undefined).
    static float to_float(double d) {
        constexpr double big = std::numeric_limits<float>::max();
        // 1e300 becomes the largest float, about 3.4e38; -1e300 becomes its negative.
        return static_cast<float>(d > big ? big : d < -big ? -big : d);
    }

    preset_contents& out;
    std::size_t text_size;
    std::string text;
    int depth = 0;
    bool root_is_object = false;
    top top_key = top::none;
    unsigned seen_top = 0;

    // Set only from an integer value of parameter_count; while it is absent, the parameters cannot
    // be valid.
    std::optional<int64_t> parameter_count;
    bool parameters_array = false;
    // The element count of the parameters array as reported by EndArray, whatever the kind of each
    // element.
    uint64_t parameter_elements = 0;
    bool element_is_object = false;
    preset_parameter current;
    member param_key = member::none;
    unsigned seen_member = 0;
    bool has_name = false, has_type = false, has_id = false;
    // The numeric entries of the param_value array being read, in the order given; only the first
    // four are stored.
    std::array<float, 4> color{};
    int color_count = 0;
    bool color_ok = false;

    std::optional<int64_t> state_size;
    bool state_array = false;
    // Starts true and only ever falls, so one bad element anywhere spoils the state.
    bool state_ok = true;
    uint64_t state_elements = 0;
};

// Reads from a string_view without a terminating zero.
class view_stream {
public:
    using Ch = char;
    // Peek and Take give '\0' at the end, which the reader treats as end of input; a zero byte
    // inside the text looks the same, and read_preset_text detects that through Tell.
    explicit view_stream(std::string_view s) : begin(s.data()), cur(s.data()), end(s.data() + s.size()) {}
    Ch Peek() const { return cur < end ? *cur : '\0'; }
    Ch Take() { return cur < end ? *cur++ : '\0'; }
    // The count of characters taken so far, compared against the text size after parsing.
    std::size_t Tell() const { return static_cast<std::size_t>(cur - begin); }
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*) { return 0; }

private:
    char const* begin;
    char const* cur;
    char const* end;
};

// 0..255 as text, for the millions of state bytes.
struct byte_table {
    // Each entry holds the digits without a terminator, and length gives 1 to 3: 7 becomes "7",
    // 255 becomes "255".
    std::array<std::array<char, 4>, 256> text{};
    std::array<uint8_t, 256> length{};
    byte_table() {
        for (int i = 0; i < 256; ++i) {
            auto r = std::to_chars(text[i].data(), text[i].data() + 4, i);
            length[i] = static_cast<uint8_t>(r.ptr - text[i].data());
        }
    }
};

void append_unsigned(std::string& out, uint64_t v) {
    // 24 bytes hold the 20 digits of the largest uint64_t.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_signed(std::string& out, int64_t v) {
    // The int64_t minimum needs 20 characters including its sign.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_string(std::string& out, std::string_view s) {
    out.push_back('"');
    append_json_escaped(out, s);
    out.push_back('"');
}

}  // namespace

// On a syntax error or an embedded zero byte, returns parsed false with an error text and drops
// anything already gathered; otherwise parsed is true and finish decides which parts are valid.
preset_contents read_preset_text(std::string_view text) {
    preset_contents out;
    preset_handler handler(out, text.size());
    rapidjson::Reader reader;
    view_stream stream(text);
    // Iterative: a file of deeply nested brackets cannot exhaust the stack.
    constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseCommentsFlag;
    rapidjson::ParseResult const result = reader.Parse<flags>(stream, handler);
    if (result.IsError()) {
        out = preset_contents{};
        // The message is in English, and the offset counts bytes from the start of text.
        out.error = std::string(rapidjson::GetParseError_En(result.Code())) + " (at byte " +
                    std::to_string(result.Offset()) + ")";
        return out;
    }
    // After a complete root the reader only checks that input has ended; a zero byte makes it stop
    // early, so for {} followed by a zero byte and more text, Tell falls short of the size.
    if (stream.Tell() != text.size()) {
        // The parser stops at a zero byte as at the end of the text.
        out = preset_contents{};
        out.error = "Unexpected zero byte (at byte " + std::to_string(stream.Tell()) + ")";
        return out;
    }
    out.parsed = true;
    handler.finish();
    return out;
}

void append_json_escaped(std::string& out, std::string_view text) {
    static char const hex[] = "0123456789abcdef";
    for (char c : text) {
        auto const u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (u < 0x20) {
                out += "\\u00";
                out.push_back(hex[u >> 4]);
                out.push_back(hex[u & 15]);
            } else {
                out.push_back(c);
            }
        }
    }
}

// Writes six decimals in fixed notation, so 0.5 becomes 0.500000; NaN and infinities, which JSON
// cannot hold, are written as 0.000000.
void append_fixed6(std::string& out, double value) {
    if (!std::isfinite(value)) value = 0.0;
    char buf[512];  // room for every finite double in this form
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    out.append(buf, r.ptr);
}

// Writes the members in a fixed order with tabs and newlines. read_preset_text reads back
// plugin_name, parameter_count, parameters, plugin_state_size and plugin_state, and skips
// plugin_version and the LUT members.
std::string write_preset_text(preset_description const& p) {
    // Built on the first call and shared by all later calls.
    static byte_table const bytes;
    std::size_t const state_size = p.state ? p.state->size() : 0;
    std::string out;
    // The LUT members are written only when points are present and the edge length is positive;
    // each point adds its r, g and b.
    std::size_t const lut_values = p.lut_points && p.lut_edge > 0 ? p.lut_points->size() * 3 : 0;
    // The estimate allows up to four characters per state byte ("255,") and about ten per LUT
    // value, so the long arrays rarely reallocate.
    out.reserve(4096 + p.parameters.size() * 160 + state_size * 4 + lut_values * 10);

    out += "{\n\t\"plugin_name\":";
    append_string(out, p.plugin_name);
    out += ",\n\t\"plugin_version\":\"";
    append_unsigned(out, p.version.major);
    out += '.';
    append_unsigned(out, p.version.minor);
    out += '.';
    append_unsigned(out, p.version.bugfix);
    out += "\",\n\t\"parameter_count\":";
    // The count written always equals the elements written, so finish's match holds on reading
    // back; an empty list writes 0, which the reader rejects, as it does a state size of 0.
    append_unsigned(out, p.parameters.size());
    out += ",\n\t\"parameters\":[\n";
    for (std::size_t i = 0; i < p.parameters.size(); ++i) {
        auto const& q = p.parameters[i];
        out += "\t{\n\t\t\"param_name\":";
        append_string(out, q.name);
        out += ",\n\t\t\"param_id\":";
        append_unsigned(out, q.id);
        out += ",\n";
        switch (q.type) {
        case param_type::continuous:
            out += "\t\t\"param_type\":\"continuous\",\n\t\t\"param_value\":";
            append_fixed6(out, q.value.f);
            out += '\n';
            break;
        case param_type::integral:
            out += "\t\t\"param_type\":\"integral\",\n\t\t\"param_value\":";
            append_signed(out, q.value.i);
            out += '\n';
            break;
        case param_type::boolean:
            out += "\t\t\"param_type\":\"boolean\",\n\t\t\"param_value\":";
            out += q.value.b ? "true" : "false";
            out += '\n';
            break;
        case param_type::color:
            out += "\t\t\"param_type\":\"color\",\n\t\t\"param_value\":[";
            // A colour is written as [a, r, g, b], and the reader stores the four entries in that
            // order.
            append_fixed6(out, q.value.c.a);
            out += ", ";
            append_fixed6(out, q.value.c.r);
            out += ", ";
            append_fixed6(out, q.value.c.g);
            out += ", ";
            append_fixed6(out, q.value.c.b);
            out += "]\n";
            break;
        default:
            // Other types get a comment line and a null value; the reader accepts the comment
            // through kParseCommentsFlag and keeps such an entry with form other.
            out += "\t\t// NOTE: Not yet supported\n\t\t\"param_type\":\"custom\",\n\t\t\"param_value\":null\n";
            break;
        }
        out += i + 1 < p.parameters.size() ? "\t},\n" : "\t}\n";
    }
    out += "\t],\n\t\"plugin_state_size\":";
    append_unsigned(out, state_size);
    out += ",\n\t\"plugin_state\":[";
    // The bytes are joined by commas without spaces, each taken from the table.
    for (std::size_t i = 0; i < state_size; ++i) {
        uint8_t const b = (*p.state)[i];
        if (i) out += ',';
        out.append(bytes.text[b].data(), bytes.length[b]);
    }
    out += ']';
    if (lut_values) {
        out += ",\n\t\"lut_edge_length\":";
        append_unsigned(out, unsigned(p.lut_edge));
        out += ",\n\t\"lut_points\":[";
        bool first = true;
        for (auto const& e : *p.lut_points) {
            for (float v : {e.r, e.g, e.b}) {
                if (!first) out += ',';
                first = false;
                append_fixed6(out, v);
            }
        }
        out += ']';
    }
    out += "\n}";
    return out;
}

}  // namespace ov1
