// The host's property sets: named, typed, multi-dimensional values behind an
// OfxPropertySetHandle. The host side defines and changes them freely; the
// plug-in side goes through the checked suite operations, which refuse a
// wrong type, a bad index, an unknown name (unless the set is extensible, as
// descriptors are) or a write to a property the plug-in may only read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ofx/ofx_core.h"

namespace sorvane::ofxhost::detail {

enum class prop_type : std::uint8_t { pointer, string, dbl, integer };

using shared_string = std::shared_ptr<const std::string>;

struct prop_flags {
  bool fixed = false;      // the dimension never changes
  bool read_only = false;  // the plug-in may not set it
};

struct prop_values {
  std::vector<void*> p;
  std::vector<shared_string> s;
  std::vector<double> d;
  std::vector<int> i;
};

struct property {
  prop_type type = prop_type::integer;
  prop_flags flags;
  prop_values value;
  prop_values initial;  // what propReset restores
};

// Keeps strings handed to the plug-in alive until the same thread asks for
// the next ones, which covers "valid until the next OFX call" even when
// another thread replaces the value meanwhile.
char* keep_for_caller(const shared_string& s, bool first);

class property_set {
 public:
  explicit property_set(bool extensible = false);
  property_set(const property_set& other);
  property_set& operator=(const property_set&) = delete;
  ~property_set();

  OfxPropertySetHandle handle() noexcept { return reinterpret_cast<OfxPropertySetHandle>(this); }
  // Null for a null, foreign or destroyed handle.
  static property_set* from(OfxPropertySetHandle handle) noexcept;

  void set_extensible(bool extensible);
  // Replaces every property with a copy of `other`'s.
  void assign_from(const property_set& other);

  // Host side: (re)define a property with its initial values.
  void define(std::string_view name, std::vector<int> values, prop_flags flags = {});
  void define(std::string_view name, std::vector<double> values, prop_flags flags = {});
  void define(std::string_view name, std::vector<std::string> values, prop_flags flags = {});
  void define(std::string_view name, std::vector<void*> values, prop_flags flags = {});
  void define_strings(std::string_view name, std::initializer_list<const char*> values, prop_flags flags = {});
  void set_flags(std::string_view name, prop_flags flags);

  // Host side writes: replace all values, keeping type and flags (defines the
  // property when it is missing).
  void set(std::string_view name, std::vector<int> values);
  void set(std::string_view name, std::vector<double> values);
  void set(std::string_view name, std::vector<std::string> values);
  void set(std::string_view name, void* value);

  // Host side reads; empty when missing or of another type.
  bool has(std::string_view name) const;
  std::optional<prop_type> type_of(std::string_view name) const;
  int dimension(std::string_view name) const;  // -1 when missing
  std::vector<int> ints(std::string_view name) const;
  std::vector<double> doubles(std::string_view name) const;
  std::vector<std::string> strings(std::string_view name) const;
  std::optional<int> get_int(std::string_view name, int index = 0) const;
  std::optional<double> get_double(std::string_view name, int index = 0) const;
  std::optional<std::string> get_string(std::string_view name, int index = 0) const;
  void* get_pointer(std::string_view name, int index = 0) const;
  std::vector<std::string> names() const;

  // Plug-in side (the property suite).
  OfxStatus suite_set(const char* name, prop_type type, int index, const void* value);
  OfxStatus suite_set_n(const char* name, prop_type type, int count, const void* values);
  OfxStatus suite_get(const char* name, prop_type type, int index, void* out) const;
  OfxStatus suite_get_n(const char* name, prop_type type, int count, void* out) const;
  OfxStatus suite_reset(const char* name);
  OfxStatus suite_dimension(const char* name, int* count) const;

 private:
  static constexpr std::uint32_t live_magic = 0x50524f50;  // "PROP"
  std::uint32_t magic_ = live_magic;
  bool extensible_;
  mutable std::mutex mutex_;
  std::map<std::string, property, std::less<>> props_;

  property* find(std::string_view name);
  const property* find(std::string_view name) const;
  property& define_typed(std::string_view name, prop_type type, prop_flags flags);
  OfxStatus writable(const char* name, prop_type type, property*& p);
};

}  // namespace sorvane::ofxhost::detail
