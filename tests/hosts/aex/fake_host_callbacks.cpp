// The fake host's callbacks in the command's in_data: platform data, the
// interaction callbacks (parameter declaration and checkout) and the utility
// callbacks (pixel iteration on the host's threads, PF worlds).
#include "tests/hosts/aex/fake_host_books.h"

namespace aex_test {

// --- Platform data ------------------------------------------------------------------

PF_Err get_platform_data(PF_ProgPtr ref, PF_PlatDataID which, void* data) {
  // Serves only PF_PlatData_MAIN_WND. It writes cfg.main_window into the void* that data points
  // to.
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
  // An index of -1 appends. Any other index must equal the count of definitions so far, so with
  // two definitions only 2 or -1 is accepted.
  if (index != -1 && static_cast<std::size_t>(index) != s.defs.size()) {
    s.note(cat("add_param: index ", index, " is neither -1 nor the next index"));
    return PF_Err_INVALID_INDEX;
  }
  // The post-increment means a fails_at of 0 fails the first call that passes the checks above.
  // The injected error returns before the definition is recorded.
  if (s.add_param_calls++ == s.cfg.add_param_fails_at) return s.cfg.add_param_error;
  // The host keeps its own copy; check_declaration is given that copy, not the caller's
  // definition.
  PF_ParamDef copy = *def;
  s.check_declaration(copy);
  // Only these seven types are accepted; any other type is refused without being recorded.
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

// Keeps only the events field, and a later call overwrites an earlier one.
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

// The time, step and scale arguments are ignored, so the instance's current value is returned. The
// global token is refused because find_instance only finds instance records.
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
  // Parameter 0's layer field is replaced by the instance's input world, or by an empty world when
  // it has none.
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
  // Only the count is checked; the parameter passed in is not compared with the one checked out.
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
  // Finds the row start through rowbytes. It reads either 8-bit or 16-bit pixels and converts them
  // to the requested type; the caller has already refused float sources.
  const auto* row = static_cast<const std::uint8_t*>(src.data) + static_cast<std::ptrdiff_t>(y) * src.rowbytes;
  const bool src_deep = depth_of(src) == world_depth::bits16;
  if constexpr (std::is_same_v<Pixel, PF_Pixel16>) {
    return src_deep ? reinterpret_cast<const PF_Pixel16*>(row)[x] : to16(reinterpret_cast<const PF_Pixel8*>(row)[x]);
  } else {
    return src_deep ? to8(reinterpret_cast<const PF_Pixel16*>(row)[x]) : reinterpret_cast<const PF_Pixel8*>(row)[x];
  }
}

// Checks the arguments and clips the area under the lock, then runs the pixel function without the
// lock, split into row blocks across threads. It locks again only to record the call.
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
    // The output world must match the pixel type. The source may be of either integer depth and is
    // converted when it differs.
    if (depth_of(*dst) != want) {
      s.note(cat(what, ": the output world is ", depth_name(depth_of(*dst))));
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (depth_of(*src) == world_depth::bits32) {
      s.note(cat(what, ": the source world is float"));
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    // The default area is the whole output world, and the area is clipped to its bounds. For
    // example, {-5, 0, 700, 10} on a 640-wide world becomes {0, 0, 640, 10}.
    rect = area ? *area : PF_Rect{0, 0, dst->width, dst->height};
    rect.left = std::max<A_long>(rect.left, 0);
    rect.top = std::max<A_long>(rect.top, 0);
    rect.right = std::min(rect.right, dst->width);
    rect.bottom = std::min(rect.bottom, dst->height);
    // After clipping, the source must still cover the area.
    if (src->width < rect.right || src->height < rect.bottom) {
      s.note(cat(what, ": the source world is smaller than the area"));
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    const A_long rows = std::max<A_long>(rect.bottom - rect.top, 0);
    // The thread count is kept between 1 and the number of rows, so asking for 8 threads over 3
    // rows gives 3.
    threads = std::clamp<int>(s.cfg.iterate_threads, 1, std::max<A_long>(rows, 1));
    // An injected result is recorded with a thread count of 0 and returned before any pixel
    // function runs.
    if (s.cfg.iterate_result != PF_Err_NONE) {
      s.iterates.push_back({deep, progress_base, progress_final, rect, 0, s.cfg.iterate_result});
      return s.cfg.iterate_result;
    }
  }

  std::atomic<PF_Err> first_error{PF_Err_NONE};
  const bool converts = depth_of(*src) != depth_of(*dst);
  // Every thread works on its own copy of the area, worlds and flags: read
  // through references, they would share a cache line with the locals the
  // calling thread writes for every pixel. Only the first error is shared.
  auto run_rows = [=, &first_error](A_long from, A_long to) {
    // A thread stops starting new rows once any thread has stored an error. The final read of the
    // error comes after every join.
    for (A_long y = from; y < to && first_error.load(std::memory_order_relaxed) == PF_Err_NONE; ++y) {
      auto* out_row = reinterpret_cast<Pixel*>(static_cast<std::uint8_t*>(dst->data) +
                                               static_cast<std::ptrdiff_t>(y) * dst->rowbytes);
      auto* in_row = static_cast<std::uint8_t*>(src->data) + static_cast<std::ptrdiff_t>(y) * src->rowbytes;
      for (A_long x = rect.left; x < rect.right; ++x) {
        // A source of the other depth is handed over converted, as a copy.
        Pixel converted{};
        // Without conversion the pixel function gets a pointer straight into the source row; with
        // conversion it gets a pointer to the local copy.
        Pixel* in = &converted;
        if (converts)
          converted = fetch<Pixel>(*src, x, y);
        else
          in = reinterpret_cast<Pixel*>(in_row) + x;
        // Only the first error is stored, through the compare-exchange. The thread that failed
        // abandons the rest of its rows.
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
    // Splits the rows evenly, multiplying in long long to avoid overflow. For example, 10 rows
    // over 3 threads gives block starts at top+0, top+3 and top+6, with the last block ending at
    // top+10.
    auto block = [&](int i) { return rect.top + static_cast<A_long>(static_cast<long long>(rows) * i / threads); };
    for (int i = 1; i < threads; ++i) workers.emplace_back(run_rows, block(i), block(i + 1));
    // The calling thread runs block 0 itself while the workers run the rest.
    run_rows(block(0), block(1));
    // Joins every worker before the result is read, so no pixel function is still running when the
    // call returns.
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

// Depth follows only the DEEP flag, so the new world is either 8-bit or 16-bit.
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

// The effect_ref is ignored, and the world is found by its data pointer alone.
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
  // Clearing data means a second dispose of the same struct finds nothing and is noted.
  world->data = nullptr;
  return PF_Err_NONE;
}

}  // namespace aex_test
