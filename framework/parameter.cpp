// Parameters: validation, previous values, events and text conversion.
#include "framework/parameter.h"

#include <cmath>
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>

#include "framework/component.h"
#include "framework/host.h"
#include "framework/view_interface.h"

namespace ov1 {

uid cparameter_v1::ifc_id = uid_from_name_c("cparameter_v1", 13);

namespace {

// Only the four known kinds pass; text conversion refuses any other type value, such as one read
// from stored bytes.
bool is_valid_type(param_type t) {
    return t == param_type::continuous || t == param_type::integral || t == param_type::boolean ||
           t == param_type::color;
}

// A NaN channel fails both comparisons, so a color holding one is refused.
bool channel_ok(float c) { return c >= 0.0f && c <= 1.0f; }

bool color_ok(param_argb const& c) { return channel_ok(c.a) && channel_ok(c.r) && channel_ok(c.g) && channel_ok(c.b); }

// Whether a record's present value lies inside its own range.
bool in_range(param_value const& v) {
    switch (v.type) {
    case param_type::continuous:
        // A NaN value compares false both ways, so it counts as out of range.
        return v.value.f >= v.min.f && v.value.f <= v.max.f;
    case param_type::integral:
        return v.value.i >= v.min.i && v.value.i <= v.max.i;
    case param_type::boolean:
        return true;
    case param_type::color:
        return color_ok(v.value.c);
    default:
        return false;
    }
}

// Only the type and the present value are compared; a change of range or default alone does not
// count as a difference.
bool records_differ(param_value const& x, param_value const& y) {
    return x.type != y.type || !param_values_equal(x.type, x.value, y.value);
}

// NaN passes both comparisons unchanged and is refused later by the range test in change. Boolean
// and color values are not clamped; a color is only checked.
void clamp_value(param_value& v) {
    if (v.type == param_type::continuous) {
        if (v.value.f < v.min.f) v.value.f = v.min.f;
        if (v.value.f > v.max.f) v.value.f = v.max.f;
    } else if (v.type == param_type::integral) {
        if (v.value.i < v.min.i) v.value.i = v.min.i;
        if (v.value.i > v.max.i) v.value.i = v.max.i;
    }
}

// The whole union is zeroed first, so no bytes of an earlier field remain beside the flag; this is
// the same shape normalize_union gives a boolean.
void set_bool(param_union& u, bool b) {
    std::memset(&u, 0, sizeof u);
    u.b = b;
}

// Reads the first byte raw rather than the bool member, so any nonzero byte from stored data, 2
// for instance, reads as true.
bool get_bool(param_union const& u) {
    uint8_t byte;
    std::memcpy(&byte, &u, 1);
    return byte != 0;
}

// Builds a zeroed union and copies back only the part the type uses: the 4 bytes of the float or
// int, the boolean as 0 or 1, or a color whole. An unknown type leaves the union as it came.
void normalize_union(param_type type, param_union& u) {
    param_union clean;
    std::memset(&clean, 0, sizeof clean);
    switch (type) {
    case param_type::continuous:
    case param_type::integral:
        std::memcpy(&clean, &u, 4);
        break;
    case param_type::boolean:
        clean.b = get_bool(u);
        break;
    case param_type::color:
        clean = u;
        break;
    default:
        return;
    }
    u = clean;
}

}  // namespace

// The uid comes from the name, so two parameters with one name share it. The host object is looked
// up once, here; if the component cannot be locked yet or has no host yet, this constructor leaves
// host empty.
cparameter_v1::cparameter_v1(std::weak_ptr<icomponent_v1> component_, std::string name_, param_type type)
    : component(std::move(component_)),
      current(make_empty_param_value()),
      previous(make_empty_param_value()),
      name(std::move(name_)),
      id(uid_from_name(name)),
      value_type(type) {
    if (auto c = component.lock()) host = c->get_host();
    // Only the type is set here; the typed constructors fill value, range and default, then copy
    // current into previous.
    current.type = type;
}

bool cparameter_v1::query_interface(std::string const& n, iobject** out) {
    return answer_interface(this, ifc_id, n, out);
}

std::string cparameter_v1::get_name() const { return name; }
uid cparameter_v1::get_uid() const { return id; }
param_type cparameter_v1::get_type() const { return value_type; }

// exchange returns the old flag, so the event goes out only when the flag really changes.
void cparameter_v1::set_enabled(bool on) {
    if (enabled.exchange(on) == on) return;
    if (auto h = host.lock()) h->notify(make_event(event_param_enabled_changed, id));
}

bool cparameter_v1::get_enabled() const { return enabled; }
param_value cparameter_v1::get_param_value() const {
    std::lock_guard lock(value_mutex);
    return current;
}

param_value cparameter_v1::get_previous_param_value() const {
    std::lock_guard lock(value_mutex);
    return previous;
}

void cparameter_v1::set_param_value(param_value value, bool from_host) { change(value, from_host, nullptr); }

bool cparameter_v1::set_host_value_unless(param_value value, std::function<bool(param_value const&)> const& keep) {
    return change(value, true, &keep);
}

bool cparameter_v1::change(param_value value, bool from_host, std::function<bool(param_value const&)> const* keep) {
    if (value.type != value_type) return false;
    // Records may come from outside bytes: keep only each union's own field,
    // and a boolean's value byte decoded as byte != 0.
    normalize_union(value.type, value.value);
    normalize_union(value.type, value.default_value);
    clamp_value(value);
    // A disabled parameter refuses every set, from the host as well as from inside.
    if (!enabled) return false;
    bool valid = false;
    switch (value.type) {
    case param_type::continuous:
        valid = value.min.f <= value.value.f && value.value.f <= value.max.f;
        break;
    case param_type::integral:
        valid = value.min.i <= value.value.i && value.value.i <= value.max.i;
        break;
    case param_type::boolean:
        valid = true;
        break;
    case param_type::color:
        valid = color_ok(value.value.c);
        break;
    default:
        break;
    }
    if (!valid) return false;
    auto const h = host.lock();
    // A host object that offers the early notice (valid while h is held);
    // one without it hears of a change from inside only by its event.
    ihost_param_notice_v1* notice = nullptr;
    // Only a change from inside asks for the notice; a change from the host goes without it.
    if (!from_host && h) {
        iobject* found = nullptr;
        if (h->query_interface("ihost_param_notice_v1", &found) && found)
            notice = static_cast<ihost_param_notice_v1*>(found);
    }
    bool changed;
    {
        std::lock_guard lock(value_mutex);
        // keep sees the new record under the lock, so its verdict and the write form one step.
        // When it answers true, nothing changes and no event is sent.
        if (keep && (*keep)(value)) return false;
        // A change from inside is known to the host object before anyone
        // can read the new value: a render pushing the host's values then
        // finds the edit it would otherwise overwrite.
        if (notice) notice->before_param_change(id, current);
        // previous is replaced on every accepted set, even one to the same value, so setting a
        // value twice leaves is_dirty false.
        previous = current;
        current = value;
        // A change only ever clears is_reset; reset_to_default sets it after its own change.
        if (!param_values_equal(current.type, current.value, current.default_value)) is_reset = false;
        changed = records_differ(current, previous);
    }
    // Sent after the lock is released, and for every accepted set, whether or not the value
    // changed; the view is updated only when it did.
    if (h) h->notify(make_event(from_host ? event_param_changed_by_host : event_param_changed, id));
    if (changed) {
        if (auto c = component.lock()) {
            // shared_from_this needs this parameter to be owned by a shared_ptr.
            if (auto v = c->get_view()) v->set_control_from_parameter(shared_from_this(), from_host);
        }
    }
    return true;
}

bool cparameter_v1::is_dirty() const {
    std::lock_guard lock(value_mutex);
    return records_differ(current, previous);
}

// Copies the stored default into the present record and sets it as a change from inside, so the
// host object hears event_param_changed.
void cparameter_v1::reset_to_default() {
    param_value v = get_param_value();
    v.value = v.default_value;
    set_param_value(v, false);
    std::lock_guard lock(value_mutex);
    is_reset = true;
}

bool cparameter_v1::get_is_reset() const {
    std::lock_guard lock(value_mutex);
    return is_reset;
}

bool cparameter_v1::get_is_default() const {
    param_value const v = get_param_value();
    return param_values_equal(v.type, v.value, v.default_value);
}

// Fails and leaves text as it was for a record of another type or outside its range. The classic
// locale gives a '.' decimal point whatever the user's locale. A continuous 0.123456 at precision
// 3 gives "0.123". A color is '#' followed by two hex digits each for a, r, g and b, truncated
// from c * 255, so 0.5 gives "7f" and 1 gives "ff".
bool cparameter_v1::get_string_from_value(param_value value, std::string& text, int precision) const {
    if (value.type != value_type || !is_valid_type(value.type) || !in_range(value)) return false;
    std::ostringstream out;
    out.imbue(std::locale::classic());
    switch (value.type) {
    case param_type::continuous: {
        float f = value.value.f;
        if (f < value.min.f) f = value.min.f;
        if (f > value.max.f) f = value.max.f;
        out << std::setprecision(precision) << f;
        break;
    }
    case param_type::integral: {
        int i = value.value.i;
        if (i < value.min.i) i = value.min.i;
        if (i > value.max.i) i = value.max.i;
        out << i;
        break;
    }
    case param_type::boolean:
        out << (get_bool(value.value) ? "true" : "false");
        break;
    case param_type::color: {
        auto hex = [&](float c) {
            out << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(c * 255.0f);
        };
        out << '#';
        hex(value.value.c.a);
        hex(value.value.c.r);
        hex(value.value.c.g);
        hex(value.value.c.b);
        break;
    }
    default:
        break;
    }
    // A stream failure reports "invalid" and returns false.
    if (!out) {
        text = "invalid";
        return false;
    }
    text = out.str();
    return true;
}

// The record supplies type and range and must already be valid; only its value field is rewritten.
// Numbers are read in the classic locale and trailing text is ignored, so "12px" gives 12. The
// result is clamped, so "2.5" with max 1 gives 1.
bool cparameter_v1::get_value_from_string(std::string text, param_value& value) const {
    if (value.type != value_type || !is_valid_type(value.type) || !in_range(value)) return false;
    switch (value.type) {
    case param_type::continuous: {
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        float f = 0;
        in >> f;
        if (in.fail() || in.bad()) return false;
        value.value.f = f;
        clamp_value(value);
        return true;
    }
    case param_type::integral: {
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        int i = 0;
        in >> i;
        if (in.fail() || in.bad()) return false;
        value.value.i = i;
        clamp_value(value);
        return true;
    }
    case param_type::boolean: {
        std::istringstream in(text);
        std::string word;
        in >> word;
        // Only the first word counts, and only the exact lower-case words.
        if (word == "true") set_bool(value.value, true);
        else if (word == "false") set_bool(value.value, false);
        else return false;
        return true;
    }
    case param_type::color: {
        std::string digits;
        // Every hex digit anywhere in the text is kept and the rest is dropped. "#80ff0000" reads
        // as a = 128/255, r = 1, g = 0, b = 0. With six digits, "#ff0000" is 0x00ff0000, so alpha
        // is 0. More than eight digits overflow 32 bits and the read fails, and no digits at all
        // fail as well.
        for (char c : text)
            if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
        std::istringstream in(digits);
        uint32_t n = 0;
        in >> std::hex >> n;
        if (in.fail() || in.bad()) return false;
        value.value.c.a = static_cast<float>(n >> 24) / 255.0f;
        value.value.c.r = static_cast<float>((n >> 16) & 255u) / 255.0f;
        value.value.c.g = static_cast<float>((n >> 8) & 255u) / 255.0f;
        value.value.c.b = static_cast<float>(n & 255u) / 255.0f;
        return true;
    }
    default:
        return false;
    }
}

uint32_t cparameter_v1::get_flags() const { return 0; }

// Typed parameters -------------------------------------------------------

cparameter_continuous_v1::cparameter_continuous_v1(std::weak_ptr<icomponent_v1> component_, std::string name_,
                                                   float min, float max, float default_value)
    : cparameter_v1(std::move(component_), std::move(name_), param_type::continuous) {
    current.value.f = default_value;
    current.default_value.f = default_value;
    current.min.f = min;
    current.max.f = max;
    // Copying current into previous makes a new parameter start out not dirty.
    clamp_value(current);
    previous = current;
}

float cparameter_continuous_v1::get_value() const { return get_param_value().value.f; }

void cparameter_continuous_v1::set_value(float v, bool from_host) {
    param_value p = get_param_value();
    p.value.f = v;
    cparameter_v1::set_param_value(p, from_host);
}

// With min -1, max 1 and value 0, this gives 0.5.
float cparameter_continuous_v1::get_value_normalized() const {
    param_value const p = get_param_value();
    return (p.value.f - p.min.f) / (p.max.f - p.min.f);
}

// n is not limited to 0..1; set_value clamps through change, so 1.5 on a 0..10 range gives 15 and
// then 10.
void cparameter_continuous_v1::set_value_normalized(float n, bool from_host) {
    param_value const p = get_param_value();
    set_value((p.max.f - p.min.f) * n + p.min.f, from_host);
}

cparameter_integral_v1::cparameter_integral_v1(std::weak_ptr<icomponent_v1> component_, std::string name_, int min,
                                               int max, int default_value)
    : cparameter_v1(std::move(component_), std::move(name_), param_type::integral) {
    current.value.i = default_value;
    current.default_value.i = default_value;
    current.min.i = min;
    current.max.i = max;
    clamp_value(current);
    previous = current;
}

int cparameter_integral_v1::get_value() const { return get_param_value().value.i; }

void cparameter_integral_v1::set_value(int v, bool from_host) {
    param_value p = get_param_value();
    p.value.i = v;
    cparameter_v1::set_param_value(p, from_host);
}

// The differences are taken in 64 bits: a range from INT_MIN to INT_MAX
// does not fit a 32-bit int.
float cparameter_integral_v1::get_value_normalized() const {
    param_value const p = get_param_value();
    // Over INT_MIN..INT_MAX, value 0 gives 2147483648 / 4294967295, about 0.5.
    int64_t const num = int64_t{p.value.i} - p.min.i;
    int64_t const den = int64_t{p.max.i} - p.min.i;
    return static_cast<float>(num) / static_cast<float>(den);
}

void cparameter_integral_v1::set_value_normalized(float n, bool from_host) {
    param_value const p = get_param_value();
    // span and v are floats, which hold integers exactly only up to 2^24 in size, so on wider
    // ranges the result can miss the exact integer.
    float const span = static_cast<float>(int64_t{p.max.i} - p.min.i);
    float const v = span * n + static_cast<float>(p.min.i);
    // Truncate toward zero, saturating where the float leaves the int range
    // (the setter clamps into the parameter's range afterwards); NaN keeps
    // the minimum.
    int result;
    // v == v is false only for NaN. 2147483648.0f is 2^31, one past INT32_MAX, which a float
    // cannot hold exactly. Casting a float at or beyond either bound to int would be undefined.
    if (!(v == v)) result = p.min.i;
    else if (v >= 2147483648.0f) result = INT32_MAX;
    else if (v <= -2147483648.0f) result = INT32_MIN;
    else result = static_cast<int>(v);
    set_value(result, from_host);
}

cparameter_boolean_v1::cparameter_boolean_v1(std::weak_ptr<icomponent_v1> component_, std::string name_,
                                             bool default_value)
    : cparameter_v1(std::move(component_), std::move(name_), param_type::boolean) {
    set_bool(current.value, default_value);
    set_bool(current.default_value, default_value);
    previous = current;
}

bool cparameter_boolean_v1::get_value() const { return get_bool(get_param_value().value); }

void cparameter_boolean_v1::set_value(bool v, bool from_host) {
    param_value p = get_param_value();
    set_bool(p.value, v);
    cparameter_v1::set_param_value(p, from_host);
}

float cparameter_boolean_v1::get_value_normalized() const { return get_value() ? 1.0f : 0.0f; }

// The threshold is strictly above 0.5, so 0.5 itself sets false.
void cparameter_boolean_v1::set_value_normalized(float n, bool from_host) { set_value(n > 0.5f, from_host); }

cparameter_color_v1::cparameter_color_v1(std::weak_ptr<icomponent_v1> component_, std::string name_,
                                         param_argb default_value)
    : cparameter_v1(std::move(component_), std::move(name_), param_type::color) {
    // The color default is not checked here; color_ok is applied only when a value is set through
    // change.
    current.value.c = default_value;
    current.default_value.c = default_value;
    previous = current;
}

param_argb cparameter_color_v1::get_value() const { return get_param_value().value.c; }

void cparameter_color_v1::set_value(param_argb v, bool from_host) {
    param_value p = get_param_value();
    p.value.c = v;
    cparameter_v1::set_param_value(p, from_host);
}

}  // namespace ov1
