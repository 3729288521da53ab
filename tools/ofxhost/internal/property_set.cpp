// Property sets: storage, host-side access and the checked suite operations.
#include "tools/ofxhost/internal/property_set.h"

#include <cstring>

namespace sorvane::ofxhost::detail {

namespace {

// The one empty string that every new string slot shares, so growing a string property does not
// allocate a string per element; the function-local static is built on first use.
const shared_string& empty_string() {
  static const shared_string s = std::make_shared<const std::string>();
  return s;
}

// Only the vector for `t` counts, so a property's dimension is the length of its own type's vector
// and the other three are ignored; the final return covers a value outside the enum.
std::size_t size_of(const prop_values& v, prop_type t) {
  switch (t) {
    case prop_type::pointer: return v.p.size();
    case prop_type::string: return v.s.size();
    case prop_type::dbl: return v.d.size();
    case prop_type::integer: return v.i.size();
  }
  return 0;
}

// Growing fills the new slots with null, the shared empty string, 0.0 or 0, and shrinking drops
// elements from the end; suite_set grows to index + 1 and suite_set_n sets the size to exactly
// `count`.
void resize(prop_values& v, prop_type t, std::size_t n) {
  switch (t) {
    case prop_type::pointer: v.p.resize(n, nullptr); break;
    case prop_type::string: v.s.resize(n, empty_string()); break;
    case prop_type::dbl: v.d.resize(n, 0.0); break;
    case prop_type::integer: v.i.resize(n, 0); break;
  }
}

// The stride through the caller's C array in suite_set_n and suite_get_n; a string element is a
// char pointer there, not a std::string, so with 8-byte doubles three values sit at byte offsets
// 0, 8 and 16.
std::size_t element_size(prop_type t) {
  switch (t) {
    case prop_type::pointer: return sizeof(void*);
    case prop_type::string: return sizeof(const char*);
    case prop_type::dbl: return sizeof(double);
    case prop_type::integer: return sizeof(int);
  }
  return 1;
}

// `src` points at one element of the caller's C type.
bool valid_element(prop_type t, const void* src) {
  // Only strings are checked, refusing a null char pointer; pointers, doubles and ints pass
  // whatever their value.
  return t != prop_type::string || *static_cast<const char* const*>(src) != nullptr;
}

// Precondition: `index` is below the size of the type's vector, which the suite callers ensure by
// resizing or checking first. A string is copied into a new shared string, so the plug-in's buffer
// need not outlive the call, and memcpy reads numbers from a caller buffer of any alignment.
void store(prop_values& v, prop_type t, std::size_t index, const void* src) {
  switch (t) {
    case prop_type::pointer: v.p[index] = *static_cast<void* const*>(src); break;
    case prop_type::string:
      v.s[index] = std::make_shared<const std::string>(*static_cast<const char* const*>(src));
      break;
    case prop_type::dbl: std::memcpy(&v.d[index], src, sizeof(double)); break;
    case prop_type::integer: std::memcpy(&v.i[index], src, sizeof(int)); break;
  }
}

void load(const prop_values& v, prop_type t, std::size_t index, void* dst, bool first) {
  switch (t) {
    case prop_type::pointer: *static_cast<void**>(dst) = v.p[index]; break;
    // `first` marks the first element of one suite call, so keep_for_caller releases the strings
    // of the thread's previous call only when a new call begins.
    case prop_type::string: *static_cast<char**>(dst) = keep_for_caller(v.s[index], first); break;
    case prop_type::dbl: std::memcpy(dst, &v.d[index], sizeof(double)); break;
    case prop_type::integer: std::memcpy(dst, &v.i[index], sizeof(int)); break;
  }
}

}  // namespace

char* keep_for_caller(const shared_string& s, bool first) {
  thread_local std::vector<shared_string> handed_out;
  // The list is per thread, so clearing it never releases strings that another thread's caller is
  // still reading.
  if (first) handed_out.clear();
  // A null shared string becomes the empty one, so c_str() is never called through a null pointer.
  handed_out.push_back(s ? s : empty_string());
  return const_cast<char*>(handed_out.back()->c_str());
}

property_set::property_set(bool extensible) : extensible_(extensible) {}

// Only the source is locked, as the new set is not shared yet; magic_ takes its default, so the
// copy is a live set of its own.
property_set::property_set(const property_set& other) : extensible_(other.extensible_) {
  std::lock_guard lock(other.mutex_);
  props_ = other.props_;
}

// Clearing the tag is what lets from() tell a destroyed set from a live one.
property_set::~property_set() { magic_ = 0; }

property_set* property_set::from(OfxPropertySetHandle handle) noexcept {
  auto* set = reinterpret_cast<property_set*>(handle);
  // A handle is just this pointer cast, so the tag is the only thing that tells a set made by
  // handle() from anything else.
  if (!set || set->magic_ != live_magic) return nullptr;
  return set;
}

void property_set::set_extensible(bool extensible) {
  std::lock_guard lock(mutex_);
  extensible_ = extensible;
}

void property_set::assign_from(const property_set& other) {
  // Returning early here matters because scoped_lock would lock the same mutex twice; with two
  // different sets it takes both without deadlock, even if another thread assigns them the other
  // way round.
  if (&other == this) return;
  std::scoped_lock lock(mutex_, other.mutex_);
  props_ = other.props_;
  extensible_ = other.extensible_;
}

property* property_set::find(std::string_view name) {
  // The map's transparent comparator lets a string_view be looked up without building a
  // std::string; both overloads expect the caller to hold mutex_.
  auto it = props_.find(name);
  return it == props_.end() ? nullptr : &it->second;
}

const property* property_set::find(std::string_view name) const {
  auto it = props_.find(name);
  return it == props_.end() ? nullptr : &it->second;
}

property& property_set::define_typed(std::string_view name, prop_type type, prop_flags flags) {
  // Inserts or reuses the entry, then resets it completely, so redefining a name drops its old
  // values, initial values and flags.
  auto& p = props_[std::string(name)];
  p = property{};
  p.type = type;
  p.flags = flags;
  return p;
}

void property_set::define(std::string_view name, std::vector<int> values, prop_flags flags) {
  std::lock_guard lock(mutex_);
  auto& p = define_typed(name, prop_type::integer, flags);
  // value and initial hold the same numbers, so a later suite_reset restores exactly what was
  // defined.
  p.value.i = p.initial.i = std::move(values);
}

void property_set::define(std::string_view name, std::vector<double> values, prop_flags flags) {
  std::lock_guard lock(mutex_);
  auto& p = define_typed(name, prop_type::dbl, flags);
  p.value.d = p.initial.d = std::move(values);
}

void property_set::define(std::string_view name, std::vector<std::string> values, prop_flags flags) {
  std::lock_guard lock(mutex_);
  auto& p = define_typed(name, prop_type::string, flags);
  for (auto& v : values) p.value.s.push_back(std::make_shared<const std::string>(std::move(v)));
  // initial shares the same shared strings as value rather than copying them a second time.
  p.initial.s = p.value.s;
}

void property_set::define(std::string_view name, std::vector<void*> values, prop_flags flags) {
  std::lock_guard lock(mutex_);
  auto& p = define_typed(name, prop_type::pointer, flags);
  p.value.p = p.initial.p = std::move(values);
}

void property_set::define_strings(std::string_view name, std::initializer_list<const char*> values,
                                  prop_flags flags) {
  define(name, std::vector<std::string>(values.begin(), values.end()), flags);
}

void property_set::set_flags(std::string_view name, prop_flags flags) {
  std::lock_guard lock(mutex_);
  // An unknown name is ignored.
  if (auto* p = find(name)) p->flags = flags;
}

void property_set::set(std::string_view name, std::vector<int> values) {
  std::lock_guard lock(mutex_);
  auto* p = find(name);
  // A missing property, or one of another type, is redefined with default flags and empty initial
  // values; one of the right type keeps its flags and initial values.
  if (!p || p->type != prop_type::integer) p = &define_typed(name, prop_type::integer, {});
  p->value.i = std::move(values);
}

void property_set::set(std::string_view name, std::vector<double> values) {
  std::lock_guard lock(mutex_);
  auto* p = find(name);
  if (!p || p->type != prop_type::dbl) p = &define_typed(name, prop_type::dbl, {});
  p->value.d = std::move(values);
}

void property_set::set(std::string_view name, std::vector<std::string> values) {
  std::lock_guard lock(mutex_);
  auto* p = find(name);
  if (!p || p->type != prop_type::string) p = &define_typed(name, prop_type::string, {});
  // Clearing first leaves exactly the given strings, whatever the old dimension was.
  p->value.s.clear();
  for (auto& v : values) p->value.s.push_back(std::make_shared<const std::string>(std::move(v)));
}

void property_set::set(std::string_view name, void* value) {
  std::lock_guard lock(mutex_);
  auto* p = find(name);
  if (!p || p->type != prop_type::pointer) p = &define_typed(name, prop_type::pointer, {});
  // The property ends with dimension one, whatever its size was before.
  p->value.p.assign(1, value);
}

bool property_set::has(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return find(name) != nullptr;
}

std::optional<prop_type> property_set::type_of(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto* p = find(name);
  if (!p) return std::nullopt;
  return p->type;
}

int property_set::dimension(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto* p = find(name);
  // -1 tells a missing property apart from a defined one with zero values.
  return p ? static_cast<int>(size_of(p->value, p->type)) : -1;
}

std::vector<int> property_set::ints(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto* p = find(name);
  return p && p->type == prop_type::integer ? p->value.i : std::vector<int>{};
}

std::vector<double> property_set::doubles(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto* p = find(name);
  return p && p->type == prop_type::dbl ? p->value.d : std::vector<double>{};
}

std::vector<std::string> property_set::strings(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto* p = find(name);
  std::vector<std::string> out;
  if (p && p->type == prop_type::string)
    for (const auto& s : p->value.s) out.push_back(*s);
  return out;
}

std::optional<int> property_set::get_int(std::string_view name, int index) const {
  std::lock_guard lock(mutex_);
  const auto* p = find(name);
  if (!p || p->type != prop_type::integer || index < 0 || static_cast<std::size_t>(index) >= p->value.i.size())
    return std::nullopt;
  return p->value.i[index];
}

std::optional<double> property_set::get_double(std::string_view name, int index) const {
  std::lock_guard lock(mutex_);
  const auto* p = find(name);
  if (!p || p->type != prop_type::dbl || index < 0 || static_cast<std::size_t>(index) >= p->value.d.size())
    return std::nullopt;
  return p->value.d[index];
}

std::optional<std::string> property_set::get_string(std::string_view name, int index) const {
  std::lock_guard lock(mutex_);
  const auto* p = find(name);
  if (!p || p->type != prop_type::string || index < 0 || static_cast<std::size_t>(index) >= p->value.s.size())
    return std::nullopt;
  return *p->value.s[index];
}

void* property_set::get_pointer(std::string_view name, int index) const {
  std::lock_guard lock(mutex_);
  const auto* p = find(name);
  // A null result stands for a missing name, wrong type, bad index and a stored null alike.
  if (!p || p->type != prop_type::pointer || index < 0 || static_cast<std::size_t>(index) >= p->value.p.size())
    return nullptr;
  return p->value.p[index];
}

std::vector<std::string> property_set::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // The map is ordered, so the names come out sorted.
  for (const auto& [name, p] : props_) out.push_back(name);
  return out;
}

// The property a plug-in may write as `type`; an extensible set defines it on
// first use. Called with the mutex held.
OfxStatus property_set::writable(const char* name, prop_type type, property*& p) {
  // Read-only is checked before type, so a wrong-type write to a read-only property reports
  // kOfxStatErrUnsupported; a property defined here gets default flags and so is writable.
  p = find(name);
  if (!p) {
    if (!extensible_) return kOfxStatErrUnknown;
    p = &define_typed(name, type, {});
  }
  if (p->flags.read_only) return kOfxStatErrUnsupported;
  if (p->type != type) return kOfxStatErrValue;
  return kOfxStatOK;
}

OfxStatus property_set::suite_set(const char* name, prop_type type, int index, const void* value) {
  // Every argument is checked before the lock is taken, so a refused call changes nothing.
  if (!name || !value) return kOfxStatErrValue;
  if (index < 0) return kOfxStatErrBadIndex;
  if (!valid_element(type, value)) return kOfxStatErrValue;
  std::lock_guard lock(mutex_);
  property* p = nullptr;
  if (const OfxStatus st = writable(name, type, p); st != kOfxStatOK) return st;
  const std::size_t size = size_of(p->value, type);
  // For example, a property of size 2 written at index 4 grows to 5 when it is not fixed, and
  // slots 2 and 3 take defaults; a fixed property refuses with kOfxStatErrBadIndex.
  if (static_cast<std::size_t>(index) >= size) {
    if (p->flags.fixed) return kOfxStatErrBadIndex;
    resize(p->value, type, static_cast<std::size_t>(index) + 1);
  }
  store(p->value, type, static_cast<std::size_t>(index), value);
  return kOfxStatOK;
}

OfxStatus property_set::suite_set_n(const char* name, prop_type type, int count, const void* values) {
  if (!name) return kOfxStatErrValue;
  if (count < 0) return kOfxStatErrBadIndex;
  if (count > 0 && !values) return kOfxStatErrValue;
  const auto* bytes = static_cast<const unsigned char*>(values);
  const std::size_t step = element_size(type);
  // Every element is validated before anything is stored, so one null string refuses the whole
  // call and leaves the property unchanged.
  for (int k = 0; k < count; ++k)
    if (!valid_element(type, bytes + k * step)) return kOfxStatErrValue;
  std::lock_guard lock(mutex_);
  property* p = nullptr;
  if (const OfxStatus st = writable(name, type, p); st != kOfxStatOK) return st;
  const std::size_t size = size_of(p->value, type);
  // A fixed property of size 3 written with count 2 updates elements 0 and 1 and keeps 2; a
  // non-fixed one is resized to exactly count, so count 0 empties it.
  if (p->flags.fixed) {
    if (static_cast<std::size_t>(count) > size) return kOfxStatErrBadIndex;
  } else {
    resize(p->value, type, static_cast<std::size_t>(count));
  }
  for (int k = 0; k < count; ++k) store(p->value, type, static_cast<std::size_t>(k), bytes + k * step);
  return kOfxStatOK;
}

OfxStatus property_set::suite_get(const char* name, prop_type type, int index, void* out) const {
  if (!name || !out) return kOfxStatErrValue;
  std::lock_guard lock(mutex_);
  // Unlike a write, a missing name is kOfxStatErrUnknown even in an extensible set, and nothing is
  // defined.
  const property* p = find(name);
  if (!p) return kOfxStatErrUnknown;
  if (p->type != type) return kOfxStatErrValue;
  if (index < 0 || static_cast<std::size_t>(index) >= size_of(p->value, type)) return kOfxStatErrBadIndex;
  load(p->value, type, static_cast<std::size_t>(index), out, true);
  return kOfxStatOK;
}

OfxStatus property_set::suite_get_n(const char* name, prop_type type, int count, void* out) const {
  if (!name || (count > 0 && !out)) return kOfxStatErrValue;
  if (count < 0) return kOfxStatErrBadIndex;
  std::lock_guard lock(mutex_);
  const property* p = find(name);
  if (!p) return kOfxStatErrUnknown;
  if (p->type != type) return kOfxStatErrValue;
  if (static_cast<std::size_t>(count) > size_of(p->value, type)) return kOfxStatErrBadIndex;
  auto* bytes = static_cast<unsigned char*>(out);
  for (int k = 0; k < count; ++k)
    load(p->value, type, static_cast<std::size_t>(k), bytes + k * element_size(type), k == 0);
  return kOfxStatOK;
}

OfxStatus property_set::suite_reset(const char* name) {
  if (!name) return kOfxStatErrValue;
  std::lock_guard lock(mutex_);
  property* p = find(name);
  if (!p) return kOfxStatErrUnknown;
  if (p->flags.read_only) return kOfxStatErrUnsupported;
  // A property created by set() or by a plug-in write to an extensible set has empty initial
  // values, so resetting it empties it.
  p->value = p->initial;
  return kOfxStatOK;
}

OfxStatus property_set::suite_dimension(const char* name, int* count) const {
  // Unlike dimension(), a missing name gives a status, and *count is left untouched.
  if (!name || !count) return kOfxStatErrValue;
  std::lock_guard lock(mutex_);
  const property* p = find(name);
  if (!p) return kOfxStatErrUnknown;
  *count = static_cast<int>(size_of(p->value, p->type));
  return kOfxStatOK;
}

}  // namespace sorvane::ofxhost::detail
