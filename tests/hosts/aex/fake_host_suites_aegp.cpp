// The fake host's AEGP suites: effects, streams, dynamic streams, worlds,
// items, layer render options and rendering of the layer below the effect.
#include "tests/hosts/aex/fake_host_books.h"

namespace aex_test {

// --- AEGP suites -------------------------------------------------------------------

A_Err get_new_effect(AEGP_PluginID, PF_ProgPtr ref, AEGP_EffectRefH* effect) {
  // Copies the on_get_new_effect hook under the lock and runs it unlocked, so the hook can call
  // back into the host while this call is in flight (std::mutex isn't recursive); the lock is then
  // taken again.
  auto& s = active();
  std::function<void()> meanwhile;
  {
    std::lock_guard lock(s.mu);
    meanwhile = s.cfg.on_get_new_effect;
  }
  if (meanwhile) meanwhile();
  std::lock_guard lock(s.mu);
  if (!effect) return A_Err_PARAMETER;
  *effect = nullptr;
  instance_record* inst = s.find_instance(ref);
  if (!inst) return A_Err_PARAMETER;
  // With effect_handle_available off, a known instance still gets no handle:
  // A_Err_NOT_IN_CURRENT_HOST and a null result.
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
  // Disposing only marks the record dead; it stays enrolled in s.effects.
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
  // The index must fall inside the instance's values, e.g. with three values 0..2 pass and 3 is
  // noted and refused.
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
  // Logged in stream_writes with instance id and index; the instance's values themselves are not
  // changed here.
  s.stream_writes.push_back({rec->inst->id, rec->index, value->val});
  return A_Err_NONE;
}

A_Err set_dynamic_stream_flag(AEGP_StreamRefH stream, AEGP_DynStreamFlags flag, A_Boolean undoable, A_Boolean set) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  stream_record* rec = s.live(s.streams, stream, "AEGP_SetDynamicStreamFlag");
  if (!rec) return A_Err_PARAMETER;
  // Both A_Boolean arguments are reduced to bool, e.g. the dummy's hide request logs HIDDEN,
  // undoable false, set true.
  s.flag_writes.push_back({rec->inst->id, rec->index, flag, undoable != 0, set != 0});
  return A_Err_NONE;
}

world_depth depth_of_type(AEGP_WorldType type) {
  // Any type other than 16 or 32 maps to 8 bits.
  return type == AEGP_WorldType_16 ? world_depth::bits16
         : type == AEGP_WorldType_32 ? world_depth::bits32
                                     : world_depth::bits8;
}

A_Err world_new(AEGP_PluginID, AEGP_WorldType type, A_long width, A_long height, AEGP_WorldH* world) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  if (!world) return A_Err_PARAMETER;
  *world = nullptr;
  // Checks run in order: null out pointer, type, size, configured failure, then allocation; each
  // failure leaves *world null.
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
  // Stamps the world with the host's current serial.
  rec->born = s.serial;
  try {
    // A size fake_world can't hold throws length_error, reported as A_Err_ALLOC without a note.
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
  // Worlds from a frame receipt are freed only by checkin_frame.
  if (rec->owned_by_receipt) {
    s.note("AEGP_Dispose (world): the world belongs to a frame receipt");
    return A_Err_PARAMETER;
  }
  rec->alive = false;
  // Pixel memory is freed at once; the record stays, marked dead.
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
  // The copied description points at the same pixel memory, so writes through it land in the
  // world.
  if (!rec || !pf_world) return A_Err_PARAMETER;
  *pf_world = *rec->pixels->get();
  return A_Err_NONE;
}

A_Err get_active_item(AEGP_ItemH* item) {
  // The active item, when configured, is the address of item_token; get_item_mru_view accepts only
  // that address.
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
  // With has_mru_view off the view is null but the call still succeeds.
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
  // The options remember only the effect's instance, whose input rendering later copies.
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
  // The cancel callback is polled before locking, so it may call into the host; a stop request
  // returns PF_Interrupt_CANCEL without rendering.
  if (cancel) {
    A_Boolean stop = 0;
    if (cancel(refcon, &stop) == A_Err_NONE && stop) return PF_Interrupt_CANCEL;
  }
  std::lock_guard lock(s.mu);
  options_record* opts = s.live(s.render_options, options, "AEGP_RenderAndCheckoutLayerFrame");
  if (!opts) return A_Err_PARAMETER;
  // A configured failure or an instance without input ends with A_Err_GENERIC and no receipt.
  if (s.cfg.layer_render_fails || !opts->inst->has_input) return A_Err_GENERIC;
  const PF_EffectWorld& in = opts->inst->input;
  const world_depth depth = depth_of(in);
  auto world = std::make_unique<world_record>();
  // The world type follows the input's depth, e.g. a 16-bit input gives an AEGP_WorldType_16
  // world.
  world->type = depth == world_depth::bits16 ? AEGP_WorldType_16
                : depth == world_depth::bits32 ? AEGP_WorldType_32
                                               : AEGP_WorldType_8;
  world->pixels = std::make_unique<fake_world>(in.width, in.height, depth, s.cfg.row_padding);
  // Marked so world_dispose refuses it and only checkin_frame frees it.
  world->owned_by_receipt = true;
  world->born = s.serial;
  // Copied row by row because the input's rowbytes and the padded rows of the new world can
  // differ; each row copies width times pixel size.
  for (A_long y = 0; y < in.height; ++y)
    std::memcpy(world->pixels->row(y),
                static_cast<const std::uint8_t*>(in.data) + static_cast<std::ptrdiff_t>(y) * in.rowbytes,
                static_cast<std::size_t>(in.width) * bytes_per_pixel(depth));
  // Kept before the move hands ownership to s.worlds, so the receipt can point at the enrolled
  // world.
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
  // Ends the receipt and its world together, freeing the pixels, so a world got from this receipt
  // is dead afterwards.
  rec->alive = false;
  rec->world->alive = false;
  rec->world->pixels.reset();
  return A_Err_NONE;
}

}  // namespace aex_test
