// The fake After Effects / Premiere Pro host's books, shared by its files:
// the records of what it handed to the effect, the host state behind
// fake_host, the helpers its checks and suites share, and the suite and
// callback functions it serves (one file per group of suites).
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/hosts/aex/fake_host.h"

namespace aex_test {

// Largest handle or world the host hands out; larger requests fail as out of memory.
constexpr A_HandleSize max_allocation = A_HandleSize{1} << 30;
// Fresh and grown handle memory is filled with this, so unwritten bytes are visible.
constexpr int handle_fill = 0xCD;
// Text fields the host's ANSI routines write into hold this many bytes.
constexpr std::size_t ansi_capacity = PF_MAX_EFFECT_MSG_LEN + 1;

// Streams every part, in order, into one ostringstream through a fold expression. The misuse notes
// are built with it; for example cat("index ", 3) gives "index 3".
template <class... Parts>
inline std::string cat(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

// Names each command this host sends. Any other value falls back to "command " followed by its
// number, so a value of 99 reads "command 99".
inline std::string command_name(PF_Cmd cmd) {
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

// Size in bytes of one pixel at the given depth. A value outside the three enumerators gives 0.
inline std::size_t bytes_per_pixel(world_depth depth) {
  switch (depth) {
    case world_depth::bits8: return sizeof(PF_Pixel8);
    case world_depth::bits16: return sizeof(PF_Pixel16);
    case world_depth::bits32: return sizeof(PF_PixelFloat);
  }
  return 0;
}

// FLOAT is tested before DEEP, so a world carrying both flags reads as float. A world with neither
// flag reads as 8-bit.
inline world_depth depth_of(const PF_EffectWorld& world) {
  if (world.world_flags & PF_WorldFlag_FLOAT) return world_depth::bits32;
  if (world.world_flags & PF_WorldFlag_DEEP) return world_depth::bits16;
  return world_depth::bits8;
}

inline const char* depth_name(world_depth depth) {
  switch (depth) {
    case world_depth::bits8: return "8-bit";
    case world_depth::bits16: return "16-bit";
    case world_depth::bits32: return "float";
  }
  return "?";
}

// Maps 0..255 onto 0..32768 with rounding to nearest. For example, 255 gives (255*32768+127)/255 =
// 32768 and 128 gives 16448.
inline A_u_short to16(A_u_char v) { return static_cast<A_u_short>((v * 32768u + 127u) / 255u); }
// Clamps at 32768 first, so 40000 gives 255, then rounds back to the nearest 8-bit value. For
// example, 16448 gives (16448*255+16384)/32768 = 128, so to8(to16(v)) returns v.
inline A_u_char to8(A_u_short v) { return static_cast<A_u_char>((std::min<unsigned>(v, 32768u) * 255u + 16384u) / 32768u); }

// Converts channel by channel, in the field order of the pixel structs.
inline PF_Pixel16 to16(const PF_Pixel8& p) { return {to16(p.alpha), to16(p.red), to16(p.green), to16(p.blue)}; }
inline PF_Pixel8 to8(const PF_Pixel16& p) { return {to8(p.alpha), to8(p.red), to8(p.green), to8(p.blue)}; }

// Compares the doubles' bytes rather than using ==. A NaN therefore matches an identical NaN, and
// 0.0 does not match -0.0.
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether the value fields (not the declaration) of two definitions agree.
inline bool same_value(const PF_ParamDef& a, const PF_ParamDef& b) {
  // Only a's type is switched on, so b is read as the same type. Types without a value field here,
  // such as layer and button, always compare equal.
  switch (a.param_type) {
    case PF_Param_SLIDER: return a.u.sd.value == b.u.sd.value;
    case PF_Param_FLOAT_SLIDER: return same_bits(a.u.fs_d.value, b.u.fs_d.value);
    case PF_Param_POPUP: return a.u.pd.value == b.u.pd.value;
    case PF_Param_CHECKBOX: return a.u.bd.value == b.u.bd.value;
    // The colour is compared byte for byte over the whole PF_Pixel8.
    case PF_Param_COLOR: return std::memcmp(&a.u.cd.value, &b.u.cd.value, sizeof(PF_Pixel8)) == 0;
    default: return true;
  }
}

// Overwrites only the value field of the known types. The rest of the destination, such as its
// name and flags, stays as declared, and any other type is left untouched.
inline void copy_value(PF_ParamDef& to, const PF_ParamDef& from) {
  switch (to.param_type) {
    case PF_Param_SLIDER: to.u.sd.value = from.u.sd.value; break;
    case PF_Param_FLOAT_SLIDER: to.u.fs_d.value = from.u.fs_d.value; break;
    case PF_Param_POPUP: to.u.pd.value = from.u.pd.value; break;
    case PF_Param_CHECKBOX: to.u.bd.value = from.u.bd.value; break;
    case PF_Param_COLOR: to.u.cd.value = from.u.cd.value; break;
    default: break;
  }
}

// True when a NUL appears within the first capacity bytes. It scans up to that many bytes, so the
// text must have that many readable bytes unless a NUL comes first.
inline bool terminated(const char* text, std::size_t capacity) { return std::memchr(text, 0, capacity) != nullptr; }


// ---------------------------------------------------------------------------
// The host's books


struct handle_record {
  void* data = nullptr;  // first member: a PF_Handle is the address of this field
  // The size that was asked for, which may be 0 even though the block behind data holds at least
  // one byte.
  A_HandleSize size = 0;
  int locks = 0;
  // Cleared on disposal while the record stays in the map, so live_handle can report a second
  // disposal or a late use.
  bool alive = true;
  // Frees the block when the map drops the record. std::free on null does nothing.
  ~handle_record() { std::free(data); }
};

struct instance_record {
  // Stays -1 until the host gives the record its instance number.
  instance_id id = -1;
  // The record whose effect_ref the instance's commands carry; null: its own.
  const instance_record* ref_of = nullptr;
  PF_Handle seq = nullptr;
  // One value per declared definition, kept in step with defs by fit_values.
  std::vector<PF_ParamDef> values;
  PF_EffectWorld input{};
  // Only when this is set does checkout_param hand out input for parameter 0; otherwise it hands
  // out an empty world.
  bool has_input = false;
  // Rises with each checkout_param call and falls with each checkin_param call. checkin_param
  // refuses a call when this is zero.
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

// The key is the record's own heap address, which stays fixed while the map owns the record. It is
// returned so it can be handed out as the opaque pointer.
template <class Record>
const void* enroll(registry<Record>& reg, std::unique_ptr<Record> rec) {
  const void* key = rec.get();
  reg.emplace(key, std::move(rec));
  return key;
}

// Counts the records not yet disposed, since disposed records stay in the registry.
template <class Record>
int count_alive(const registry<Record>& reg) {
  return static_cast<int>(std::count_if(reg.begin(), reg.end(), [](const auto& e) { return e.second->alive; }));
}


struct fake_host::state {
  PF_EntryPointFunc entry = nullptr;
  host_app app = host_app::after_effects;
  fake_host_config cfg;
  suite_tables tables{};
  std::vector<suite_entry> suites;
  SPBasicSuite pica{};
  PF_InteractCallbacks inter{};
  PF_UtilCallbacks utils{};

  // Each callback in this group locks it before touching any field of the state.
  mutable std::mutex mu;

  // effect_ref of global commands; instances use their record's address.
  struct token {
    // A one-byte member gives each token its own address. The address of global_token is the
    // effect_ref that global commands carry.
    char unused;
  } global_token{}, item_token{}, view_token{};

  // instance() reads the vector position as the instance_id. The unique_ptrs keep each record at a
  // fixed address as the vector grows, which matters because those addresses serve as effect_refs.
  std::vector<std::unique_ptr<instance_record>> instances;
  // The effect_ref that copy_ref::reused copies carry: a record of no
  // instance's of its own, made at the first such copy.
  instance_record* reused_ref = nullptr;
  std::vector<PF_ParamDef> defs;
  std::deque<std::string> texts;  // the host's copies of declared strings
  // add_param refuses every call while this is false.
  bool declaring = false;
  // Counts only the add_param calls that pass the early checks. It is compared against
  // cfg.add_param_fails_at to inject a failure.
  int add_param_calls = 0;

  // Keyed by the address of handle_record::data, which is the PF_Handle itself.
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
  // Stays -1 until register_ui records the events of a custom UI.
  PF_CustomEventFlags ui_events = -1;
  std::vector<stream_write> stream_writes;
  std::vector<stream_flag_write> flag_writes;
  std::vector<param_ui_update> ui_updates;
  std::vector<param_change> changes;
  std::vector<color_transform_call> transforms;
  std::vector<iterate_record> iterates;
  std::vector<std::string> misuse;

  // Every misuse a callback detects is appended here rather than thrown.
  void note(std::string text) { misuse.push_back(std::move(text)); }

  // An instance that borrows another record's ref yields that record's address, and any other
  // instance yields its own address. Null yields the global token.
  PF_ProgPtr ref_of(instance_record* inst) {
    if (inst && inst->ref_of) return reinterpret_cast<PF_ProgPtr>(const_cast<instance_record*>(inst->ref_of));
    return reinterpret_cast<PF_ProgPtr>(inst ? static_cast<void*>(inst) : static_cast<void*>(&global_token));
  }
  // Accepts only the global token or the address of a record held in instances.
  bool known_ref(PF_ProgPtr ref) const {
    if (static_cast<const void*>(ref) == &global_token) return true;
    return find_instance(ref) != nullptr;
  }
  // Linear search by address, so the cost grows with the number of instances. It finds nothing for
  // the tokens.
  instance_record* find_instance(PF_ProgPtr ref) const {
    for (const auto& inst : instances)
      if (static_cast<const void*>(inst.get()) == static_cast<const void*>(ref)) return inst.get();
    return nullptr;
  }
  // Throws out_of_range for a negative id or one past the end, instead of returning null.
  instance_record& instance(instance_id id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= instances.size())
      throw std::out_of_range(cat("fake_host: no instance ", id));
    return *instances[static_cast<std::size_t>(id)];
  }

  // Reports the two failures separately, a foreign pointer and a disposed handle, and returns null
  // for both.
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

  // Allocates at least one byte so that size 0 still gives a distinct block. On malloc failure it
  // returns null, and the record, which holds no memory, is destroyed. The PF_Handle is the
  // address of rec->data, which stays valid after the unique_ptr moves into the map.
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

  // Works like live_handle for the registries, with "unknown handle" as the note for a key that is
  // not enrolled.
  template <class Record>
  Record* live(registry<Record>& reg, const void* key, const char* what) {
    auto it = reg.find(key);
    if (it == reg.end() || !it->second->alive) {
      note(cat(what, it == reg.end() ? ": unknown handle" : ": handle already disposed"));
      return nullptr;
    }
    return it->second.get();
  }

  // Matches name and version exactly, so any other version of the same name finds nothing.
  suite_entry* find_suite(std::string_view name, A_long version) {
    for (auto& e : suites)
      if (e.name == name && e.version == version) return &e;
    return nullptr;
  }

  // Under Premiere Pro it marks every suite whose name begins with "AEGP " as removed, except the
  // PF interface suite. rfind(..., 0) == 0 is a prefix test. Under After Effects nothing is
  // removed, and only After Effects gets an effect handle.
  void apply_profile() {
    for (auto& e : suites)
      e.removed = app == host_app::premiere_pro && e.name.rfind("AEGP ", 0) == 0 && e.name != kAEGPPFInterfaceSuite;
    cfg.effect_handle_available = app == host_app::after_effects;
  }

  // Copies of the declared definitions, so each holds its declared default value.
  std::vector<PF_ParamDef> fresh_values() const { return defs; }

  // Keeps a value only where its slot existed before and its type still matches. New slots and
  // slots whose type changed are reset from defs, and slots past defs are dropped. For example,
  // with three old values and four defs whose slot 1 changed from slider to popup, slots 0 and 2
  // are kept while slots 1 and 3 are taken from defs.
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

// The one host alive; its callbacks find their state here.
extern std::atomic<fake_host::state*> g_active;
extern std::mutex g_active_mutex;
fake_host::state& active();

// The basic suite, handles and ANSI (fake_host_suites_basic.cpp).
SPErr sp_acquire(const char* name, A_long version, const void** suite);
SPErr sp_release(const char* name, A_long version);
PF_Handle h_new(A_HandleSize size);
void* h_lock(PF_Handle h);
void h_unlock(PF_Handle h);
void h_dispose(PF_Handle h);
A_HandleSize h_size(PF_Handle h);
PF_Err h_resize(A_HandleSize new_size, PF_Handle* hp);
A_long ansi_sprintf(A_char* buffer, const A_char* format, ...);
A_char* ansi_strcpy(A_char* dest, const A_char* src);

// The PF suites (fake_host_suites_pf.cpp).
PF_Err set_options_button_name(PF_ProgPtr ref, const A_char* name);
PF_Err update_param_ui(PF_ProgPtr ref, PF_ParamIndex index, const PF_ParamDef* def);
PF_Err does_view_have_xform(PF_ProgPtr ref, AEGP_ItemViewP view, PF_Boolean* has_xform);
PF_Err xform_to_view(PF_ProgPtr ref, AEGP_ItemViewP view, PF_EffectWorld* src, PF_EffectWorld* dst);

// The AEGP suites (fake_host_suites_aegp.cpp).
A_Err get_new_effect(AEGP_PluginID, PF_ProgPtr ref, AEGP_EffectRefH* effect);
A_Err dispose_effect(AEGP_EffectRefH effect);
A_Err get_effect_stream(AEGP_PluginID, AEGP_EffectRefH effect, PF_ParamIndex index, AEGP_StreamRefH* stream);
A_Err dispose_stream(AEGP_StreamRefH stream);
A_Err set_stream_value(AEGP_PluginID, AEGP_StreamRefH stream, AEGP_StreamValue2* value);
A_Err set_dynamic_stream_flag(AEGP_StreamRefH stream, AEGP_DynStreamFlags flag, A_Boolean undoable, A_Boolean set);
A_Err world_new(AEGP_PluginID, AEGP_WorldType type, A_long width, A_long height, AEGP_WorldH* world);
A_Err world_dispose(AEGP_WorldH world);
A_Err world_get_type(AEGP_WorldH world, AEGP_WorldType* type);
A_Err world_get_size(AEGP_WorldH world, A_long* width, A_long* height);
A_Err world_get_row_bytes(AEGP_WorldH world, A_u_long* row_bytes);
A_Err world_base8(AEGP_WorldH w, PF_Pixel8** p);
A_Err world_base16(AEGP_WorldH w, PF_Pixel16** p);
A_Err world_base32(AEGP_WorldH w, PF_PixelFloat** p);
A_Err world_fill_out(AEGP_WorldH world, PF_EffectWorld* pf_world);
A_Err get_active_item(AEGP_ItemH* item);
A_Err get_item_mru_view(AEGP_ItemH item, AEGP_ItemViewP* view);
A_Err new_options_upstream(AEGP_PluginID, AEGP_EffectRefH effect, AEGP_LayerRenderOptionsH* options);
A_Err dispose_options(AEGP_LayerRenderOptionsH options);
A_Err render_and_checkout(AEGP_LayerRenderOptionsH options, AEGP_RenderSuiteCheckForCancel cancel, void* refcon,
                          AEGP_FrameReceiptH* receipt);
A_Err get_receipt_world(AEGP_FrameReceiptH receipt, AEGP_WorldH* world);
A_Err checkin_frame(AEGP_FrameReceiptH receipt);

// Platform data, interaction and utility callbacks (fake_host_callbacks.cpp).
PF_Err get_platform_data(PF_ProgPtr ref, PF_PlatDataID which, void* data);
PF_Err add_param(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDef* def);
PF_Err register_ui(PF_ProgPtr ref, PF_CustomUIInfo* info);
PF_Err checkout_param(PF_ProgPtr ref, PF_ParamIndex index, A_long, A_long, A_u_long, PF_ParamDef* param);
PF_Err checkin_param(PF_ProgPtr ref, PF_ParamDef* param);
PF_Err iterate8(PF_InData* in_data, A_long base, A_long final, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                PF_IteratePixel8Func fn, PF_EffectWorld* dst);
PF_Err iterate16(PF_InData* in_data, A_long base, A_long final, PF_EffectWorld* src, const PF_Rect* area,
                 void* refcon, PF_IteratePixel16Func fn, PF_EffectWorld* dst);
PF_Err new_world(PF_ProgPtr ref, A_long width, A_long height, PF_NewWorldFlags flags, PF_EffectWorld* world);
PF_Err dispose_world(PF_ProgPtr, PF_EffectWorld* world);

}  // namespace aex_test
