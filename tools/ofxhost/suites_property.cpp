// The property suite: every call resolves the handle, checks the fault
// switches and hands over to the property set.
#include "tools/ofxhost/internal/objects.h"

namespace sorvane::ofxhost::detail {

namespace {

// Implements the eighteen entry points of the OFX property suite and exposes them through one
// static function table. Each entry point runs its own fault check by name, then calls one of four
// templates (set or get, single element or array). Each template resolves the handle with
// property_set::from and forwards the name, a prop_type tag, the index or count and the value
// pointer to the matching suite_ method. propReset and propGetDimension do the same inline. A
// handle that does not resolve yields kOfxStatErrBadHandle, and every other status comes from the
// property set.
template <prop_type Type, class Value>
OfxStatus set_one(OfxPropertySetHandle h, const char* name, int index, Value value) {
  // The value is taken by copy and its address is handed on, so suite_set reads a local of type
  // Value (a double, an int, a const char* or a void*) that lives only for this call. The
  // prop_type argument, not Value, names the type the set checks against.
  return guarded([&] {
    auto* set = property_set::from(h);
    if (!set) return kOfxStatErrBadHandle;
    return set->suite_set(name, Type, index, &value);
  });
}

template <prop_type Type, class Values>
OfxStatus set_n(OfxPropertySetHandle h, const char* name, int count, Values values) {
  // The caller's array goes through unchanged, and count is not checked here. Reading count
  // elements from values is left to suite_set_n.
  return guarded([&] {
    auto* set = property_set::from(h);
    if (!set) return kOfxStatErrBadHandle;
    return set->suite_set_n(name, Type, count, values);
  });
}

template <prop_type Type, class Out>
OfxStatus get_one(OfxPropertySetHandle h, const char* name, int index, Out out) {
  // When the handle does not resolve, out is never written and the caller sees only
  // kOfxStatErrBadHandle.
  return guarded([&] {
    auto* set = property_set::from(h);
    if (!set) return kOfxStatErrBadHandle;
    return set->suite_get(name, Type, index, out);
  });
}

template <prop_type Type, class Out>
OfxStatus get_n(OfxPropertySetHandle h, const char* name, int count, Out out) {
  // Like get_one, but out must have room for count elements, because suite_set_n's counterpart
  // writes through it.
  return guarded([&] {
    auto* set = property_set::from(h);
    if (!set) return kOfxStatErrBadHandle;
    return set->suite_get_n(name, Type, count, out);
  });
}

OfxStatus propSetPointer(OfxPropertySetHandle h, const char* p, int i, void* v) {
  SORVANE_OFXHOST_FAULT(propSetPointer);
  return set_one<prop_type::pointer>(h, p, i, v);
}
OfxStatus propSetString(OfxPropertySetHandle h, const char* p, int i, const char* v) {
  SORVANE_OFXHOST_FAULT(propSetString);
  return set_one<prop_type::string>(h, p, i, v);
}
OfxStatus propSetDouble(OfxPropertySetHandle h, const char* p, int i, double v) {
  SORVANE_OFXHOST_FAULT(propSetDouble);
  return set_one<prop_type::dbl>(h, p, i, v);
}
OfxStatus propSetInt(OfxPropertySetHandle h, const char* p, int i, int v) {
  SORVANE_OFXHOST_FAULT(propSetInt);
  return set_one<prop_type::integer>(h, p, i, v);
}
OfxStatus propSetPointerN(OfxPropertySetHandle h, const char* p, int n, void* const* v) {
  SORVANE_OFXHOST_FAULT(propSetPointerN);
  return set_n<prop_type::pointer>(h, p, n, v);
}
OfxStatus propSetStringN(OfxPropertySetHandle h, const char* p, int n, const char* const* v) {
  SORVANE_OFXHOST_FAULT(propSetStringN);
  return set_n<prop_type::string>(h, p, n, v);
}
OfxStatus propSetDoubleN(OfxPropertySetHandle h, const char* p, int n, const double* v) {
  SORVANE_OFXHOST_FAULT(propSetDoubleN);
  return set_n<prop_type::dbl>(h, p, n, v);
}
OfxStatus propSetIntN(OfxPropertySetHandle h, const char* p, int n, const int* v) {
  SORVANE_OFXHOST_FAULT(propSetIntN);
  return set_n<prop_type::integer>(h, p, n, v);
}
OfxStatus propGetPointer(OfxPropertySetHandle h, const char* p, int i, void** v) {
  SORVANE_OFXHOST_FAULT(propGetPointer);
  return get_one<prop_type::pointer>(h, p, i, v);
}
OfxStatus propGetString(OfxPropertySetHandle h, const char* p, int i, char** v) {
  SORVANE_OFXHOST_FAULT(propGetString);
  return get_one<prop_type::string>(h, p, i, v);
}
OfxStatus propGetDouble(OfxPropertySetHandle h, const char* p, int i, double* v) {
  SORVANE_OFXHOST_FAULT(propGetDouble);
  return get_one<prop_type::dbl>(h, p, i, v);
}
OfxStatus propGetInt(OfxPropertySetHandle h, const char* p, int i, int* v) {
  SORVANE_OFXHOST_FAULT(propGetInt);
  return get_one<prop_type::integer>(h, p, i, v);
}
OfxStatus propGetPointerN(OfxPropertySetHandle h, const char* p, int n, void** v) {
  SORVANE_OFXHOST_FAULT(propGetPointerN);
  return get_n<prop_type::pointer>(h, p, n, v);
}
OfxStatus propGetStringN(OfxPropertySetHandle h, const char* p, int n, char** v) {
  SORVANE_OFXHOST_FAULT(propGetStringN);
  return get_n<prop_type::string>(h, p, n, v);
}
OfxStatus propGetDoubleN(OfxPropertySetHandle h, const char* p, int n, double* v) {
  SORVANE_OFXHOST_FAULT(propGetDoubleN);
  return get_n<prop_type::dbl>(h, p, n, v);
}
OfxStatus propGetIntN(OfxPropertySetHandle h, const char* p, int n, int* v) {
  SORVANE_OFXHOST_FAULT(propGetIntN);
  return get_n<prop_type::integer>(h, p, n, v);
}
OfxStatus propReset(OfxPropertySetHandle h, const char* p) {
  SORVANE_OFXHOST_FAULT(propReset);
  // Without a valid handle this returns kOfxStatErrBadHandle before the property name is looked
  // at.
  return guarded([&] {
    auto* set = property_set::from(h);
    return set ? set->suite_reset(p) : kOfxStatErrBadHandle;
  });
}
OfxStatus propGetDimension(OfxPropertySetHandle h, const char* p, int* count) {
  SORVANE_OFXHOST_FAULT(propGetDimension);
  // The dimension is written through count by suite_dimension. On a bad handle count is left
  // untouched.
  return guarded([&] {
    auto* set = property_set::from(h);
    return set ? set->suite_dimension(p, count) : kOfxStatErrBadHandle;
  });
}

// The initialisation is positional, so the order here must follow the field order of
// OfxPropertySuiteV1. Swapping two entries of the same signature would still compile but would
// route calls to the wrong function.
const OfxPropertySuiteV1 suite = {
    propSetPointer,  propSetString,  propSetDouble,  propSetInt,     propSetPointerN, propSetStringN,
    propSetDoubleN,  propSetIntN,    propGetPointer, propGetString,  propGetDouble,   propGetInt,
    propGetPointerN, propGetStringN, propGetDoubleN, propGetIntN,    propReset,       propGetDimension,
};

}  // namespace

// The table has static storage, so every caller shares the same pointer and it stays valid for the
// life of the program.
const OfxPropertySuiteV1* property_suite() noexcept { return &suite; }

}  // namespace sorvane::ofxhost::detail
