// Parameters: kinds and their predefined properties, values with keyframes
// (linear between keys for numbers, stepped for booleans, choices and text,
// held flat outside the keyed range), and the parameter suite with its
// variadic value functions.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "tools/ofxhost/internal/objects.h"

namespace sorvane::ofxhost::detail {

// ---- kinds ----------------------------------------------------------------------

std::optional<param_kind> kind_from_type(std::string_view type) noexcept {
  // Maps OFX type strings to kinds by linear search. Any type not listed yields nullopt, which
  // paramDefine splits into unsupported and unknown.
  static constexpr std::pair<std::string_view, param_kind> table[] = {
      {kOfxParamTypeDouble, param_kind::dbl},         {kOfxParamTypeInteger, param_kind::integer},
      {kOfxParamTypeBoolean, param_kind::boolean},    {kOfxParamTypeChoice, param_kind::choice},
      {kOfxParamTypeRGBA, param_kind::rgba},          {kOfxParamTypeRGB, param_kind::rgb},
      {kOfxParamTypeDouble2D, param_kind::double2d},  {kOfxParamTypeDouble3D, param_kind::double3d},
      {kOfxParamTypeInteger2D, param_kind::integer2d}, {kOfxParamTypeInteger3D, param_kind::integer3d},
      {kOfxParamTypeString, param_kind::string},      {kOfxParamTypeCustom, param_kind::custom},
      {kOfxParamTypePushButton, param_kind::push_button}, {kOfxParamTypeGroup, param_kind::group},
      {kOfxParamTypePage, param_kind::page},
  };
  for (const auto& [name, kind] : table)
    if (name == type) return kind;
  return std::nullopt;
}

// Number of value components: 1 for scalars and text, 2 and 3 for the 2D and 3D kinds (RGB is 3),
// 4 for RGBA. Push buttons, groups and pages hold no value and give 0, which valued_instance
// refuses.
int value_dimension(param_kind kind) noexcept {
  switch (kind) {
    case param_kind::dbl:
    case param_kind::integer:
    case param_kind::boolean:
    case param_kind::choice:
    case param_kind::string:
    case param_kind::custom: return 1;
    case param_kind::double2d:
    case param_kind::integer2d: return 2;
    case param_kind::rgb:
    case param_kind::double3d:
    case param_kind::integer3d: return 3;
    case param_kind::rgba: return 4;
    case param_kind::push_button:
    case param_kind::group:
    case param_kind::page: return 0;
  }
  // Reached only for a value outside the enumerators, which is treated as valueless.
  return 0;
}

// Text kinds carry their value in key_value::text rather than numbers.
bool is_text(param_kind kind) noexcept { return kind == param_kind::string || kind == param_kind::custom; }

// Whole kinds are still stored as doubles. value_at rounds them after interpolating, and write_out
// converts them to int.
bool is_whole(param_kind kind) noexcept {
  return kind == param_kind::integer || kind == param_kind::boolean || kind == param_kind::choice ||
         kind == param_kind::integer2d || kind == param_kind::integer3d;
}

bool is_floating(param_kind kind) noexcept {
  return kind == param_kind::dbl || kind == param_kind::rgba || kind == param_kind::rgb ||
         kind == param_kind::double2d || kind == param_kind::double3d;
}

// Every floating kind and the integer kinds interpolate. Boolean, choice and text kinds step
// instead.
bool interpolates(param_kind kind) noexcept {
  return is_floating(kind) || kind == param_kind::integer || kind == param_kind::integer2d ||
         kind == param_kind::integer3d;
}

// Colours, booleans and choices get no min or max properties, so normalise does not clamp them.
bool has_limits(param_kind kind) noexcept {
  return kind == param_kind::dbl || kind == param_kind::double2d || kind == param_kind::double3d ||
         kind == param_kind::integer || kind == param_kind::integer2d || kind == param_kind::integer3d;
}

// The common properties are defined for every kind. Valueless kinds stop after those, so they get
// no default, limits or animation properties.
void define_param_props(property_set& props, std::string_view name, std::string_view type, param_kind kind) {
  const prop_flags ro{.fixed = true, .read_only = true};
  const prop_flags one{.fixed = true};
  props.define(kOfxPropType, std::vector<std::string>{kOfxTypeParameter}, ro);
  props.define(kOfxPropName, std::vector<std::string>{std::string(name)}, ro);
  props.define(kOfxParamPropType, std::vector<std::string>{std::string(type)}, ro);
  props.define(kOfxPropLabel, std::vector<std::string>{std::string(name)}, one);
  props.define(kOfxParamPropScriptName, std::vector<std::string>{std::string(name)}, one);
  props.define(kOfxParamPropHint, std::vector<std::string>{""}, one);
  props.define(kOfxParamPropParent, std::vector<std::string>{""}, one);
  props.define(kOfxParamPropSecret, std::vector<int>{0}, one);
  props.define(kOfxParamPropEnabled, std::vector<int>{1}, one);
  props.define(kOfxParamPropEvaluateOnChange, std::vector<int>{1}, one);
  props.define(kOfxParamPropPersistant, std::vector<int>{1}, one);
  props.define(kOfxParamPropCanUndo, std::vector<int>{1}, one);
  const int dims = value_dimension(kind);
  if (dims == 0) return;
  // Animates is 1 only for kinds that interpolate. IsAnimating starts at 0 and is read-only.
  props.define(kOfxParamPropAnimates, std::vector<int>{interpolates(kind) ? 1 : 0}, one);
  props.define(kOfxParamPropIsAnimating, std::vector<int>{0}, ro);
  const prop_flags fixed{.fixed = true};
  if (is_text(kind)) {
    props.define(kOfxParamPropDefault, std::vector<std::string>{""}, fixed);
  } else if (is_floating(kind)) {
    // One default entry per component, all zero. Limits of plus and minus DBL_MAX leave a value
    // unclamped until the plug-in narrows them.
    props.define(kOfxParamPropDefault, std::vector<double>(dims, 0.0), fixed);
    if (has_limits(kind)) {
      props.define(kOfxParamPropMin, std::vector<double>(dims, -DBL_MAX), fixed);
      props.define(kOfxParamPropMax, std::vector<double>(dims, DBL_MAX), fixed);
      props.define(kOfxParamPropDisplayMin, std::vector<double>(dims, -DBL_MAX), fixed);
      props.define(kOfxParamPropDisplayMax, std::vector<double>(dims, DBL_MAX), fixed);
      props.define(kOfxParamPropDoubleType, std::vector<std::string>{kOfxParamDoubleTypePlain}, one);
    }
  } else {
    props.define(kOfxParamPropDefault, std::vector<int>(dims, 0), fixed);
    if (has_limits(kind)) {
      // Integer limits start at INT_MIN and INT_MAX, so an integer is unclamped until the plug-in
      // narrows them.
      props.define(kOfxParamPropMin, std::vector<int>(dims, INT_MIN), fixed);
      props.define(kOfxParamPropMax, std::vector<int>(dims, INT_MAX), fixed);
      props.define(kOfxParamPropDisplayMin, std::vector<int>(dims, INT_MIN), fixed);
      props.define(kOfxParamPropDisplayMax, std::vector<int>(dims, INT_MAX), fixed);
    }
    // Choice options start empty and not fixed, so the plug-in adds as many as it needs. Until it
    // does, normalise accepts any index.
    if (kind == param_kind::choice) props.define(kOfxParamPropChoiceOption, std::vector<std::string>{});
  }
}

// Builds the value from the Default property. Text is never left null, and components beyond the
// property's size are not copied.
key_value default_value(const param_object& p) {
  key_value v;
  v.text = std::make_shared<const std::string>();
  const int dims = value_dimension(p.kind);
  if (is_text(p.kind)) {
    if (auto s = p.props.get_string(kOfxParamPropDefault)) v.text = std::make_shared<const std::string>(*s);
  } else if (is_floating(p.kind)) {
    const auto d = p.props.doubles(kOfxParamPropDefault);
    for (int i = 0; i < dims && i < static_cast<int>(d.size()); ++i) v.numbers[i] = d[i];
  } else {
    const auto d = p.props.ints(kOfxParamPropDefault);
    for (int i = 0; i < dims && i < static_cast<int>(d.size()); ++i) v.numbers[i] = d[i];
  }
  // The result of normalise is ignored here, so a default clamps to the limits but an out-of-range
  // choice default is kept.
  p.normalise(v);
  return v;
}

// ---- values ---------------------------------------------------------------------

param_object* param_object::from(OfxParamHandle handle) noexcept {
  auto* p = reinterpret_cast<param_object*>(handle);
  return p && p->magic == live_magic ? p : nullptr;
}

// True only for a parameter whose set belongs to an effect instance. Descriptor parameters are
// refused by every value function.
bool param_object::is_instance() const noexcept {
  return owner && owner->effect && owner->effect->kind == effect_object::role::instance;
}

// For keys 0→10 and 10→20 at time 2.5: f is 0.25, giving 12.5, and an integer kind rounds that to
// 13. Before the first key the first value holds; after the last key the last value holds.
key_value param_object::value_at(double time) const {
  if (keys.empty()) return value;
  auto hi = keys.lower_bound(time);
  if (hi != keys.end() && hi->first == time) return hi->second;
  // A time before the first key holds the first key's value.
  if (hi == keys.begin()) return hi->second;
  if (hi == keys.end()) return std::prev(hi)->second;
  auto lo = std::prev(hi);
  // Stepped kinds keep the earlier key's value until the next key time.
  if (!interpolates(kind)) return lo->second;
  const double f = (time - lo->first) / (hi->first - lo->first);
  key_value out = lo->second;
  for (int i = 0; i < value_dimension(kind); ++i) {
    out.numbers[i] = lo->second.numbers[i] + (hi->second.numbers[i] - lo->second.numbers[i]) * f;
    if (is_whole(kind)) out.numbers[i] = std::round(out.numbers[i]);
  }
  return out;
}

// Returns false only for a choice index outside its options when options exist; otherwise it
// clamps and returns true. A boolean is forced to 0 or 1. With three options, an index of 3 is
// refused.
bool param_object::normalise(key_value& v) const {
  const int dims = value_dimension(kind);
  if (!v.text) v.text = std::make_shared<const std::string>();
  if (kind == param_kind::boolean) v.numbers[0] = v.numbers[0] != 0.0 ? 1.0 : 0.0;
  if (kind == param_kind::choice) {
    const int options = props.dimension(kOfxParamPropChoiceOption);
    if (options > 0 && (v.numbers[0] < 0 || v.numbers[0] >= options)) return false;
  }
  if (has_limits(kind)) {
    const bool floating = is_floating(kind);
    // Limits are read as doubles or as ints depending on the kind; a missing component leaves that
    // side unclamped.
    const auto lo = floating ? props.doubles(kOfxParamPropMin) : std::vector<double>{};
    const auto hi = floating ? props.doubles(kOfxParamPropMax) : std::vector<double>{};
    const auto ilo = floating ? std::vector<int>{} : props.ints(kOfxParamPropMin);
    const auto ihi = floating ? std::vector<int>{} : props.ints(kOfxParamPropMax);
    for (int i = 0; i < dims; ++i) {
      double& x = v.numbers[i];
      if (floating) {
        // For example, with min 0 and max 1, a value of 1.5 becomes 1 and -2 becomes 0.
        if (i < static_cast<int>(lo.size()) && x < lo[i]) x = lo[i];
        if (i < static_cast<int>(hi.size()) && x > hi[i]) x = hi[i];
      } else {
        if (i < static_cast<int>(ilo.size()) && x < ilo[i]) x = ilo[i];
        if (i < static_cast<int>(ihi.size()) && x > ihi[i]) x = ihi[i];
      }
    }
  }
  return true;
}

param_set_object* param_set_object::from(OfxParamSetHandle handle) noexcept {
  auto* s = reinterpret_cast<param_set_object*>(handle);
  return s && s->magic == live_magic ? s : nullptr;
}

// Linear search by name under the set's lock; null when absent.
param_object* param_set_object::find(std::string_view name) const {
  std::lock_guard lock(mutex);
  for (const auto& p : params)
    if (p->name == name) return p.get();
  return nullptr;
}

namespace {

// The value paramGetValue sees: the keyed curve at the instance's current
// time, or the plain value when there are no keys. `p.mutex` held.
key_value current_value(const param_object& p) {
  // p.owner->effect is non-null here, because the callers only reach this function for parameters
  // accepted by valued_instance through is_instance.
  if (p.keys.empty()) return p.value;
  return p.value_at(p.owner->effect->time.load());
}

// Takes one out-pointer per component from ap, checking them all for null before writing any, so a
// bad call writes nothing.
OfxStatus write_out(const param_object& p, const key_value& v, va_list ap) {
  const int dims = value_dimension(p.kind);
  if (is_text(p.kind)) {
    char** out = va_arg(ap, char**);
    if (!out) return kOfxStatErrValue;
    *out = keep_for_caller(v.text, true);
    return kOfxStatOK;
  }
  if (is_floating(p.kind)) {
    double* outs[4] = {};
    for (int i = 0; i < dims; ++i)
      if (!(outs[i] = va_arg(ap, double*))) return kOfxStatErrValue;
    for (int i = 0; i < dims; ++i) *outs[i] = v.numbers[i];
    return kOfxStatOK;
  }
  int* outs[4] = {};
  for (int i = 0; i < dims; ++i)
    if (!(outs[i] = va_arg(ap, int*))) return kOfxStatErrValue;
  // Integer kinds are truncated to int; value_at and normalise have already made them whole.
  for (int i = 0; i < dims; ++i) *outs[i] = static_cast<int>(v.numbers[i]);
  return kOfxStatOK;
}

// Reads one variadic argument per component: double for floating kinds, int for integer, boolean
// and choice kinds. A text value is copied into a new string.
OfxStatus read_in(const param_object& p, key_value& v, va_list ap) {
  const int dims = value_dimension(p.kind);
  if (is_text(p.kind)) {
    const char* s = va_arg(ap, const char*);
    if (!s) return kOfxStatErrValue;
    v.text = std::make_shared<const std::string>(s);
    return kOfxStatOK;
  }
  for (int i = 0; i < dims; ++i)
    v.numbers[i] = is_floating(p.kind) ? va_arg(ap, double) : static_cast<double>(va_arg(ap, int));
  return kOfxStatOK;
}

// A parameter instance with a value, or the status that refuses it.
OfxStatus valued_instance(OfxParamHandle h, param_object*& p) {
  // p is set even when the status refuses it, so callers must check the status before using p.
  p = param_object::from(h);
  if (!p || !p->is_instance()) return kOfxStatErrBadHandle;
  if (value_dimension(p->kind) == 0) return kOfxStatErrUnsupported;
  return kOfxStatOK;
}

OfxStatus get_value(OfxParamHandle h, std::optional<double> time, va_list ap) {
  return guarded([&] {
    param_object* p;
    if (OfxStatus st = valued_instance(h, p)) return st;
    // A NaN or infinite time is refused before any lookup.
    if (time && !std::isfinite(*time)) return kOfxStatErrValue;
    key_value v;
    {
      std::lock_guard lock(p->mutex);
      // The value is copied under the lock; the caller's pointers are written afterwards, outside
      // it.
      v = time ? p->value_at(*time) : current_value(*p);
    }
    return write_out(*p, v, ap);
  });
}

OfxStatus set_value(OfxParamHandle h, std::optional<double> time, va_list ap) {
  return guarded([&] {
    param_object* p;
    if (OfxStatus st = valued_instance(h, p)) return st;
    // A NaN key would break the ordering of the key map.
    if (time && !std::isfinite(*time)) return kOfxStatErrValue;
    key_value v;
    // Arguments are read and normalised before locking. A refused choice index changes nothing.
    if (OfxStatus st = read_in(*p, v, ap)) return st;
    if (!p->normalise(v)) return kOfxStatErrValue;
    {
      std::lock_guard lock(p->mutex);
      // With a time, the value adds or replaces a key. Without one, it sets the plain value, which
      // current_value ignores while any keys exist.
      if (time)
        p->keys[*time] = v;
      else
        p->value = v;
    }
    // Notified after the lock is released.
    note_plugin_write(*p, time, v);
    return kOfxStatOK;
  });
}

// Slope of the linear segment containing t. For keys 0→0 and 10→20 it is 2. It is 0 with fewer
// than two keys, before the first key, and at or after the last key.
double slope_at(const param_object& p, double t, int i) {
  if (p.keys.size() < 2) return 0.0;
  auto hi = p.keys.upper_bound(t);
  if (hi == p.keys.begin() || hi == p.keys.end()) return 0.0;
  auto lo = std::prev(hi);
  return (hi->second.numbers[i] - lo->second.numbers[i]) / (hi->first - lo->first);
}

// Exact for the piecewise-linear curve: trapezoids between key times.
double integral(const param_object& p, double t1, double t2, int i) {
  // A reversed range gives the negated integral.
  if (t2 < t1) return -integral(p, t2, t1, i);
  std::vector<double> cuts{t1};
  // Cuts at every key strictly between t1 and t2. For t1 = 0 and t2 = 10 with a key at 5, the cuts
  // are 0, 5 and 10.
  for (auto it = p.keys.upper_bound(t1); it != p.keys.end() && it->first < t2; ++it) cuts.push_back(it->first);
  cuts.push_back(t2);
  double sum = 0.0;
  for (std::size_t k = 1; k < cuts.size(); ++k)
    sum += (cuts[k] - cuts[k - 1]) * (p.value_at(cuts[k - 1]).numbers[i] + p.value_at(cuts[k]).numbers[i]) * 0.5;
  return sum;
}

// ---- the suite ------------------------------------------------------------------

// What a host more limited than this one answers to a definition (see
// host_options); 0 when it makes the parameter.
OfxStatus refused_by_limited_host(param_set_object& ps, std::string_view type, std::string_view name) {
  // Without an effect and plug-in there are no limiting options, and the definition goes ahead.
  if (!ps.effect || !ps.effect->plugin) return kOfxStatOK;
  const host_options& o = ps.effect->host().options;
  // Once a missing type has been met, every later definition in this set is refused with
  // kOfxStatErrUnsupported.
  if (ps.defining_stopped.load()) return kOfxStatErrUnsupported;
  if (std::find(o.missing_param_types.begin(), o.missing_param_types.end(), type) != o.missing_param_types.end()) {
    ps.defining_stopped.store(true);
    return kOfxStatErrUnsupported;
  }
  // A refused name gives kOfxStatFailed for that parameter only; later definitions still proceed.
  if (std::find(o.refused_params.begin(), o.refused_params.end(), name) != o.refused_params.end())
    return kOfxStatFailed;
  return kOfxStatOK;
}

OfxStatus paramDefine(OfxParamSetHandle set, const char* type, const char* name, OfxPropertySetHandle* props) {
  SORVANE_OFXHOST_FAULT(paramDefine);
  return guarded([&] {
    auto* ps = param_set_object::from(set);
    if (!ps) return kOfxStatErrBadHandle;
    if (!type || !name) return kOfxStatErrValue;
    // Parameters can only be defined on descriptors, not instances.
    if (ps->effect && ps->effect->kind == effect_object::role::instance) return kOfxStatErrUnsupported;
    const auto kind = kind_from_type(type);
    if (!kind) {
      const std::string_view t = type;
      // Known OFX types this host does not model give kOfxStatErrUnsupported; any other string
      // gives kOfxStatErrUnknown.
      return t == kOfxParamTypeParametric || t == kOfxParamTypeStrChoice || t == kOfxParamTypeBytes
                 ? kOfxStatErrUnsupported
                 : kOfxStatErrUnknown;
    }
    if (const OfxStatus refused = refused_by_limited_host(*ps, type, name)) {
      std::lock_guard lock(ps->mutex);
      // Refused names are kept in the set's refused list.
      ps->refused.emplace_back(name);
      return refused;
    }
    // A duplicate name gives kOfxStatErrExists before anything is created.
    if (ps->find(name)) return kOfxStatErrExists;
    auto p = std::make_unique<param_object>();
    p->owner = ps;
    p->name = name;
    p->type = type;
    p->kind = *kind;
    define_param_props(p->props, p->name, p->type, p->kind);
    // The property handle points into the heap object owned by p, so it stays valid after the move
    // into the list.
    if (props) *props = p->props.handle();
    std::lock_guard lock(ps->mutex);
    ps->params.push_back(std::move(p));
    return kOfxStatOK;
  });
}

OfxStatus paramGetHandle(OfxParamSetHandle set, const char* name, OfxParamHandle* param,
                         OfxPropertySetHandle* props) {
  SORVANE_OFXHOST_FAULT(paramGetHandle);
  return guarded([&] {
    auto* ps = param_set_object::from(set);
    if (!ps) return kOfxStatErrBadHandle;
    if (!name || !param) return kOfxStatErrValue;
    auto* p = ps->find(name);
    if (!p) return kOfxStatErrUnknown;
    *param = p->handle();
    if (props) *props = p->props.handle();
    return kOfxStatOK;
  });
}

OfxStatus paramSetGetPropertySet(OfxParamSetHandle set, OfxPropertySetHandle* props) {
  SORVANE_OFXHOST_FAULT(paramSetGetPropertySet);
  auto* ps = param_set_object::from(set);
  if (!ps) return kOfxStatErrBadHandle;
  if (!props) return kOfxStatErrValue;
  *props = ps->props.handle();
  return kOfxStatOK;
}

OfxStatus paramGetPropertySet(OfxParamHandle param, OfxPropertySetHandle* props) {
  SORVANE_OFXHOST_FAULT(paramGetPropertySet);
  auto* p = param_object::from(param);
  if (!p) return kOfxStatErrBadHandle;
  if (!props) return kOfxStatErrValue;
  *props = p->props.handle();
  return kOfxStatOK;
}

OfxStatus paramGetValue(OfxParamHandle param, ...) {
  SORVANE_OFXHOST_FAULT(paramGetValue);
  va_list ap;
  va_start(ap, param);
  // No time means the value at the instance's current time.
  const OfxStatus st = get_value(param, std::nullopt, ap);
  va_end(ap);
  return st;
}

OfxStatus paramGetValueAtTime(OfxParamHandle param, OfxTime time, ...) {
  SORVANE_OFXHOST_FAULT(paramGetValueAtTime);
  va_list ap;
  va_start(ap, time);
  const OfxStatus st = get_value(param, time, ap);
  va_end(ap);
  return st;
}

OfxStatus paramGetDerivative(OfxParamHandle param, OfxTime time, ...) {
  SORVANE_OFXHOST_FAULT(paramGetDerivative);
  va_list ap;
  va_start(ap, time);
  const OfxStatus st = guarded([&] {
    param_object* p;
    if (OfxStatus s = valued_instance(param, p)) return s;
    // Derivatives exist only for floating kinds; integer and other kinds get
    // kOfxStatErrUnsupported.
    if (!is_floating(p->kind)) return kOfxStatErrUnsupported;
    if (!std::isfinite(time)) return kOfxStatErrValue;
    key_value v;
    {
      std::lock_guard lock(p->mutex);
      // One slope per component, read from the key curve under the lock.
      for (int i = 0; i < value_dimension(p->kind); ++i) v.numbers[i] = slope_at(*p, time, i);
    }
    return write_out(*p, v, ap);
  });
  va_end(ap);
  return st;
}

OfxStatus paramGetIntegral(OfxParamHandle param, OfxTime time1, OfxTime time2, ...) {
  SORVANE_OFXHOST_FAULT(paramGetIntegral);
  va_list ap;
  va_start(ap, time2);
  const OfxStatus st = guarded([&] {
    param_object* p;
    if (OfxStatus s = valued_instance(param, p)) return s;
    if (!is_floating(p->kind)) return kOfxStatErrUnsupported;
    if (!std::isfinite(time1) || !std::isfinite(time2)) return kOfxStatErrValue;
    key_value v;
    {
      std::lock_guard lock(p->mutex);
      for (int i = 0; i < value_dimension(p->kind); ++i)
        v.numbers[i] = p->keys.empty() ? p->value.numbers[i] * (time2 - time1) : integral(*p, time1, time2, i);
    }
    return write_out(*p, v, ap);
  });
  va_end(ap);
  return st;
}

OfxStatus paramSetValue(OfxParamHandle param, ...) {
  SORVANE_OFXHOST_FAULT(paramSetValue);
  va_list ap;
  va_start(ap, param);
  const OfxStatus st = set_value(param, std::nullopt, ap);
  va_end(ap);
  return st;
}

OfxStatus paramSetValueAtTime(OfxParamHandle param, OfxTime time, ...) {
  SORVANE_OFXHOST_FAULT(paramSetValueAtTime);
  va_list ap;
  va_start(ap, time);
  const OfxStatus st = set_value(param, time, ap);
  va_end(ap);
  return st;
}

OfxStatus paramGetNumKeys(OfxParamHandle param, unsigned int* count) {
  SORVANE_OFXHOST_FAULT(paramGetNumKeys);
  param_object* p;
  if (OfxStatus st = valued_instance(param, p)) return st;
  if (!count) return kOfxStatErrValue;
  std::lock_guard lock(p->mutex);
  *count = static_cast<unsigned>(p->keys.size());
  return kOfxStatOK;
}

OfxStatus paramGetKeyTime(OfxParamHandle param, unsigned int nth, OfxTime* time) {
  SORVANE_OFXHOST_FAULT(paramGetKeyTime);
  param_object* p;
  if (OfxStatus st = valued_instance(param, p)) return st;
  if (!time) return kOfxStatErrValue;
  std::lock_guard lock(p->mutex);
  // nth counts from 0 in time order.
  if (nth >= p->keys.size()) return kOfxStatErrBadIndex;
  *time = std::next(p->keys.begin(), nth)->first;
  return kOfxStatOK;
}

OfxStatus paramGetKeyIndex(OfxParamHandle param, OfxTime time, int direction, int* index) {
  SORVANE_OFXHOST_FAULT(paramGetKeyIndex);
  param_object* p;
  if (OfxStatus st = valued_instance(param, p)) return st;
  if (!index || std::isnan(time)) return kOfxStatErrValue;
  std::lock_guard lock(p->mutex);
  std::map<double, key_value>::const_iterator it;
  // Direction 0 finds an exact key, above 0 the first key after time, below 0 the last key before
  // it. With keys at 1, 3 and 5 and time 3, these give index 1, 2 and 0.
  if (direction == 0) {
    it = p->keys.find(time);
  } else if (direction > 0) {
    it = p->keys.upper_bound(time);
  } else {
    it = p->keys.lower_bound(time);
    it = it == p->keys.begin() ? p->keys.end() : std::prev(it);
  }
  // No key in that direction gives kOfxStatFailed.
  if (it == p->keys.end()) return kOfxStatFailed;
  *index = static_cast<int>(std::distance(p->keys.cbegin(), it));
  return kOfxStatOK;
}

OfxStatus paramDeleteKey(OfxParamHandle param, OfxTime time) {
  SORVANE_OFXHOST_FAULT(paramDeleteKey);
  param_object* p;
  if (OfxStatus st = valued_instance(param, p)) return st;
  {
    std::lock_guard lock(p->mutex);
    auto it = p->keys.find(time);
    // A time with no key gives kOfxStatErrBadIndex.
    if (it == p->keys.end()) return kOfxStatErrBadIndex;
    // The curve keeps its value where the last key stood.
    if (p->keys.size() == 1) p->value = it->second;
    p->keys.erase(it);
  }
  // Notified after the lock is released.
  note_plugin_change(*p);
  return kOfxStatOK;
}

OfxStatus paramDeleteAllKeys(OfxParamHandle param) {
  SORVANE_OFXHOST_FAULT(paramDeleteAllKeys);
  return guarded([&] {
    param_object* p;
    if (OfxStatus st = valued_instance(param, p)) return st;
    {
      std::lock_guard lock(p->mutex);
      // The plain value is frozen at the current time. For keys 0→0 and 10→10 at time 4, it
      // becomes 4.
      if (!p->keys.empty()) p->value = current_value(*p);
      p->keys.clear();
    }
    note_plugin_change(*p);
    return kOfxStatOK;
  });
}

OfxStatus paramCopy(OfxParamHandle to, OfxParamHandle from, OfxTime offset, const OfxRangeD* range) {
  SORVANE_OFXHOST_FAULT(paramCopy);
  return guarded([&] {
    param_object *dst, *src;
    if (OfxStatus st = valued_instance(to, dst)) return st;
    if (OfxStatus st = valued_instance(from, src)) return st;
    // Copying needs the same kind and a finite offset.
    if (dst->kind != src->kind || !std::isfinite(offset)) return kOfxStatErrValue;
    key_value value;
    std::map<double, key_value> keys;
    {
      // The source is copied and its lock released before the destination lock is taken, so the
      // two locks are never held together, even when to and from are the same parameter.
      std::lock_guard lock(src->mutex);
      value = src->value;
      keys = src->keys;
    }
    std::lock_guard lock(dst->mutex);
    if (!range) {
      // Without a range, the plain value is replaced and every source key is shifted by offset.
      // Keys 0 and 10 with offset 5 become 5 and 15.
      dst->value = value;
      dst->keys.clear();
      for (const auto& [t, v] : keys) dst->keys[t + offset] = v;
    } else {
      // With a range, destination keys inside the shifted range are removed and source keys inside
      // the range are added shifted. Both bounds are inclusive, and the plain value is left alone.
      std::erase_if(dst->keys, [&](const auto& k) {
        return k.first >= range->min + offset && k.first <= range->max + offset;
      });
      for (const auto& [t, v] : keys)
        if (t >= range->min && t <= range->max) dst->keys[t + offset] = v;
    }
    note_plugin_change(*dst);
    return kOfxStatOK;
  });
}

OfxStatus paramEditBegin(OfxParamSetHandle set, const char*) {
  SORVANE_OFXHOST_FAULT(paramEditBegin);
  auto* ps = param_set_object::from(set);
  if (!ps) return kOfxStatErrBadHandle;
  // Only the nesting depth is counted; the edit label is ignored.
  ++ps->edit_depth;
  return kOfxStatOK;
}

OfxStatus paramEditEnd(OfxParamSetHandle set) {
  SORVANE_OFXHOST_FAULT(paramEditEnd);
  auto* ps = param_set_object::from(set);
  if (!ps) return kOfxStatErrBadHandle;
  // The compare-and-swap loop decrements only while depth is above zero, so an unmatched end gives
  // kOfxStatErrValue and depth never goes negative.
  int depth = ps->edit_depth.load();
  do {
    if (depth == 0) return kOfxStatErrValue;
  } while (!ps->edit_depth.compare_exchange_weak(depth, depth - 1));
  return kOfxStatOK;
}

// Entries must follow the field order of OfxParameterSuiteV1, since positional initialisation
// binds each function to the slot at its position.
const OfxParameterSuiteV1 suite = {
    paramDefine,        paramGetHandle,      paramSetGetPropertySet, paramGetPropertySet, paramGetValue,
    paramGetValueAtTime, paramGetDerivative, paramGetIntegral,       paramSetValue,       paramSetValueAtTime,
    paramGetNumKeys,    paramGetKeyTime,     paramGetKeyIndex,       paramDeleteKey,      paramDeleteAllKeys,
    paramCopy,          paramEditBegin,      paramEditEnd,
};

}  // namespace

const OfxParameterSuiteV1* parameter_suite() noexcept { return &suite; }

param_value to_param_value(const key_value& v) {
  param_value out;
  out.numbers = v.numbers;
  // A null text becomes an empty string.
  if (v.text) out.text = *v.text;
  return out;
}

key_value to_key_value(const param_value& v) {
  key_value out;
  out.numbers = v.numbers;
  // Always allocates a text string, so the result never has a null text.
  out.text = std::make_shared<const std::string>(v.text);
  return out;
}

}  // namespace sorvane::ofxhost::detail
