// The fake After Effects / Premiere Pro host: its worlds, command dispatch,
// the checks after every command and what the tests read of its books. The
// suites and callbacks it serves are in fake_host_suites_*.cpp and
// fake_host_callbacks.cpp, the books in fake_host_books.h.
#include "tests/hosts/aex/fake_host.h"

#include <dlfcn.h>

#include "tests/hosts/aex/fake_host_books.h"

namespace aex_test {

// ---------------------------------------------------------------------------
// fake_world

fake_world::fake_world(A_long width, A_long height, world_depth depth, A_long row_padding) : depth_(depth) {
  // Both sizes must be positive: a world of zero pixels cannot be made, and a negative size would
  // turn into a huge unsigned count in the sizes worked out below.
  if (width <= 0 || height <= 0) throw std::invalid_argument("fake_world: width and height must be positive");
  // Negative padding counts as 0, and the rest is rounded up to a multiple of 4: 20 stays 20 and
  // 21 becomes (21 + 3) / 4 * 4 = 24. The rounding keeps every row's start aligned to 4 bytes,
  // since each row begins rowbytes after the last.
  const std::size_t padding = static_cast<std::size_t>((std::max<A_long>(row_padding, 0) + 3) / 4 * 4);
  // A row holds the pixels and then the padding. If bytes_per_pixel gives 4 for 8-bit pixels, a
  // width of 10 with padding 20 gives 10 * 4 + 20 = 60 bytes per row.
  const std::size_t row = static_cast<std::size_t>(width) * bytes_per_pixel(depth) + padding;
  const std::size_t total = row * static_cast<std::size_t>(height);
  // rowbytes is stored as an A_long, so a row must fit in one. The whole block must also stay
  // under max_allocation, so a world too large for the tests fails here with length_error.
  if (row > static_cast<std::size_t>(std::numeric_limits<A_long>::max()) || total > max_allocation)
    throw std::length_error("fake_world: too large");
  // The trailing () value-initialises the array, so every pixel starts at zero before the guard
  // bytes are written.
  memory_.reset(new std::uint8_t[total]());
  // The deep and float flags are how an effect reading the PF_EffectWorld learns its depth. 8-bit
  // worlds carry no flag.
  world_.world_flags = depth == world_depth::bits16   ? PF_WorldFlag_DEEP
                       : depth == world_depth::bits32 ? PF_WorldFlag_FLOAT
                                                      : 0;
  world_.data = memory_.get();
  world_.rowbytes = static_cast<A_long>(row);
  world_.width = width;
  world_.height = height;
  // The extent hint covers the whole world.
  world_.extent_hint = {0, 0, width, height};
  // The padding of each row is filled with guard_byte after the pixels. padding_intact later
  // compares against this fill.
  for (A_long y = 0; y < height; ++y)
    std::memset(this->row(y) + static_cast<std::size_t>(width) * bytes_per_pixel(depth), guard_byte, padding);
}

std::size_t fake_world::pixel_bytes() const { return bytes_per_pixel(depth_); }

// The y bounds check here also guards at8, at16 and at32, which check only x themselves.
std::uint8_t* fake_world::row(A_long y) {
  if (y < 0 || y >= world_.height) throw std::out_of_range("fake_world: row");
  // Rows are reached through rowbytes, not width * pixel size, so that the padding is skipped.
  return memory_.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(world_.rowbytes);
}

// A wrong depth counts as a logic error, the same as an x outside the row: reading a 16-bit world
// as 8-bit pixels would give the wrong bytes.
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

// Only the bytes between the end of the pixels and rowbytes are read, for every row. Pixel bytes
// are never looked at.
bool fake_world::padding_intact() const {
  const std::size_t used = static_cast<std::size_t>(world_.width) * pixel_bytes();
  for (A_long y = 0; y < world_.height; ++y) {
    const std::uint8_t* r = memory_.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(world_.rowbytes);
    // One byte that differs from guard_byte is enough to report the padding as touched.
    for (std::size_t i = used; i < static_cast<std::size_t>(world_.rowbytes); ++i)
      if (r[i] != guard_byte) return false;
  }
  return true;
}

// The single live host state, which the context-free C callbacks reach through active(). It is
// null while no fake_host exists.
std::atomic<fake_host::state*> g_active{nullptr};
// Serialises constructing and destroying hosts, so that checking for a live host and publishing a
// new one happen as one step.
std::mutex g_active_mutex;



// Callbacks come in through the effect's C calls, so an exception could not travel back through
// them. With no host alive, the process prints a message and aborts instead.
fake_host::state& active() {
  fake_host::state* s = g_active.load();
  if (!s) {
    std::fputs("fake_host: a host callback was called with no fake_host alive\n", stderr);
    std::abort();
  }
  return *s;
}

// ---------------------------------------------------------------------------
// Declarations and after-command checks

void fake_host::state::check_declaration(PF_ParamDef& def) {
  // A name that fills its whole field with no terminator is noted, then cut at the last byte. The
  // std::string built from it below then stops inside the field.
  if (!terminated(def.name, sizeof def.name)) {
    note("add_param: name is not terminated within its field");
    def.name[sizeof def.name - 1] = '\0';
  }
  const std::string name = def.name;
  // Two parameters with the same id are noted. Layer parameters are left out of the comparison, so
  // the input layer at index 0 never counts as a repeat.
  for (const auto& d : defs)
    if (d.param_type != PF_Param_LAYER && d.uu.id == def.uu.id)
      note(cat("add_param: \"", name, "\" repeats the id ", def.uu.id));
  // Stores a copy of text in texts and hands back that copy's pointer, so the definition no longer
  // points at the effect's own string. A null text is kept as an empty string.
  auto keep = [this](const A_char* text) -> const A_char* {
    texts.emplace_back(text ? text : "");
    return texts.back().c_str();
  };
  switch (def.param_type) {
    case PF_Param_SLIDER: {
      const auto& sd = def.u.sd;
      if (!terminated(sd.value_str, sizeof sd.value_str) || !terminated(sd.value_desc, sizeof sd.value_desc))
        note(cat("add_param: \"", name, "\": value text not terminated"));
      // A slider must satisfy valid_min <= slider_min <= slider_max <= valid_max, with both
      // default and value inside the valid range. For example, valid 0..100, slider 0..50 and
      // default 120 is noted.
      if (!(sd.valid_min <= sd.slider_min && sd.slider_min <= sd.slider_max && sd.slider_max <= sd.valid_max) ||
          sd.dephault < sd.valid_min || sd.dephault > sd.valid_max || sd.value < sd.valid_min ||
          sd.value > sd.valid_max)
        note(cat("add_param: \"", name, "\": slider ranges, value or default out of order"));
      break;
    }
    // This applies the same ordering rule as the integer slider, to the float slider's doubles.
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
        // The number of choices is one more than the number of '|' separators: "Low|Mid|High" has
        // 2 of them, so it gives 3 entries, which must equal num_choices.
        const auto entries = static_cast<A_long>(std::count(names.begin(), names.end(), '|')) + 1;
        if (entries != p.num_choices)
          note(cat("add_param: \"", name, "\": ", p.num_choices, " choices declared, ", entries, " given"));
      }
      // Popup values count from 1, so both value and default must lie in 1..num_choices. A value
      // of 0 is noted.
      if (p.value < 1 || p.value > p.num_choices || p.dephault < 1 || p.dephault > p.num_choices)
        note(cat("add_param: \"", name, "\": popup value or default outside 1..", p.num_choices));
      // Runs even after a null names was noted, so the host's definition then holds a pointer to
      // an empty kept string rather than null.
      p.names = keep(p.names);
      break;
    }
    case PF_Param_CHECKBOX: {
      auto& b = def.u.bd;
      // Any value other than 0 or 1 is noted, for the default as well as the current value.
      if ((b.value != 0 && b.value != 1) || (b.dephault != 0 && b.dephault != 1))
        note(cat("add_param: \"", name, "\": checkbox value or default not 0 or 1"));
      b.label = keep(b.label);
      break;
    }
    case PF_Param_BUTTON: def.u.button_d.label = keep(def.u.button_d.label); break;
    default: break;
  }
}

// Runs under the host's lock after every command. It records the command, adopts the sequence data
// and flagged parameter values, and notes everything the effect left acquired, locked or alive
// once no other command is running.
void fake_host::state::after_command(PF_Cmd cmd, instance_record* inst, const PF_OutData& out,
                                     const std::vector<PF_ParamDef>& given, std::vector<PF_ParamDef>& work,
                                     PF_Err err, std::uint64_t started) {
  const std::string when = cat(command_name(cmd), ": ");
  // Global commands are recorded with instance -1.
  history.push_back({cmd, inst ? inst->id : -1, err});
  last_out = out;
  if (!terminated(out.return_msg, sizeof out.return_msg)) note(when + "return_msg is not terminated");

  if (inst) {
    if (out.sequence_data) {
      auto it = handles.find(static_cast<const void*>(out.sequence_data));
      // sequence_data must be a handle this host made that is still alive. Any other pointer is
      // noted, and the instance is left with no sequence data.
      if (it == handles.end() || !it->second->alive) {
        note(when + "sequence_data left pointing at a handle that is not alive");
        inst->seq = nullptr;
      } else {
        inst->seq = out.sequence_data;
      }
    } else {
      // A null sequence_data clears the instance's data, so a later command's in_data carries null
      // as well.
      inst->seq = nullptr;
    }
    // Index 0, the input layer, is skipped. The loop stops at the shorter of the two lists, so a
    // list resized during the command is never read past its end.
    for (std::size_t i = 1; i < work.size() && i < inst->values.size(); ++i) {
      // run cleared every change flag before the call, so a flag seen here was set by the effect.
      // Only flagged values are copied back into the instance and booked as changes.
      if (work[i].uu.change_flags & PF_ChangeFlag_CHANGED_VALUE) {
        copy_value(inst->values[i], work[i]);
        changes.push_back({inst->id, static_cast<PF_ParamIndex>(i), cmd});
      } else if (!same_value(work[i], given[i])) {
        note(cat(when, "parameter ", i, " was rewritten without PF_ChangeFlag_CHANGED_VALUE"));
      }
    }
  }

  if (cmd == PF_Cmd_PARAMS_SETUP) {
    // The count is checked only when PARAMS_SETUP succeeded. After a failure, a shortfall in
    // num_params is expected.
    if (err == PF_Err_NONE && out.num_params != static_cast<A_long>(defs.size()))
      note(cat(when, "num_params is ", out.num_params, " but ", defs.size(), " parameters were added"));
    // After new declarations, every existing instance is handed to fit_values.
    for (auto& i : instances) fit_values(*i);
  }

  // During after_command, in_flight still counts this command, because the leave guard in run is
  // destroyed only after this returns. A value of 1 therefore means no other command is running.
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
  // At global set-down, AEGP worlds still alive are noted, but only if the world suite version 3
  // exists and has not been removed.
  if (cmd == PF_Cmd_GLOBAL_SETDOWN && count_alive(worlds) > 0 && world_suite && !world_suite->removed)
    note(cat(when, count_alive(worlds), " AEGP world(s) still alive"));
}

// ---------------------------------------------------------------------------
// fake_host

fake_host::fake_host(PF_EntryPointFunc entry, host_app app) : s_(std::make_unique<state>()) {
  // Held for the whole constructor, so a second host cannot pass the check below while this one is
  // still being built.
  std::lock_guard guard(g_active_mutex);
  // Only one host may be live, because the callbacks find it through a single global pointer.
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
  // Both effect suite versions get the same function, as two separate tables.
  t.effect1 = t.effect2 = {dispose_effect};
  t.stream7 = t.stream9 = {get_effect_stream, dispose_stream, set_stream_value};
  t.dynamic_stream = {set_dynamic_stream_flag};
  t.world = {world_new,     world_dispose, world_get_type, world_get_size, world_get_row_bytes,
             world_base8,   world_base16,  world_base32,   world_fill_out};
  t.item = {get_active_item, get_item_mru_view};
  t.layer_render_options = {new_options_upstream, dispose_options};
  // Both render suite versions get the same three functions.
  t.render5 = t.render8 = {render_and_checkout, get_receipt_world, checkin_frame};

  // Each entry pairs a suite name and version with the table handed out when it is acquired. A
  // name listed twice, such as the stream suite, can be acquired at either version.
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
  // Applies the profile of the chosen application to the suite list that was just filled.
  s.apply_profile();

  // Index 0 is always the input layer, called "Input". run keeps it when PARAMS_SETUP forgets the
  // other declarations.
  PF_ParamDef layer{};
  layer.param_type = PF_Param_LAYER;
  std::strcpy(layer.name, "Input");
  s.defs.push_back(layer);

  // Published last, so a callback can never see a half-built state.
  g_active.store(s_.get());
}

fake_host::~fake_host() {
  std::lock_guard guard(g_active_mutex);
  // After this, any callback the effect still makes finds no host and aborts in active().
  g_active.store(nullptr);
}

// The application and its profile are changed together under the lock, so a command never sees one
// without the other.
void fake_host::set_app(host_app app) {
  std::lock_guard lock(s_->mu);
  s_->app = app;
  s_->apply_profile();
}

host_app fake_host::app() const {
  std::lock_guard lock(s_->mu);
  return s_->app;
}

// A reference to the live config. run reads it under the lock each time a command starts.
fake_host_config& fake_host::config() { return s_->cfg; }
fake_host::suite_tables& fake_host::suites() { return s_->tables; }

// Marks every version of the suite by that name as removed.
void fake_host::remove_suite(std::string_view name) {
  std::lock_guard lock(s_->mu);
  for (auto& e : s_->suites)
    if (e.name == name) e.removed = true;
}

void fake_host::remove_suite(std::string_view name, A_long version) {
  std::lock_guard lock(s_->mu);
  if (suite_entry* e = s_->find_suite(name, version)) e->removed = true;
}

// Restores every version of the name, including versions removed one at a time.
void fake_host::restore_suite(std::string_view name) {
  std::lock_guard lock(s_->mu);
  for (auto& e : s_->suites)
    if (e.name == name) e.removed = false;
}

// Builds in_data and the parameter list under the lock, then calls the entry point without it so
// that the effect's callbacks can take the lock. It then runs after_command under the lock again.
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
    // With PICA turned off, the effect gets a null pica_basicP and can acquire no suites.
    in.pica_basicP = s.cfg.pica_available ? &s.pica : nullptr;
    in.inter = s.inter;
    // The callbacks are copied for each command, so removing get_platform_data below changes only
    // this command's copy and not the host's table.
    utils = s.utils;
    if (!s.cfg.offers_platform_data) utils.get_platform_data = nullptr;
    in.utils = &utils;
    out.sequence_data = in.sequence_data;
    if (inst) {
      // A frame's own values take the place of the instance's current ones. Either way their count
      // must match the instance's layout, or the call throws.
      given = values ? *values : inst->values;
      if (given.size() != inst->values.size()) throw std::logic_error("fake_host: frame values of another layout");
      work = given;
      // Change flags start cleared, so that after_command can tell which values the effect
      // flagged.
      for (auto& p : work) p.uu.change_flags = PF_ChangeFlag_NONE;
      // The input layer carries the world set with set_input, or an all-zero world when none was
      // set.
      work[0].u.ld = inst->has_input ? inst->input : PF_EffectWorld{};
    } else if (cmd == PF_Cmd_PARAMS_SETUP) {
      // Outside an instance, PARAMS_SETUP still receives the input layer definition as parameter
      // 0.
      work = {s.defs[0]};
    }
    for (auto& p : work) params.push_back(&p);
    if (cmd == PF_Cmd_PARAMS_SETUP) {
      // Everything but the input layer is dropped before the effect declares again. The add_param
      // call count restarts at 0, matching how add_param_fails_at counts.
      s.defs.resize(1);
      s.declaring = true;
      s.add_param_calls = 0;
    }
    ++s.in_flight;
    // Each command takes a new serial. after_command uses it to tell which worlds this command
    // made.
    started = ++s.serial;
  }
  // Undoes the in-flight count and the declaring flag even if the entry point throws. Because it
  // is declared before the second lock, it runs after after_command.
  struct leave {
    state& s;
    bool declaring;
    ~leave() {
      std::lock_guard lock(s.mu);
      --s.in_flight;
      if (declaring) s.declaring = false;
    }
  } leave_guard{s, cmd == PF_Cmd_PARAMS_SETUP};

  // A command with no parameters passes null rather than a pointer into an empty vector.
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

// Instance ids are positions in instances, and that list only grows, so an id is never given out
// twice. The values start out as fresh_values.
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
  // extra lives on this frame, so its index stays valid for the whole command.
  PF_UserChangedParamExtra extra{index};
  return run(PF_Cmd_USER_CHANGED_PARAM, id, nullptr, &extra);
}

void fake_host::set_input(instance_id id, fake_world& input) {
  std::lock_guard lock(s_->mu);
  instance_record& inst = s_->instance(id);
  // Copies the PF_EffectWorld struct, not the pixels. Its data still points into the fake_world's
  // memory.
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
  // A failed set-up returns at once, without RENDER or FRAME_SETDOWN.
  if (PF_Err err = frame_setup(id, output); err != PF_Err_NONE) return err;
  const PF_Err rendered = render(id, output);
  const PF_Err set_down = frame_setdown(id, output);
  // The render error wins over the set-down error. For example, a failed RENDER with a successful
  // FRAME_SETDOWN still returns the render error.
  return rendered != PF_Err_NONE ? rendered : set_down;
}

saved_data fake_host::save(instance_id id) {
  saved_data saved;
  saved.err = sequence_flatten(id);
  // Bytes are read only after a successful flatten. With no live sequence handle they are empty.
  if (saved.err == PF_Err_NONE) saved.bytes = sequence_bytes(id);
  return saved;
}

instance_result fake_host::load(std::span<const std::uint8_t> bytes) {
  const instance_id id = add_instance();
  // The new instance gets its data as a host handle before SEQUENCE_RESETUP, as a saved project
  // would provide.
  set_sequence_bytes(id, bytes);
  return {id, sequence_resetup(id)};
}

instance_result fake_host::duplicate(instance_id id) { return copy(id, copy_ref::fresh); }

instance_result fake_host::copy(instance_id id, copy_ref ref) {
  // A failed flatten stops the copy before any instance is made, and the result carries id -1.
  if (PF_Err err = sequence_flatten(id); err != PF_Err_NONE) return {-1, err};
  const std::vector<std::uint8_t> bytes = sequence_bytes(id);
  // This tells an instance with no sequence data apart from one whose data is empty, since both
  // give no bytes.
  const bool had_data = has_sequence_data(id);
  const instance_id copy = add_instance();
  {
    std::lock_guard lock(s_->mu);
    const instance_record& from = s_->instance(id);
    instance_record& to = s_->instance(copy);
    to.values = from.values;
    to.input = from.input;
    to.has_input = from.has_input;
    switch (ref) {
      case copy_ref::fresh: break;
      // The token instance is made once and shared by every reused copy. It takes a slot in
      // instances, so the next add_instance id skips past it.
      case copy_ref::reused:
        if (!s_->reused_ref) {
          auto token = std::make_unique<instance_record>();
          token->id = static_cast<instance_id>(s_->instances.size());
          token->values = s_->fresh_values();
          s_->reused_ref = token.get();
          s_->instances.push_back(std::move(token));
        }
        to.ref_of = s_->reused_ref;
        break;
      // The chain is followed one step, to the original's own ref_of if it has one. A copy of a
      // copy therefore carries the first instance's effect_ref.
      case copy_ref::own: to.ref_of = from.ref_of ? from.ref_of : &from; break;
    }
  }
  // An original without data leaves the copy without data, so its SEQUENCE_RESETUP sees null.
  if (had_data) set_sequence_bytes(copy, bytes);
  return {copy, sequence_resetup(copy)};
}

std::vector<std::uint8_t> fake_host::sequence_bytes(instance_id id) const {
  std::lock_guard lock(s_->mu);
  const instance_record& inst = s_->instance(id);
  auto it = s_->handles.find(static_cast<const void*>(inst.seq));
  // No data, a pointer this host never made, or a disposed handle all give an empty vector.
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
  // The old handle is freed and marked dead before being replaced. A later use of the old pointer
  // then shows up as use of a dead handle.
  if (inst.seq) {
    auto it = s_->handles.find(static_cast<const void*>(inst.seq));
    if (it != s_->handles.end() && it->second->alive) {
      std::free(it->second->data);
      it->second->data = nullptr;
      it->second->alive = false;
    }
  }
  PF_Handle h = s_->make_handle(bytes.size());
  // A null handle from make_handle is reported as bad_alloc.
  if (!h) throw std::bad_alloc();
  // memcpy is skipped for an empty span, so a zero-sized handle is never written to.
  if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
  inst.seq = h;
}

std::size_t fake_host::param_count() const {
  std::lock_guard lock(s_->mu);
  return s_->defs.size();
}

const PF_ParamDef& fake_host::param_def(PF_ParamIndex index) const {
  std::lock_guard lock(s_->mu);
  // at throws out_of_range for an unknown index. The reference stays valid only until the
  // declarations change.
  return s_->defs.at(static_cast<std::size_t>(index));
}

std::string fake_host::param_name(PF_ParamIndex index) const { return param_def(index).name; }

std::string fake_host::popup_names(PF_ParamIndex index) const {
  const PF_ParamDef& def = param_def(index);
  if (def.param_type != PF_Param_POPUP) throw std::logic_error("fake_host: not a popup");
  // A popup declared without choices reads as an empty string.
  return def.u.pd.names ? def.u.pd.names : "";
}

std::vector<PF_ParamDef> fake_host::values(instance_id id) const {
  std::lock_guard lock(s_->mu);
  return s_->instance(id).values;
}

PF_ParamDef& fake_host::param(instance_id id, PF_ParamIndex index) {
  std::lock_guard lock(s_->mu);
  // The reference points into the instance's own values, so a write through it is what the next
  // command receives.
  return s_->instance(id).values.at(static_cast<std::size_t>(index));
}

namespace {
// Throws when a setter is used on a parameter of another type, naming the parameter.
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
  // Checkboxes are stored as 1 or 0, the only values check_declaration accepts.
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
  // In square mode a channel of 0.5 becomes 0.25. The identity transform returns the channel
  // unchanged.
  return s_->cfg.transform == view_transform::square ? channel * channel : channel;
}

void fake_host::clear_records() {
  std::lock_guard lock(s_->mu);
  s_->history.clear();
  s_->button_name.clear();
  // -1 is the value that means no register_ui has been seen since the records were cleared.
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
  // Every acquisition not yet released counts, for every suite and version.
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
  // Adds live AEGP worlds to every entry in pf_worlds.
  return count_alive(s_->worlds) + static_cast<int>(s_->pf_worlds.size());
}

int fake_host::live_aegp_objects() const {
  std::lock_guard lock(s_->mu);
  // Layer render options are counted separately, by live_render_options.
  return count_alive(s_->effects) + count_alive(s_->streams) + count_alive(s_->receipts);
}

int fake_host::live_render_options() const {
  std::lock_guard lock(s_->mu);
  return count_alive(s_->render_options);
}

int fake_host::outstanding_checkouts() const {
  std::lock_guard lock(s_->mu);
  int total = 0;
  // This totals the parameters checked out and not checked in, across every instance, including
  // copy tokens.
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
  // RTLD_NOW resolves all the library's symbols now, so a missing one fails here rather than
  // mid-test. RTLD_LOCAL keeps its symbols out of libraries loaded later.
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) {
    const char* why = dlerror();
    // dlerror can return null, so a fixed message stands in for it.
    error_ = why ? why : "dlopen failed";
    return;
  }
  void* symbol = dlsym(library_, PF_ENTRY_POINT_NAME);
  if (!symbol) {
    const char* why = dlerror();
    // PF_ENTRY_POINT_NAME is joined with "no " at compile time, as adjacent string literals.
    error_ = why ? why : "no " PF_ENTRY_POINT_NAME;
    return;
  }
  // entry_ stays null on either failure, so entry() is null exactly when error() holds a message.
  entry_ = reinterpret_cast<PF_EntryPointFunc>(symbol);
}

loaded_plugin::~loaded_plugin() {
  // After closing, any entry point taken from this plugin must no longer be called.
  if (library_) dlclose(library_);
}

}  // namespace aex_test
