// The fake After Effects / Premiere Pro host: command dispatch, the callbacks
// and suites it serves, and the books it keeps on the effect.
#include "tests/hosts/aex/fake_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

namespace aex_test {

namespace {

// Largest handle or world the host hands out; larger requests fail as out of memory.
constexpr A_HandleSize max_allocation = A_HandleSize{1} << 30;
// Fresh and grown handle memory is filled with this, so unwritten bytes are visible.
constexpr int handle_fill = 0xCD;
// Text fields the host's ANSI routines write into hold this many bytes.
constexpr std::size_t ansi_capacity = PF_MAX_EFFECT_MSG_LEN + 1;

template <class... Parts>
std::string cat(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

std::string command_name(PF_Cmd cmd) {
  switch (cmd) {
    case PF_Cmd_ABOUT: return "ABOUT";
    case PF_Cmd_GLOBAL_SETUP: return "GLOBAL_SETUP";
    case PF_Cmd_GLOBAL_SETDOWN: return "GLOBAL_SETDOWN";
    case PF_Cmd_PARAMS_SETUP: return "PARAMS_SETUP";
    case PF_Cmd_SEQUENCE_SETUP: return "SEQUENCE_SETUP";
    case PF_Cmd_SEQUENCE_RESETUP: return "SEQUENCE_RESETUP";
    case PF_Cmd_SEQUENCE_FLATTEN: return "SEQUENCE_FLATTEN";
    case PF_Cmd_SEQUENCE_SETDOWN: return "SEQUENCE_SETDOWN";
    case PF_Cmd_DO_DIALOG: return "DO_DIALOG";
    case PF_Cmd_FRAME_SETUP: return "FRAME_SETUP";
    case PF_Cmd_RENDER: return "RENDER";
    case PF_Cmd_FRAME_SETDOWN: return "FRAME_SETDOWN";
    case PF_Cmd_USER_CHANGED_PARAM: return "USER_CHANGED_PARAM";
    case PF_Cmd_UPDATE_PARAMS_UI: return "UPDATE_PARAMS_UI";
  }
  return cat("command ", static_cast<A_long>(cmd));
}

std::size_t bytes_per_pixel(world_depth depth) {
  switch (depth) {
    case world_depth::bits8: return sizeof(PF_Pixel8);
    case world_depth::bits16: return sizeof(PF_Pixel16);
    case world_depth::bits32: return sizeof(PF_PixelFloat);
  }
  return 0;
}

world_depth depth_of(const PF_EffectWorld& world) {
  if (world.world_flags & PF_WorldFlag_FLOAT) return world_depth::bits32;
  if (world.world_flags & PF_WorldFlag_DEEP) return world_depth::bits16;
  return world_depth::bits8;
}

const char* depth_name(world_depth depth) {
  switch (depth) {
    case world_depth::bits8: return "8-bit";
    case world_depth::bits16: return "16-bit";
    case world_depth::bits32: return "float";
  }
  return "?";
}

A_u_short to16(A_u_char v) { return static_cast<A_u_short>((v * 32768u + 127u) / 255u); }
A_u_char to8(A_u_short v) { return static_cast<A_u_char>((std::min<unsigned>(v, 32768u) * 255u + 16384u) / 32768u); }

PF_Pixel16 to16(const PF_Pixel8& p) { return {to16(p.alpha), to16(p.red), to16(p.green), to16(p.blue)}; }
PF_Pixel8 to8(const PF_Pixel16& p) { return {to8(p.alpha), to8(p.red), to8(p.green), to8(p.blue)}; }

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether the value fields (not the declaration) of two definitions agree.
bool same_value(const PF_ParamDef& a, const PF_ParamDef& b) {
  switch (a.param_type) {
    case PF_Param_SLIDER: return a.u.sd.value == b.u.sd.value;
    case PF_Param_FLOAT_SLIDER: return same_bits(a.u.fs_d.value, b.u.fs_d.value);
    case PF_Param_POPUP: return a.u.pd.value == b.u.pd.value;
    case PF_Param_CHECKBOX: return a.u.bd.value == b.u.bd.value;
    case PF_Param_COLOR: return std::memcmp(&a.u.cd.value, &b.u.cd.value, sizeof(PF_Pixel8)) == 0;
    default: return true;
  }
}

void copy_value(PF_ParamDef& to, const PF_ParamDef& from) {
  switch (to.param_type) {
    case PF_Param_SLIDER: to.u.sd.value = from.u.sd.value; break;
    case PF_Param_FLOAT_SLIDER: to.u.fs_d.value = from.u.fs_d.value; break;
    case PF_Param_POPUP: to.u.pd.value = from.u.pd.value; break;
    case PF_Param_CHECKBOX: to.u.bd.value = from.u.bd.value; break;
    case PF_Param_COLOR: to.u.cd.value = from.u.cd.value; break;
    default: break;
  }
}

bool terminated(const char* text, std::size_t capacity) { return std::memchr(text, 0, capacity) != nullptr; }

}  // namespace

// ---------------------------------------------------------------------------
// fake_world

fake_world::fake_world(A_long width, A_long height, world_depth depth, A_long row_padding) : depth_(depth) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("fake_world: width and height must be positive");
  const std::size_t padding = static_cast<std::size_t>((std::max<A_long>(row_padding, 0) + 3) / 4 * 4);
  const std::size_t row = static_cast<std::size_t>(width) * bytes_per_pixel(depth) + padding;
  const std::size_t total = row * static_cast<std::size_t>(height);
  if (row > static_cast<std::size_t>(std::numeric_limits<A_long>::max()) || total > max_allocation)
    throw std::length_error("fake_world: too large");
  memory_.reset(new std::uint8_t[total]());
  world_.world_flags = depth == world_depth::bits16   ? PF_WorldFlag_DEEP
                       : depth == world_depth::bits32 ? PF_WorldFlag_FLOAT
                                                      : 0;
  world_.data = memory_.get();
  world_.rowbytes = static_cast<A_long>(row);
  world_.width = width;
  world_.height = height;
  world_.extent_hint = {0, 0, width, height};
  for (A_long y = 0; y < height; ++y)
    std::memset(this->row(y) + static_cast<std::size_t>(width) * bytes_per_pixel(depth), guard_byte, padding);
}

std::size_t fake_world::pixel_bytes() const { return bytes_per_pixel(depth_); }

std::uint8_t* fake_world::row(A_long y) {
  if (y < 0 || y >= world_.height) throw std::out_of_range("fake_world: row");
  return memory_.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(world_.rowbytes);
}

PF_Pixel8& fake_world::at8(A_long x, A_long y) {
  if (depth_ != world_depth::bits8 || x < 0 || x >= world_.width) throw std::logic_error("fake_world: at8");
  return reinterpret_cast<PF_Pixel8*>(row(y))[x];
}

PF_Pixel16& fake_world::at16(A_long x, A_long y) {
  if (depth_ != world_depth::bits16 || x < 0 || x >= world_.width) throw std::logic_error("fake_world: at16");
  return reinterpret_cast<PF_Pixel16*>(row(y))[x];
}

PF_PixelFloat& fake_world::at32(A_long x, A_long y) {
  if (depth_ != world_depth::bits32 || x < 0 || x >= world_.width) throw std::logic_error("fake_world: at32");
  return reinterpret_cast<PF_PixelFloat*>(row(y))[x];
}

bool fake_world::padding_intact() const {
  const std::size_t used = static_cast<std::size_t>(world_.width) * pixel_bytes();
  for (A_long y = 0; y < world_.height; ++y) {
    const std::uint8_t* r = memory_.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(world_.rowbytes);
    for (std::size_t i = used; i < static_cast<std::size_t>(world_.rowbytes); ++i)
      if (r[i] != guard_byte) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The host's books

namespace {

struct handle_record {
  void* data = nullptr;  // first member: a PF_Handle is the address of this field
  A_HandleSize size = 0;
  int locks = 0;
  bool alive = true;
  ~handle_record() { std::free(data); }
};

struct instance_record {
  instance_id id = -1;
  PF_Handle seq = nullptr;
  std::vector<PF_ParamDef> values;
  PF_EffectWorld input{};
  bool has_input = false;
  int checkouts = 0;
};

struct world_record {
  AEGP_WorldType type = AEGP_WorldType_NONE;
  std::uint64_t born = 0;  // serial of the latest command begun when it was made
  std::unique_ptr<fake_world> pixels;
  bool alive = true;
  bool owned_by_receipt = false;
};

struct effect_record {
  instance_record* inst;
  bool alive = true;
};

struct stream_record {
  instance_record* inst;
  PF_ParamIndex index;
  bool alive = true;
};

struct options_record {
  instance_record* inst;
  bool alive = true;
};

struct receipt_record {
  world_record* world;
  bool alive = true;
};

struct suite_entry {
  std::string name;
  A_long version;
  const void* table;
  bool removed = false;
  int outstanding = 0;
};

// Objects handed to the effect under an opaque pointer type; records stay
// after disposal so a second disposal or a late use is caught, not a crash.
template <class Record>
using registry = std::map<const void*, std::unique_ptr<Record>>;

template <class Record>
const void* enroll(registry<Record>& reg, std::unique_ptr<Record> rec) {
  const void* key = rec.get();
  reg.emplace(key, std::move(rec));
  return key;
}

template <class Record>
int count_alive(const registry<Record>& reg) {
  return static_cast<int>(std::count_if(reg.begin(), reg.end(), [](const auto& e) { return e.second->alive; }));
}

}  // namespace

struct fake_host::state {
  PF_EntryPointFunc entry = nullptr;
  host_app app = host_app::after_effects;
  fake_host_config cfg;
  suite_tables tables{};
  std::vector<suite_entry> suites;
  SPBasicSuite pica{};
  PF_InteractCallbacks inter{};
  PF_UtilCallbacks utils{};

  mutable std::mutex mu;

  // effect_ref of global commands; instances use their record's address.
  struct token {
    char unused;
  } global_token{}, item_token{}, view_token{};

  std::vector<std::unique_ptr<instance_record>> instances;
  std::vector<PF_ParamDef> defs;
  std::deque<std::string> texts;  // the host's copies of declared strings
  bool declaring = false;
  int add_param_calls = 0;

  std::map<const void*, std::unique_ptr<handle_record>> handles;
  registry<world_record> worlds;
  std::map<const void*, std::unique_ptr<fake_world>> pf_worlds;  // by data address
  registry<effect_record> effects;
  registry<stream_record> streams;
  registry<options_record> render_options;
  registry<receipt_record> receipts;

  int in_flight = 0;
  std::uint64_t serial = 0;  // of commands begun
  PF_OutData last_out{};
  std::vector<command_record> history;
  std::string button_name;
  PF_CustomEventFlags ui_events = -1;
  std::vector<stream_write> stream_writes;
  std::vector<stream_flag_write> flag_writes;
  std::vector<param_ui_update> ui_updates;
  std::vector<param_change> changes;
  std::vector<color_transform_call> transforms;
  std::vector<iterate_record> iterates;
  std::vector<std::string> misuse;

  void note(std::string text) { misuse.push_back(std::move(text)); }

  PF_ProgPtr ref_of(instance_record* inst) {
    return reinterpret_cast<PF_ProgPtr>(inst ? static_cast<void*>(inst) : static_cast<void*>(&global_token));
  }
  bool known_ref(PF_ProgPtr ref) const {
    if (static_cast<const void*>(ref) == &global_token) return true;
    return find_instance(ref) != nullptr;
  }
  instance_record* find_instance(PF_ProgPtr ref) const {
    for (const auto& inst : instances)
      if (static_cast<const void*>(inst.get()) == static_cast<const void*>(ref)) return inst.get();
    return nullptr;
  }
  instance_record& instance(instance_id id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= instances.size())
      throw std::out_of_range(cat("fake_host: no instance ", id));
    return *instances[static_cast<std::size_t>(id)];
  }

  handle_record* live_handle(PF_Handle h, const char* what) {
    auto it = handles.find(static_cast<const void*>(h));
    if (it == handles.end()) {
      note(cat(what, ": not a handle of this host"));
      return nullptr;
    }
    if (!it->second->alive) {
      note(cat(what, ": handle already disposed"));
      return nullptr;
    }
    return it->second.get();
  }

  PF_Handle make_handle(A_HandleSize size) {
    auto rec = std::make_unique<handle_record>();
    rec->data = std::malloc(static_cast<std::size_t>(std::max<A_HandleSize>(size, 1)));
    if (!rec->data) return nullptr;
    std::memset(rec->data, handle_fill, static_cast<std::size_t>(std::max<A_HandleSize>(size, 1)));
    rec->size = size;
    PF_Handle h = &rec->data;
    handles.emplace(static_cast<const void*>(h), std::move(rec));
    return h;
  }

  template <class Record>
  Record* live(registry<Record>& reg, const void* key, const char* what) {
    auto it = reg.find(key);
    if (it == reg.end() || !it->second->alive) {
      note(cat(what, it == reg.end() ? ": unknown handle" : ": handle already disposed"));
      return nullptr;
    }
    return it->second.get();
  }

  suite_entry* find_suite(std::string_view name, A_long version) {
    for (auto& e : suites)
      if (e.name == name && e.version == version) return &e;
    return nullptr;
  }

  void apply_profile() {
    for (auto& e : suites)
      e.removed = app == host_app::premiere_pro && e.name.rfind("AEGP ", 0) == 0 && e.name != kAEGPPFInterfaceSuite;
    cfg.effect_handle_available = app == host_app::after_effects;
  }

  std::vector<PF_ParamDef> fresh_values() const { return defs; }

  void fit_values(instance_record& inst) const {
    const std::size_t old = inst.values.size();
    inst.values.resize(defs.size());
    for (std::size_t i = 0; i < defs.size(); ++i)
      if (i >= old || inst.values[i].param_type != defs[i].param_type) inst.values[i] = defs[i];
  }

  void check_declaration(PF_ParamDef& def);
  void after_command(PF_Cmd cmd, instance_record* inst, const PF_OutData& out,
                     const std::vector<PF_ParamDef>& given, std::vector<PF_ParamDef>& work, PF_Err err,
                     std::uint64_t started);
};

namespace {

std::atomic<fake_host::state*> g_active{nullptr};
std::mutex g_active_mutex;

fake_host::state& active() {
  fake_host::state* s = g_active.load();
  if (!s) {
    std::fputs("fake_host: a host callback was called with no fake_host alive\n", stderr);
    std::abort();
  }
  return *s;
}

// --- Basic suite -------------------------------------------------------------

SPErr sp_acquire(const char* name, A_long version, const void** suite) {
  if (!name || !suite) return kSPBadParameterError;
  *suite = nullptr;
  auto& s = active();
  std::lock_guard lock(s.mu);
  suite_entry* e = s.find_suite(name, version);
  if (!e) {
    s.note(cat("AcquireSuite: no suite \"", name, "\" version ", version, " in any host"));
    return kSPSuiteNotFoundError;
  }
  if (e->removed) return kSPSuiteNotFoundError;
  ++e->outstanding;
  *suite = e->table;
  return kSPNoError;
}

SPErr sp_release(const char* name, A_long version) {
  if (!name) return kSPBadParameterError;
  auto& s = active();
  std::lock_guard lock(s.mu);
  suite_entry* e = s.find_suite(name, version);
  if (!e || e->outstanding == 0) {
    s.note(cat("ReleaseSuite: \"", name, "\" version ", version, " was not acquired"));
    return kSPBadParameterError;
  }
  --e->outstanding;
  return kSPNoError;
}

// --- Handles -------------------------------------------------------------------

PF_Handle h_new(A_HandleSize size) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  if (s.cfg.handle_allocation_fails || size > max_allocation) return nullptr;
  return s.make_handle(size);
}

void* h_lock(PF_Handle h) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  handle_record* rec = s.live_handle(h, "host_lock_handle");
  if (!rec) return nullptr;
  ++rec->locks;
  return rec->data;
}

void h_unlock(PF_Handle h) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  handle_record* rec = s.live_handle(h, "host_unlock_handle");
  if (!rec) return;
  if (rec->locks == 0) {
    s.note("host_unlock_handle: handle is not locked");
    return;
  }
  --rec->locks;
}

void h_dispose(PF_Handle h) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  handle_record* rec = s.live_handle(h, "host_dispose_handle");
  if (!rec) return;
  if (rec->locks > 0) s.note("host_dispose_handle: handle is still locked");
  std::free(rec->data);
  rec->data = nullptr;
  rec->size = 0;
  rec->locks = 0;
  rec->alive = false;
}

A_HandleSize h_size(PF_Handle h) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  handle_record* rec = s.live_handle(h, "host_get_handle_size");
  return rec ? rec->size : 0;
}

// Always moves the data, so a plug-in that keeps an address across a resize
// reads freed memory (which the sanitizers report).
PF_Err h_resize(A_HandleSize new_size, PF_Handle* hp) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  if (!hp) {
    s.note("host_resize_handle: null handle pointer");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  handle_record* rec = s.live_handle(*hp, "host_resize_handle");
  if (!rec) return PF_Err_BAD_CALLBACK_PARAM;
  if (rec->locks > 0) {
    s.note("host_resize_handle: handle is locked");
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  if (s.cfg.handle_allocation_fails || new_size > max_allocation) return PF_Err_OUT_OF_MEMORY;
  const std::size_t n = static_cast<std::size_t>(std::max<A_HandleSize>(new_size, 1));
  void* moved = std::malloc(n);
  if (!moved) return PF_Err_OUT_OF_MEMORY;
  std::memset(moved, handle_fill, n);
  std::memcpy(moved, rec->data, static_cast<std::size_t>(std::min(rec->size, new_size)));
  std::free(rec->data);
  rec->data = moved;
  rec->size = new_size;
  return PF_Err_NONE;
}

// --- ANSI ----------------------------------------------------------------------

A_long ansi_sprintf(A_char* buffer, const A_char* format, ...) {
  auto& s = active();
  if (!buffer || !format) {
    std::lock_guard lock(s.mu);
    s.note("sprintf: null buffer or format");
    return -1;
  }
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, ansi_capacity, format, args);
  va_end(args);
  if (n >= static_cast<int>(ansi_capacity)) {
    std::lock_guard lock(s.mu);
    s.note(cat("sprintf: ", n, " characters do not fit ", ansi_capacity - 1));
    return static_cast<A_long>(ansi_capacity - 1);
  }
  return n;
}

A_char* ansi_strcpy(A_char* dest, const A_char* src) {
  auto& s = active();
  if (!dest || !src) {
    std::lock_guard lock(s.mu);
    s.note("strcpy: null argument");
    return dest;
  }
  const std::size_t n = strnlen(src, ansi_capacity);
  if (n == ansi_capacity) {
    std::lock_guard lock(s.mu);
    s.note(cat("strcpy: text does not fit ", ansi_capacity - 1, " characters"));
  }
  const std::size_t copied = std::min(n, ansi_capacity - 1);
  std::memmove(dest, src, copied);
  dest[copied] = '\0';
  return dest;
}

// --- PF suites -------------------------------------------------------------------

PF_Err set_options_button_name(PF_ProgPtr ref, const A_char* name) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  if (!s.known_ref(ref) || !name) {
    s.note("PF_SetOptionsButtonName: bad effect_ref or name");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  s.button_name.assign(name, strnlen(name, PF_MAX_EFFECT_PARAM_NAME_LEN + 1));
  return PF_Err_NONE;
}

PF_Err update_param_ui(PF_ProgPtr ref, PF_ParamIndex index, const PF_ParamDef* def) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  instance_record* inst = s.find_instance(ref);
  if (!inst || !def) {
    s.note("PF_UpdateParamUI: bad effect_ref or definition");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (index <= 0 || static_cast<std::size_t>(index) >= inst->values.size()) {
    s.note(cat("PF_UpdateParamUI: no parameter ", index));
    return PF_Err_INVALID_INDEX;
  }
  inst->values[static_cast<std::size_t>(index)].ui_flags = def->ui_flags;
  s.ui_updates.push_back({inst->id, index, def->ui_flags});
  return PF_Err_NONE;
}

PF_Err does_view_have_xform(PF_ProgPtr ref, AEGP_ItemViewP view, PF_Boolean* has_xform) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  if (!s.known_ref(ref) || static_cast<const void*>(view) != &s.view_token || !has_xform) {
    s.note("PF_DoesViewHaveColorSpaceXform: bad effect_ref, view or result pointer");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *has_xform = s.cfg.view_has_color_transform ? 1 : 0;
  return PF_Err_NONE;
}

template <class T>
T square_channel(T c, std::uint64_t white) {
  const std::uint64_t v = (static_cast<std::uint64_t>(c) * c + white / 2) / white;
  return static_cast<T>(std::min<std::uint64_t>(v, std::numeric_limits<T>::max()));
}

PF_Err xform_to_view(PF_ProgPtr ref, AEGP_ItemViewP view, PF_EffectWorld* src, PF_EffectWorld* dst) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  if (!s.known_ref(ref) || static_cast<const void*>(view) != &s.view_token) {
    s.note("PF_XformWorkingToViewColorSpace: bad effect_ref or view");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (!src || !dst || !src->data || !dst->data || src->width != dst->width || src->height != dst->height ||
      depth_of(*src) != depth_of(*dst)) {
    s.note("PF_XformWorkingToViewColorSpace: worlds missing or of different size or depth");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (s.cfg.color_transform_fails) return PF_Err_INVALID_CALLBACK;
  const world_depth depth = depth_of(*src);
  const bool square = s.cfg.transform == view_transform::square;
  for (A_long y = 0; y < src->height; ++y) {
    auto* from = static_cast<std::uint8_t*>(src->data) + static_cast<std::ptrdiff_t>(y) * src->rowbytes;
    auto* to = static_cast<std::uint8_t*>(dst->data) + static_cast<std::ptrdiff_t>(y) * dst->rowbytes;
    for (A_long x = 0; x < src->width; ++x) {
      switch (depth) {
        case world_depth::bits8: {
          PF_Pixel8 p = reinterpret_cast<PF_Pixel8*>(from)[x];
          if (square)
            p = {p.alpha, square_channel(p.red, 255), square_channel(p.green, 255), square_channel(p.blue, 255)};
          reinterpret_cast<PF_Pixel8*>(to)[x] = p;
          break;
        }
        case world_depth::bits16: {
          PF_Pixel16 p = reinterpret_cast<PF_Pixel16*>(from)[x];
          if (square)
            p = {p.alpha, square_channel(p.red, 32768), square_channel(p.green, 32768), square_channel(p.blue, 32768)};
          reinterpret_cast<PF_Pixel16*>(to)[x] = p;
          break;
        }
        case world_depth::bits32: {
          PF_PixelFloat p = reinterpret_cast<PF_PixelFloat*>(from)[x];
          if (square) p = {p.alpha, p.red * p.red, p.green * p.green, p.blue * p.blue};
          reinterpret_cast<PF_PixelFloat*>(to)[x] = p;
          break;
        }
      }
    }
  }
  s.transforms.push_back({src->width, src->height, depth});
  return PF_Err_NONE;
}

// --- AEGP suites -------------------------------------------------------------------

A_Err get_new_effect(AEGP_PluginID, PF_ProgPtr ref, AEGP_EffectRefH* effect) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  if (!effect) return A_Err_PARAMETER;
  *effect = nullptr;
  instance_record* inst = s.find_instance(ref);
  if (!inst) return A_Err_PARAMETER;
  if (!s.cfg.effect_handle_available) return A_Err_NOT_IN_CURRENT_HOST;
  *effect = static_cast<AEGP_EffectRefH>(
      const_cast<void*>(enroll(s.effects, std::make_unique<effect_record>(effect_record{inst}))));
  return A_Err_NONE;
}

A_Err dispose_effect(AEGP_EffectRefH effect) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  effect_record* rec = s.live(s.effects, effect, "AEGP_DisposeEffect");
  if (!rec) return A_Err_PARAMETER;
  rec->alive = false;
  return A_Err_NONE;
}

A_Err get_effect_stream(AEGP_PluginID, AEGP_EffectRefH effect, PF_ParamIndex index, AEGP_StreamRefH* stream) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  if (!stream) return A_Err_PARAMETER;
  *stream = nullptr;
  effect_record* rec = s.live(s.effects, effect, "AEGP_GetNewEffectStreamByIndex");
  if (!rec) return A_Err_PARAMETER;
  if (index < 0 || static_cast<std::size_t>(index) >= rec->inst->values.size()) {
    s.note(cat("AEGP_GetNewEffectStreamByIndex: no parameter ", index));
    return A_Err_PARAMETER;
  }
  *stream = static_cast<AEGP_StreamRefH>(
      const_cast<void*>(enroll(s.streams, std::make_unique<stream_record>(stream_record{rec->inst, index}))));
  return A_Err_NONE;
}

A_Err dispose_stream(AEGP_StreamRefH stream) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  stream_record* rec = s.live(s.streams, stream, "AEGP_DisposeStream");
  if (!rec) return A_Err_PARAMETER;
  rec->alive = false;
  return A_Err_NONE;
}

A_Err set_stream_value(AEGP_PluginID, AEGP_StreamRefH stream, AEGP_StreamValue2* value) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  stream_record* rec = s.live(s.streams, stream, "AEGP_SetStreamValue");
  if (!rec || !value) return A_Err_PARAMETER;
  s.stream_writes.push_back({rec->inst->id, rec->index, value->val});
  return A_Err_NONE;
}

A_Err set_dynamic_stream_flag(AEGP_StreamRefH stream, AEGP_DynStreamFlags flag, A_Boolean undoable, A_Boolean set) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  stream_record* rec = s.live(s.streams, stream, "AEGP_SetDynamicStreamFlag");
  if (!rec) return A_Err_PARAMETER;
  s.flag_writes.push_back({rec->inst->id, rec->index, flag, undoable != 0, set != 0});
  return A_Err_NONE;
}

world_depth depth_of_type(AEGP_WorldType type) {
  return type == AEGP_WorldType_16 ? world_depth::bits16
         : type == AEGP_WorldType_32 ? world_depth::bits32
                                     : world_depth::bits8;
}

A_Err world_new(AEGP_PluginID, AEGP_WorldType type, A_long width, A_long height, AEGP_WorldH* world) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  if (!world) return A_Err_PARAMETER;
  *world = nullptr;
  if (type != AEGP_WorldType_8 && type != AEGP_WorldType_16 && type != AEGP_WorldType_32) {
    s.note(cat("AEGP_New: world type ", type));
    return A_Err_PARAMETER;
  }
  if (width <= 0 || height <= 0) {
    s.note(cat("AEGP_New: size ", width, " x ", height));
    return A_Err_PARAMETER;
  }
  if (s.cfg.world_creation_fails) return A_Err_ALLOC;
  auto rec = std::make_unique<world_record>();
  rec->type = type;
  rec->born = s.serial;
  try {
    rec->pixels = std::make_unique<fake_world>(width, height, depth_of_type(type), s.cfg.row_padding);
  } catch (const std::length_error&) {
    return A_Err_ALLOC;
  }
  *world = static_cast<AEGP_WorldH>(const_cast<void*>(enroll(s.worlds, std::move(rec))));
  return A_Err_NONE;
}

A_Err world_dispose(AEGP_WorldH world) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  world_record* rec = s.live(s.worlds, world, "AEGP_Dispose (world)");
  if (!rec) return A_Err_PARAMETER;
  if (rec->owned_by_receipt) {
    s.note("AEGP_Dispose (world): the world belongs to a frame receipt");
    return A_Err_PARAMETER;
  }
  rec->alive = false;
  rec->pixels.reset();
  return A_Err_NONE;
}

A_Err world_get_type(AEGP_WorldH world, AEGP_WorldType* type) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  world_record* rec = s.live(s.worlds, world, "AEGP_GetType");
  if (!rec || !type) return A_Err_PARAMETER;
  *type = rec->type;
  return A_Err_NONE;
}

A_Err world_get_size(AEGP_WorldH world, A_long* width, A_long* height) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  world_record* rec = s.live(s.worlds, world, "AEGP_GetSize");
  if (!rec || !width || !height) return A_Err_PARAMETER;
  *width = rec->pixels->width();
  *height = rec->pixels->height();
  return A_Err_NONE;
}

A_Err world_get_row_bytes(AEGP_WorldH world, A_u_long* row_bytes) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  world_record* rec = s.live(s.worlds, world, "AEGP_GetRowBytes");
  if (!rec || !row_bytes) return A_Err_PARAMETER;
  *row_bytes = static_cast<A_u_long>(rec->pixels->row_bytes());
  return A_Err_NONE;
}

template <class Pixel>
A_Err world_base(AEGP_WorldH world, Pixel** base, AEGP_WorldType wanted, const char* what) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  world_record* rec = s.live(s.worlds, world, what);
  if (!rec || !base) return A_Err_PARAMETER;
  *base = nullptr;
  if (rec->type != wanted) {
    s.note(cat(what, ": the world is ", depth_name(depth_of_type(rec->type))));
    return A_Err_PARAMETER;
  }
  *base = static_cast<Pixel*>(rec->pixels->get()->data);
  return A_Err_NONE;
}

A_Err world_base8(AEGP_WorldH w, PF_Pixel8** p) { return world_base(w, p, AEGP_WorldType_8, "AEGP_GetBaseAddr8"); }
A_Err world_base16(AEGP_WorldH w, PF_Pixel16** p) { return world_base(w, p, AEGP_WorldType_16, "AEGP_GetBaseAddr16"); }
A_Err world_base32(AEGP_WorldH w, PF_PixelFloat** p) {
  return world_base(w, p, AEGP_WorldType_32, "AEGP_GetBaseAddr32");
}

A_Err world_fill_out(AEGP_WorldH world, PF_EffectWorld* pf_world) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  world_record* rec = s.live(s.worlds, world, "AEGP_FillOutPFEffectWorld");
  if (!rec || !pf_world) return A_Err_PARAMETER;
  *pf_world = *rec->pixels->get();
  return A_Err_NONE;
}

A_Err get_active_item(AEGP_ItemH* item) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  if (!item) return A_Err_PARAMETER;
  *item = s.cfg.has_active_item ? reinterpret_cast<AEGP_ItemH>(&s.item_token) : nullptr;
  return A_Err_NONE;
}

A_Err get_item_mru_view(AEGP_ItemH item, AEGP_ItemViewP* view) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  if (!view) return A_Err_PARAMETER;
  *view = nullptr;
  if (static_cast<const void*>(item) != &s.item_token) {
    s.note("AEGP_GetItemMRUView: not an item of this host");
    return A_Err_PARAMETER;
  }
  *view = s.cfg.has_mru_view ? reinterpret_cast<AEGP_ItemViewP>(&s.view_token) : nullptr;
  return A_Err_NONE;
}

A_Err new_options_upstream(AEGP_PluginID, AEGP_EffectRefH effect, AEGP_LayerRenderOptionsH* options) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  if (!options) return A_Err_PARAMETER;
  *options = nullptr;
  effect_record* rec = s.live(s.effects, effect, "AEGP_NewFromUpstreamOfEffect");
  if (!rec) return A_Err_PARAMETER;
  *options = static_cast<AEGP_LayerRenderOptionsH>(
      const_cast<void*>(enroll(s.render_options, std::make_unique<options_record>(options_record{rec->inst}))));
  return A_Err_NONE;
}

A_Err dispose_options(AEGP_LayerRenderOptionsH options) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  options_record* rec = s.live(s.render_options, options, "AEGP_Dispose (render options)");
  if (!rec) return A_Err_PARAMETER;
  rec->alive = false;
  return A_Err_NONE;
}

// Renders the layer below the effect: a copy of the instance's input world.
A_Err render_and_checkout(AEGP_LayerRenderOptionsH options, AEGP_RenderSuiteCheckForCancel cancel, void* refcon,
                          AEGP_FrameReceiptH* receipt) {
  auto& s = active();
  if (!receipt) return A_Err_PARAMETER;
  *receipt = nullptr;
  if (cancel) {
    A_Boolean stop = 0;
    if (cancel(refcon, &stop) == A_Err_NONE && stop) return PF_Interrupt_CANCEL;
  }
  std::lock_guard lock(s.mu);
  options_record* opts = s.live(s.render_options, options, "AEGP_RenderAndCheckoutLayerFrame");
  if (!opts) return A_Err_PARAMETER;
  if (s.cfg.layer_render_fails || !opts->inst->has_input) return A_Err_GENERIC;
  const PF_EffectWorld& in = opts->inst->input;
  const world_depth depth = depth_of(in);
  auto world = std::make_unique<world_record>();
  world->type = depth == world_depth::bits16 ? AEGP_WorldType_16
                : depth == world_depth::bits32 ? AEGP_WorldType_32
                                               : AEGP_WorldType_8;
  world->pixels = std::make_unique<fake_world>(in.width, in.height, depth, s.cfg.row_padding);
  world->owned_by_receipt = true;
  world->born = s.serial;
  for (A_long y = 0; y < in.height; ++y)
    std::memcpy(world->pixels->row(y),
                static_cast<const std::uint8_t*>(in.data) + static_cast<std::ptrdiff_t>(y) * in.rowbytes,
                static_cast<std::size_t>(in.width) * bytes_per_pixel(depth));
  world_record* w = world.get();
  enroll(s.worlds, std::move(world));
  *receipt = static_cast<AEGP_FrameReceiptH>(
      const_cast<void*>(enroll(s.receipts, std::make_unique<receipt_record>(receipt_record{w}))));
  return A_Err_NONE;
}

A_Err get_receipt_world(AEGP_FrameReceiptH receipt, AEGP_WorldH* world) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  if (!world) return A_Err_PARAMETER;
  *world = nullptr;
  receipt_record* rec = s.live(s.receipts, receipt, "AEGP_GetReceiptWorld");
  if (!rec) return A_Err_PARAMETER;
  *world = reinterpret_cast<AEGP_WorldH>(rec->world);
  return A_Err_NONE;
}

A_Err checkin_frame(AEGP_FrameReceiptH receipt) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  receipt_record* rec = s.live(s.receipts, receipt, "AEGP_CheckinFrame");
  if (!rec) return A_Err_PARAMETER;
  rec->alive = false;
  rec->world->alive = false;
  rec->world->pixels.reset();
  return A_Err_NONE;
}

// --- Platform data ------------------------------------------------------------------

PF_Err get_platform_data(PF_ProgPtr ref, PF_PlatDataID which, void* data) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  if (!s.known_ref(ref) || !data) {
    s.note("get_platform_data: bad effect_ref or result pointer");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (which != PF_PlatData_MAIN_WND) {
    s.note(cat("get_platform_data: unknown request ", which));
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *static_cast<void**>(data) = s.cfg.main_window;
  return PF_Err_NONE;
}

// --- Interaction callbacks ---------------------------------------------------------

PF_Err add_param(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDef* def) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  if (!s.declaring) {
    s.note("add_param: called outside PARAMS_SETUP");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (!s.known_ref(ref) || !def) {
    s.note("add_param: bad effect_ref or definition");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (index != -1 && static_cast<std::size_t>(index) != s.defs.size()) {
    s.note(cat("add_param: index ", index, " is neither -1 nor the next index"));
    return PF_Err_INVALID_INDEX;
  }
  if (s.add_param_calls++ == s.cfg.add_param_fails_at) return s.cfg.add_param_error;
  PF_ParamDef copy = *def;
  s.check_declaration(copy);
  if (copy.param_type != PF_Param_LAYER && copy.param_type != PF_Param_SLIDER &&
      copy.param_type != PF_Param_FLOAT_SLIDER && copy.param_type != PF_Param_POPUP &&
      copy.param_type != PF_Param_CHECKBOX && copy.param_type != PF_Param_COLOR &&
      copy.param_type != PF_Param_BUTTON) {
    s.note(cat("add_param: unknown parameter type ", copy.param_type));
    return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  }
  s.defs.push_back(copy);
  return PF_Err_NONE;
}

PF_Err register_ui(PF_ProgPtr ref, PF_CustomUIInfo* info) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  if (!s.known_ref(ref) || !info) {
    s.note("register_ui: bad effect_ref or record");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  s.ui_events = info->events;
  return PF_Err_NONE;
}

PF_Err checkout_param(PF_ProgPtr ref, PF_ParamIndex index, A_long, A_long, A_u_long, PF_ParamDef* param) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  instance_record* inst = s.find_instance(ref);
  if (!inst || !param) {
    s.note("checkout_param: bad effect_ref or result pointer");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (index < 0 || static_cast<std::size_t>(index) >= inst->values.size()) {
    s.note(cat("checkout_param: no parameter ", index));
    return PF_Err_INVALID_INDEX;
  }
  *param = inst->values[static_cast<std::size_t>(index)];
  if (index == 0) param->u.ld = inst->has_input ? inst->input : PF_EffectWorld{};
  ++inst->checkouts;
  return PF_Err_NONE;
}

PF_Err checkin_param(PF_ProgPtr ref, PF_ParamDef* param) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  instance_record* inst = s.find_instance(ref);
  if (!inst || !param) {
    s.note("checkin_param: bad effect_ref or parameter");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (inst->checkouts == 0) {
    s.note("checkin_param: nothing is checked out");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  --inst->checkouts;
  return PF_Err_NONE;
}

// --- Utility callbacks -------------------------------------------------------------

template <class Pixel>
Pixel fetch(const PF_EffectWorld& src, A_long x, A_long y) {
  const auto* row = static_cast<const std::uint8_t*>(src.data) + static_cast<std::ptrdiff_t>(y) * src.rowbytes;
  const bool src_deep = depth_of(src) == world_depth::bits16;
  if constexpr (std::is_same_v<Pixel, PF_Pixel16>) {
    return src_deep ? reinterpret_cast<const PF_Pixel16*>(row)[x] : to16(reinterpret_cast<const PF_Pixel8*>(row)[x]);
  } else {
    return src_deep ? to8(reinterpret_cast<const PF_Pixel16*>(row)[x]) : reinterpret_cast<const PF_Pixel8*>(row)[x];
  }
}

template <class Pixel>
PF_Err iterate_any(PF_InData* in_data, A_long progress_base, A_long progress_final, PF_EffectWorld* src,
                   const PF_Rect* area, void* refcon, PF_Err (*pix_fn)(void*, A_long, A_long, Pixel*, Pixel*),
                   PF_EffectWorld* dst) {
  constexpr bool deep = std::is_same_v<Pixel, PF_Pixel16>;
  const char* what = deep ? "iterate16" : "iterate";
  auto& s = active();
  PF_Rect rect{};
  int threads = 1;
  {
    std::lock_guard lock(s.mu);
    if (!in_data || !pix_fn || !dst || !dst->data || !src || !src->data) {
      s.note(cat(what, ": missing in_data, pixel function or world"));
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    const world_depth want = deep ? world_depth::bits16 : world_depth::bits8;
    if (depth_of(*dst) != want) {
      s.note(cat(what, ": the output world is ", depth_name(depth_of(*dst))));
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (depth_of(*src) == world_depth::bits32) {
      s.note(cat(what, ": the source world is float"));
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    rect = area ? *area : PF_Rect{0, 0, dst->width, dst->height};
    rect.left = std::max<A_long>(rect.left, 0);
    rect.top = std::max<A_long>(rect.top, 0);
    rect.right = std::min(rect.right, dst->width);
    rect.bottom = std::min(rect.bottom, dst->height);
    if (src->width < rect.right || src->height < rect.bottom) {
      s.note(cat(what, ": the source world is smaller than the area"));
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    const A_long rows = std::max<A_long>(rect.bottom - rect.top, 0);
    threads = std::clamp<int>(s.cfg.iterate_threads, 1, std::max<A_long>(rows, 1));
    if (s.cfg.iterate_result != PF_Err_NONE) {
      s.iterates.push_back({deep, progress_base, progress_final, rect, 0, s.cfg.iterate_result});
      return s.cfg.iterate_result;
    }
  }

  std::atomic<PF_Err> first_error{PF_Err_NONE};
  const bool converts = depth_of(*src) != depth_of(*dst);
  auto run_rows = [&](A_long from, A_long to) {
    for (A_long y = from; y < to && first_error.load(std::memory_order_relaxed) == PF_Err_NONE; ++y) {
      auto* out_row = reinterpret_cast<Pixel*>(static_cast<std::uint8_t*>(dst->data) +
                                               static_cast<std::ptrdiff_t>(y) * dst->rowbytes);
      auto* in_row = static_cast<std::uint8_t*>(src->data) + static_cast<std::ptrdiff_t>(y) * src->rowbytes;
      for (A_long x = rect.left; x < rect.right; ++x) {
        // A source of the other depth is handed over converted, as a copy.
        Pixel converted{};
        Pixel* in = &converted;
        if (converts)
          converted = fetch<Pixel>(*src, x, y);
        else
          in = reinterpret_cast<Pixel*>(in_row) + x;
        if (PF_Err err = pix_fn(refcon, x, y, in, out_row + x); err != PF_Err_NONE) {
          PF_Err none = PF_Err_NONE;
          first_error.compare_exchange_strong(none, err);
          return;
        }
      }
    }
  };
  const A_long rows = rect.bottom - rect.top;
  if (rows > 0) {
    std::vector<std::thread> workers;
    auto block = [&](int i) { return rect.top + static_cast<A_long>(static_cast<long long>(rows) * i / threads); };
    for (int i = 1; i < threads; ++i) workers.emplace_back(run_rows, block(i), block(i + 1));
    run_rows(block(0), block(1));
    for (auto& w : workers) w.join();
  }
  const PF_Err result = first_error.load();
  std::lock_guard lock(s.mu);
  s.iterates.push_back({deep, progress_base, progress_final, rect, threads, result});
  return result;
}

PF_Err iterate8(PF_InData* in_data, A_long base, A_long final, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                PF_IteratePixel8Func fn, PF_EffectWorld* dst) {
  return iterate_any<PF_Pixel8>(in_data, base, final, src, area, refcon, fn, dst);
}

PF_Err iterate16(PF_InData* in_data, A_long base, A_long final, PF_EffectWorld* src, const PF_Rect* area,
                 void* refcon, PF_IteratePixel16Func fn, PF_EffectWorld* dst) {
  return iterate_any<PF_Pixel16>(in_data, base, final, src, area, refcon, fn, dst);
}

PF_Err new_world(PF_ProgPtr ref, A_long width, A_long height, PF_NewWorldFlags flags, PF_EffectWorld* world) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  if (!s.known_ref(ref) || !world) {
    s.note("new_world: bad effect_ref or world");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (width <= 0 || height <= 0) {
    s.note(cat("new_world: size ", width, " x ", height));
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (s.cfg.world_creation_fails) return PF_Err_OUT_OF_MEMORY;
  std::unique_ptr<fake_world> w;
  try {
    w = std::make_unique<fake_world>(width, height,
                                     (flags & PF_NewWorldFlag_DEEP_PIXELS) ? world_depth::bits16 : world_depth::bits8,
                                     s.cfg.row_padding);
  } catch (const std::length_error&) {
    return PF_Err_OUT_OF_MEMORY;
  }
  *world = *w->get();
  s.pf_worlds.emplace(w->get()->data, std::move(w));
  return PF_Err_NONE;
}

PF_Err dispose_world(PF_ProgPtr, PF_EffectWorld* world) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  if (!world) {
    s.note("dispose_world: null world");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  auto it = s.pf_worlds.find(world->data);
  if (it == s.pf_worlds.end()) {
    s.note("dispose_world: not a world made by new_world, or already disposed");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  s.pf_worlds.erase(it);
  world->data = nullptr;
  return PF_Err_NONE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Declarations and after-command checks

void fake_host::state::check_declaration(PF_ParamDef& def) {
  if (!terminated(def.name, sizeof def.name)) {
    note("add_param: name is not terminated within its field");
    def.name[sizeof def.name - 1] = '\0';
  }
  const std::string name = def.name;
  for (const auto& d : defs)
    if (d.param_type != PF_Param_LAYER && d.uu.id == def.uu.id)
      note(cat("add_param: \"", name, "\" repeats the id ", def.uu.id));
  auto keep = [this](const A_char* text) -> const A_char* {
    texts.emplace_back(text ? text : "");
    return texts.back().c_str();
  };
  switch (def.param_type) {
    case PF_Param_SLIDER: {
      const auto& sd = def.u.sd;
      if (!terminated(sd.value_str, sizeof sd.value_str) || !terminated(sd.value_desc, sizeof sd.value_desc))
        note(cat("add_param: \"", name, "\": value text not terminated"));
      if (!(sd.valid_min <= sd.slider_min && sd.slider_min <= sd.slider_max && sd.slider_max <= sd.valid_max) ||
          sd.dephault < sd.valid_min || sd.dephault > sd.valid_max || sd.value < sd.valid_min ||
          sd.value > sd.valid_max)
        note(cat("add_param: \"", name, "\": slider ranges, value or default out of order"));
      break;
    }
    case PF_Param_FLOAT_SLIDER: {
      const auto& f = def.u.fs_d;
      if (!(f.valid_min <= f.slider_min && f.slider_min <= f.slider_max && f.slider_max <= f.valid_max &&
            f.valid_min <= f.dephault && f.dephault <= f.valid_max && f.valid_min <= f.value &&
            f.value <= f.valid_max))
        note(cat("add_param: \"", name, "\": float slider ranges, value or default out of order"));
      break;
    }
    case PF_Param_POPUP: {
      auto& p = def.u.pd;
      if (!p.names) {
        note(cat("add_param: \"", name, "\": popup without choices"));
      } else {
        const std::string names = p.names;
        const auto entries = static_cast<A_long>(std::count(names.begin(), names.end(), '|')) + 1;
        if (entries != p.num_choices)
          note(cat("add_param: \"", name, "\": ", p.num_choices, " choices declared, ", entries, " given"));
      }
      if (p.value < 1 || p.value > p.num_choices || p.dephault < 1 || p.dephault > p.num_choices)
        note(cat("add_param: \"", name, "\": popup value or default outside 1..", p.num_choices));
      p.names = keep(p.names);
      break;
    }
    case PF_Param_CHECKBOX: {
      auto& b = def.u.bd;
      if ((b.value != 0 && b.value != 1) || (b.dephault != 0 && b.dephault != 1))
        note(cat("add_param: \"", name, "\": checkbox value or default not 0 or 1"));
      b.label = keep(b.label);
      break;
    }
    case PF_Param_BUTTON: def.u.button_d.label = keep(def.u.button_d.label); break;
    default: break;
  }
}

void fake_host::state::after_command(PF_Cmd cmd, instance_record* inst, const PF_OutData& out,
                                     const std::vector<PF_ParamDef>& given, std::vector<PF_ParamDef>& work,
                                     PF_Err err, std::uint64_t started) {
  const std::string when = cat(command_name(cmd), ": ");
  history.push_back({cmd, inst ? inst->id : -1, err});
  last_out = out;
  if (!terminated(out.return_msg, sizeof out.return_msg)) note(when + "return_msg is not terminated");

  if (inst) {
    if (out.sequence_data) {
      auto it = handles.find(static_cast<const void*>(out.sequence_data));
      if (it == handles.end() || !it->second->alive) {
        note(when + "sequence_data left pointing at a handle that is not alive");
        inst->seq = nullptr;
      } else {
        inst->seq = out.sequence_data;
      }
    } else {
      inst->seq = nullptr;
    }
    for (std::size_t i = 1; i < work.size() && i < inst->values.size(); ++i) {
      if (work[i].uu.change_flags & PF_ChangeFlag_CHANGED_VALUE) {
        copy_value(inst->values[i], work[i]);
        changes.push_back({inst->id, static_cast<PF_ParamIndex>(i), cmd});
      } else if (!same_value(work[i], given[i])) {
        note(cat(when, "parameter ", i, " was rewritten without PF_ChangeFlag_CHANGED_VALUE"));
      }
    }
  }

  if (cmd == PF_Cmd_PARAMS_SETUP) {
    if (err == PF_Err_NONE && out.num_params != static_cast<A_long>(defs.size()))
      note(cat(when, "num_params is ", out.num_params, " but ", defs.size(), " parameters were added"));
    for (auto& i : instances) fit_values(*i);
  }

  if (in_flight != 1) return;  // other commands run: their suites and locks are theirs
  for (const auto& e : suites)
    if (e.outstanding > 0)
      note(cat(when, "\"", e.name, "\" version ", e.version, " still acquired ", e.outstanding, " time(s)"));
  for (const auto& [key, h] : handles)
    if (h->alive && h->locks > 0) note(cat(when, "a handle is still locked ", h->locks, " time(s)"));
  if (count_alive(effects) > 0) note(when + "an AEGP effect was not disposed");
  if (count_alive(streams) > 0) note(when + "a stream was not disposed");
  if (count_alive(receipts) > 0) note(when + "a frame receipt was not checked in");
  if (count_alive(render_options) > 0) note(when + "layer render options were not disposed");
  if (!pf_worlds.empty()) note(cat(when, pf_worlds.size(), " world(s) from new_world not disposed"));
  // Only global set-up makes worlds that outlive their command.
  if (cmd != PF_Cmd_GLOBAL_SETUP)
    for (const auto& [key, w] : worlds)
      if (w->alive && w->born >= started) note(when + "an AEGP world made during the command is still alive");
  for (const auto& i : instances)
    if (i->checkouts > 0) note(cat(when, "instance ", i->id, " has ", i->checkouts, " parameter(s) checked out"));
  // A host that withholds the world suite cannot expect its worlds back.
  const suite_entry* world_suite = find_suite(kAEGPWorldSuite, kAEGPWorldSuiteVersion3);
  if (cmd == PF_Cmd_GLOBAL_SETDOWN && count_alive(worlds) > 0 && world_suite && !world_suite->removed)
    note(cat(when, count_alive(worlds), " AEGP world(s) still alive"));
}

// ---------------------------------------------------------------------------
// fake_host

fake_host::fake_host(PF_EntryPointFunc entry, host_app app) : s_(std::make_unique<state>()) {
  std::lock_guard guard(g_active_mutex);
  if (g_active.load()) throw std::logic_error("fake_host: only one host may exist at a time");
  state& s = *s_;
  s.entry = entry;
  s.app = app;
  s.pica = {sp_acquire, sp_release};
  s.inter = {add_param, register_ui, checkout_param, checkin_param};
  s.utils = {iterate8, iterate16, new_world, dispose_world, {ansi_sprintf, ansi_strcpy}, get_platform_data};

  auto& t = s.tables;
  t.handle = {h_new, h_lock, h_unlock, h_dispose, h_size, h_resize};
  t.ansi = {ansi_sprintf, ansi_strcpy};
  t.effect_ui = {set_options_button_name};
  t.param_utils = {update_param_ui};
  t.color_settings = {does_view_have_xform, xform_to_view};
  t.pf_interface = {get_new_effect};
  t.effect1 = t.effect2 = {dispose_effect};
  t.stream7 = t.stream9 = {get_effect_stream, dispose_stream, set_stream_value};
  t.dynamic_stream = {set_dynamic_stream_flag};
  t.world = {world_new,     world_dispose, world_get_type, world_get_size, world_get_row_bytes,
             world_base8,   world_base16,  world_base32,   world_fill_out};
  t.item = {get_active_item, get_item_mru_view};
  t.layer_render_options = {new_options_upstream, dispose_options};
  t.render5 = t.render8 = {render_and_checkout, get_receipt_world, checkin_frame};

  s.suites = {
      {kPFHandleSuite, kPFHandleSuiteVersion2, &t.handle},
      {kPFANSISuite, kPFANSISuiteVersion1, &t.ansi},
      {kPFEffectUISuite, kPFEffectUISuiteVersion1, &t.effect_ui},
      {kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, &t.param_utils},
      {kPFColorSettingsSuite, kPFColorSettingsSuiteVersion3, &t.color_settings},
      {kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1, &t.pf_interface},
      {kAEGPEffectSuite, kAEGPEffectSuiteVersion1, &t.effect1},
      {kAEGPEffectSuite, kAEGPEffectSuiteVersion2, &t.effect2},
      {kAEGPStreamSuite, kAEGPStreamSuiteVersion7, &t.stream7},
      {kAEGPStreamSuite, kAEGPStreamSuiteVersion9, &t.stream9},
      {kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion5, &t.dynamic_stream},
      {kAEGPWorldSuite, kAEGPWorldSuiteVersion3, &t.world},
      {kAEGPItemSuite, kAEGPItemSuiteVersion13, &t.item},
      {kAEGPLayerRenderOptionsSuite, kAEGPLayerRenderOptionsSuiteVersion2, &t.layer_render_options},
      {kAEGPRenderSuite, kAEGPRenderSuiteVersion5, &t.render5},
      {kAEGPRenderSuite, kAEGPRenderSuiteVersion8, &t.render8},
  };
  s.apply_profile();

  PF_ParamDef layer{};
  layer.param_type = PF_Param_LAYER;
  std::strcpy(layer.name, "Input");
  s.defs.push_back(layer);

  g_active.store(s_.get());
}

fake_host::~fake_host() {
  std::lock_guard guard(g_active_mutex);
  g_active.store(nullptr);
}

void fake_host::set_app(host_app app) {
  std::lock_guard lock(s_->mu);
  s_->app = app;
  s_->apply_profile();
}

host_app fake_host::app() const {
  std::lock_guard lock(s_->mu);
  return s_->app;
}

fake_host_config& fake_host::config() { return s_->cfg; }
fake_host::suite_tables& fake_host::suites() { return s_->tables; }

void fake_host::remove_suite(std::string_view name) {
  std::lock_guard lock(s_->mu);
  for (auto& e : s_->suites)
    if (e.name == name) e.removed = true;
}

void fake_host::remove_suite(std::string_view name, A_long version) {
  std::lock_guard lock(s_->mu);
  if (suite_entry* e = s_->find_suite(name, version)) e->removed = true;
}

void fake_host::restore_suite(std::string_view name) {
  std::lock_guard lock(s_->mu);
  for (auto& e : s_->suites)
    if (e.name == name) e.removed = false;
}

PF_Err fake_host::run(PF_Cmd cmd, instance_id id, PF_LayerDef* output, void* extra,
                      const std::vector<PF_ParamDef>* values) {
  state& s = *s_;
  PF_InData in{};
  PF_OutData out{};
  std::vector<PF_ParamDef> given;  // the values the command is handed
  std::uint64_t started = 0;
  PF_UtilCallbacks utils{};
  std::vector<PF_ParamDef> work;
  std::vector<PF_ParamDef*> params;
  instance_record* inst = nullptr;
  {
    std::lock_guard lock(s.mu);
    if (id >= 0) inst = &s.instance(id);
    in.appl_id = s.app == host_app::premiere_pro ? PF_APPL_ID_PREMIERE_PRO : PF_APPL_ID_AFTER_EFFECTS;
    in.effect_ref = s.ref_of(inst);
    in.sequence_data = inst ? inst->seq : nullptr;
    in.current_time = s.cfg.current_time;
    in.time_step = s.cfg.time_step;
    in.time_scale = s.cfg.time_scale;
    in.pica_basicP = s.cfg.pica_available ? &s.pica : nullptr;
    in.inter = s.inter;
    utils = s.utils;
    if (!s.cfg.offers_platform_data) utils.get_platform_data = nullptr;
    in.utils = &utils;
    out.sequence_data = in.sequence_data;
    if (inst) {
      given = values ? *values : inst->values;
      if (given.size() != inst->values.size()) throw std::logic_error("fake_host: frame values of another layout");
      work = given;
      for (auto& p : work) p.uu.change_flags = PF_ChangeFlag_NONE;
      work[0].u.ld = inst->has_input ? inst->input : PF_EffectWorld{};
    } else if (cmd == PF_Cmd_PARAMS_SETUP) {
      work = {s.defs[0]};
    }
    for (auto& p : work) params.push_back(&p);
    if (cmd == PF_Cmd_PARAMS_SETUP) {
      s.defs.resize(1);
      s.declaring = true;
      s.add_param_calls = 0;
    }
    ++s.in_flight;
    started = ++s.serial;
  }
  struct leave {
    state& s;
    bool declaring;
    ~leave() {
      std::lock_guard lock(s.mu);
      --s.in_flight;
      if (declaring) s.declaring = false;
    }
  } leave_guard{s, cmd == PF_Cmd_PARAMS_SETUP};

  const PF_Err err = s.entry(cmd, &in, &out, params.empty() ? nullptr : params.data(), output, extra);
  std::lock_guard lock(s.mu);
  s.after_command(cmd, inst, out, given, work, err, started);
  return err;
}

PF_Err fake_host::send(PF_Cmd cmd, instance_id id, PF_LayerDef* output, void* extra) {
  return run(cmd, id, output, extra);
}

PF_Err fake_host::about() { return run(PF_Cmd_ABOUT, -1, nullptr, nullptr); }
PF_Err fake_host::global_setup() { return run(PF_Cmd_GLOBAL_SETUP, -1, nullptr, nullptr); }
PF_Err fake_host::global_setdown() { return run(PF_Cmd_GLOBAL_SETDOWN, -1, nullptr, nullptr); }
PF_Err fake_host::params_setup() { return run(PF_Cmd_PARAMS_SETUP, -1, nullptr, nullptr); }

instance_id fake_host::add_instance() {
  std::lock_guard lock(s_->mu);
  auto inst = std::make_unique<instance_record>();
  inst->id = static_cast<instance_id>(s_->instances.size());
  inst->values = s_->fresh_values();
  s_->instances.push_back(std::move(inst));
  return s_->instances.back()->id;
}

instance_result fake_host::create_instance() {
  const instance_id id = add_instance();
  return {id, sequence_setup(id)};
}

PF_Err fake_host::sequence_setup(instance_id id) { return run(PF_Cmd_SEQUENCE_SETUP, id, nullptr, nullptr); }
PF_Err fake_host::sequence_resetup(instance_id id) { return run(PF_Cmd_SEQUENCE_RESETUP, id, nullptr, nullptr); }
PF_Err fake_host::sequence_flatten(instance_id id) { return run(PF_Cmd_SEQUENCE_FLATTEN, id, nullptr, nullptr); }
PF_Err fake_host::sequence_setdown(instance_id id) { return run(PF_Cmd_SEQUENCE_SETDOWN, id, nullptr, nullptr); }
PF_Err fake_host::do_dialog(instance_id id) { return run(PF_Cmd_DO_DIALOG, id, nullptr, nullptr); }
PF_Err fake_host::update_params_ui(instance_id id) { return run(PF_Cmd_UPDATE_PARAMS_UI, id, nullptr, nullptr); }

PF_Err fake_host::user_changed_param(instance_id id, PF_ParamIndex index) {
  PF_UserChangedParamExtra extra{index};
  return run(PF_Cmd_USER_CHANGED_PARAM, id, nullptr, &extra);
}

void fake_host::set_input(instance_id id, fake_world& input) {
  std::lock_guard lock(s_->mu);
  instance_record& inst = s_->instance(id);
  inst.input = *input.get();
  inst.has_input = true;
}

PF_Err fake_host::frame_setup(instance_id id, fake_world& output) {
  return run(PF_Cmd_FRAME_SETUP, id, output.get(), nullptr);
}

PF_Err fake_host::render(instance_id id, fake_world& output) { return run(PF_Cmd_RENDER, id, output.get(), nullptr); }

PF_Err fake_host::frame_setdown(instance_id id, fake_world& output) {
  return run(PF_Cmd_FRAME_SETDOWN, id, output.get(), nullptr);
}

PF_Err fake_host::frame_setup(instance_id id, fake_world& output, const std::vector<PF_ParamDef>& values) {
  return run(PF_Cmd_FRAME_SETUP, id, output.get(), nullptr, &values);
}

PF_Err fake_host::render(instance_id id, fake_world& output, const std::vector<PF_ParamDef>& values) {
  return run(PF_Cmd_RENDER, id, output.get(), nullptr, &values);
}

PF_Err fake_host::render_frame(instance_id id, fake_world& input, fake_world& output) {
  set_input(id, input);
  if (PF_Err err = frame_setup(id, output); err != PF_Err_NONE) return err;
  const PF_Err rendered = render(id, output);
  const PF_Err set_down = frame_setdown(id, output);
  return rendered != PF_Err_NONE ? rendered : set_down;
}

saved_data fake_host::save(instance_id id) {
  saved_data saved;
  saved.err = sequence_flatten(id);
  if (saved.err == PF_Err_NONE) saved.bytes = sequence_bytes(id);
  return saved;
}

instance_result fake_host::load(std::span<const std::uint8_t> bytes) {
  const instance_id id = add_instance();
  set_sequence_bytes(id, bytes);
  return {id, sequence_resetup(id)};
}

instance_result fake_host::duplicate(instance_id id) {
  if (PF_Err err = sequence_flatten(id); err != PF_Err_NONE) return {-1, err};
  const std::vector<std::uint8_t> bytes = sequence_bytes(id);
  const bool had_data = has_sequence_data(id);
  const instance_id copy = add_instance();
  {
    std::lock_guard lock(s_->mu);
    const instance_record& from = s_->instance(id);
    instance_record& to = s_->instance(copy);
    to.values = from.values;
    to.input = from.input;
    to.has_input = from.has_input;
  }
  if (had_data) set_sequence_bytes(copy, bytes);
  return {copy, sequence_resetup(copy)};
}

std::vector<std::uint8_t> fake_host::sequence_bytes(instance_id id) const {
  std::lock_guard lock(s_->mu);
  const instance_record& inst = s_->instance(id);
  auto it = s_->handles.find(static_cast<const void*>(inst.seq));
  if (!inst.seq || it == s_->handles.end() || !it->second->alive) return {};
  const auto* data = static_cast<const std::uint8_t*>(it->second->data);
  return {data, data + it->second->size};
}

bool fake_host::has_sequence_data(instance_id id) const {
  std::lock_guard lock(s_->mu);
  const instance_record& inst = s_->instance(id);
  auto it = s_->handles.find(static_cast<const void*>(inst.seq));
  return inst.seq && it != s_->handles.end() && it->second->alive;
}

void fake_host::set_sequence_bytes(instance_id id, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(s_->mu);
  instance_record& inst = s_->instance(id);
  if (inst.seq) {
    auto it = s_->handles.find(static_cast<const void*>(inst.seq));
    if (it != s_->handles.end() && it->second->alive) {
      std::free(it->second->data);
      it->second->data = nullptr;
      it->second->alive = false;
    }
  }
  PF_Handle h = s_->make_handle(bytes.size());
  if (!h) throw std::bad_alloc();
  if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
  inst.seq = h;
}

std::size_t fake_host::param_count() const {
  std::lock_guard lock(s_->mu);
  return s_->defs.size();
}

const PF_ParamDef& fake_host::param_def(PF_ParamIndex index) const {
  std::lock_guard lock(s_->mu);
  return s_->defs.at(static_cast<std::size_t>(index));
}

std::string fake_host::param_name(PF_ParamIndex index) const { return param_def(index).name; }

std::string fake_host::popup_names(PF_ParamIndex index) const {
  const PF_ParamDef& def = param_def(index);
  if (def.param_type != PF_Param_POPUP) throw std::logic_error("fake_host: not a popup");
  return def.u.pd.names ? def.u.pd.names : "";
}

std::vector<PF_ParamDef> fake_host::values(instance_id id) const {
  std::lock_guard lock(s_->mu);
  return s_->instance(id).values;
}

PF_ParamDef& fake_host::param(instance_id id, PF_ParamIndex index) {
  std::lock_guard lock(s_->mu);
  return s_->instance(id).values.at(static_cast<std::size_t>(index));
}

namespace {
PF_ParamDef& typed(PF_ParamDef& def, PF_ParamType type) {
  if (def.param_type != type) throw std::logic_error(cat("fake_host: parameter \"", def.name, "\" has another type"));
  return def;
}
}  // namespace

void fake_host::set_float(instance_id id, PF_ParamIndex index, double value) {
  typed(param(id, index), PF_Param_FLOAT_SLIDER).u.fs_d.value = value;
}
void fake_host::set_slider(instance_id id, PF_ParamIndex index, A_long value) {
  typed(param(id, index), PF_Param_SLIDER).u.sd.value = value;
}
void fake_host::set_popup(instance_id id, PF_ParamIndex index, A_long value) {
  typed(param(id, index), PF_Param_POPUP).u.pd.value = value;
}
void fake_host::set_checkbox(instance_id id, PF_ParamIndex index, bool value) {
  typed(param(id, index), PF_Param_CHECKBOX).u.bd.value = value ? 1 : 0;
}
void fake_host::set_color(instance_id id, PF_ParamIndex index, PF_Pixel8 value) {
  typed(param(id, index), PF_Param_COLOR).u.cd.value = value;
}

PF_OutData fake_host::last_out() const {
  std::lock_guard lock(s_->mu);
  return s_->last_out;
}

std::vector<command_record> fake_host::commands() const {
  std::lock_guard lock(s_->mu);
  return s_->history;
}

std::string fake_host::options_button_name() const {
  std::lock_guard lock(s_->mu);
  return s_->button_name;
}

PF_CustomEventFlags fake_host::registered_ui_events() const {
  std::lock_guard lock(s_->mu);
  return s_->ui_events;
}

std::vector<stream_write> fake_host::stream_writes() const {
  std::lock_guard lock(s_->mu);
  return s_->stream_writes;
}

std::vector<stream_flag_write> fake_host::stream_flag_writes() const {
  std::lock_guard lock(s_->mu);
  return s_->flag_writes;
}

std::vector<param_ui_update> fake_host::param_ui_updates() const {
  std::lock_guard lock(s_->mu);
  return s_->ui_updates;
}

std::vector<param_change> fake_host::param_changes() const {
  std::lock_guard lock(s_->mu);
  return s_->changes;
}

std::vector<color_transform_call> fake_host::color_transforms() const {
  std::lock_guard lock(s_->mu);
  return s_->transforms;
}

std::vector<iterate_record> fake_host::iterates() const {
  std::lock_guard lock(s_->mu);
  return s_->iterates;
}

float fake_host::to_view(float channel) const {
  std::lock_guard lock(s_->mu);
  return s_->cfg.transform == view_transform::square ? channel * channel : channel;
}

void fake_host::clear_records() {
  std::lock_guard lock(s_->mu);
  s_->history.clear();
  s_->button_name.clear();
  s_->ui_events = -1;
  s_->stream_writes.clear();
  s_->flag_writes.clear();
  s_->ui_updates.clear();
  s_->changes.clear();
  s_->transforms.clear();
  s_->iterates.clear();
}

int fake_host::outstanding_suites() const {
  std::lock_guard lock(s_->mu);
  int total = 0;
  for (const auto& e : s_->suites) total += e.outstanding;
  return total;
}

std::map<std::string, int> fake_host::outstanding_suite_detail() const {
  std::lock_guard lock(s_->mu);
  std::map<std::string, int> detail;
  for (const auto& e : s_->suites)
    if (e.outstanding > 0) detail[cat(e.name, " v", e.version)] = e.outstanding;
  return detail;
}

int fake_host::live_handles() const {
  std::lock_guard lock(s_->mu);
  return static_cast<int>(
      std::count_if(s_->handles.begin(), s_->handles.end(), [](const auto& e) { return e.second->alive; }));
}

int fake_host::locked_handles() const {
  std::lock_guard lock(s_->mu);
  return static_cast<int>(std::count_if(s_->handles.begin(), s_->handles.end(),
                                        [](const auto& e) { return e.second->alive && e.second->locks > 0; }));
}

int fake_host::live_worlds() const {
  std::lock_guard lock(s_->mu);
  return count_alive(s_->worlds) + static_cast<int>(s_->pf_worlds.size());
}

int fake_host::live_aegp_objects() const {
  std::lock_guard lock(s_->mu);
  return count_alive(s_->effects) + count_alive(s_->streams) + count_alive(s_->receipts);
}

int fake_host::live_render_options() const {
  std::lock_guard lock(s_->mu);
  return count_alive(s_->render_options);
}

int fake_host::outstanding_checkouts() const {
  std::lock_guard lock(s_->mu);
  int total = 0;
  for (const auto& i : s_->instances) total += i->checkouts;
  return total;
}

std::vector<std::string> fake_host::misuse() const {
  std::lock_guard lock(s_->mu);
  return s_->misuse;
}

// ---------------------------------------------------------------------------
// loaded_plugin

loaded_plugin::loaded_plugin(const std::string& path) {
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) {
    const char* why = dlerror();
    error_ = why ? why : "dlopen failed";
    return;
  }
  void* symbol = dlsym(library_, PF_ENTRY_POINT_NAME);
  if (!symbol) {
    const char* why = dlerror();
    error_ = why ? why : "no " PF_ENTRY_POINT_NAME;
    return;
  }
  entry_ = reinterpret_cast<PF_EntryPointFunc>(symbol);
}

loaded_plugin::~loaded_plugin() {
  if (library_) dlclose(library_);
}

}  // namespace aex_test
