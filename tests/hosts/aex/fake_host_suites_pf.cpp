// The fake host's PF suites: the effect UI, parameter utilities and colour
// settings suites.
#include "tests/hosts/aex/fake_host_books.h"

namespace aex_test {

// --- PF suites -------------------------------------------------------------------

PF_Err set_options_button_name(PF_ProgPtr ref, const A_char* name) {
  // Every suite call takes the shared state's mutex before it checks or records anything, so calls
  // made from render threads one after another cannot interleave.
  auto& s = active();
  std::lock_guard lock(s.mu);
  if (!s.known_ref(ref) || !name) {
    s.note("PF_SetOptionsButtonName: bad effect_ref or name");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // strnlen reads at most PF_MAX_EFFECT_PARAM_NAME_LEN + 1 bytes, so a longer name is cut to that
  // length rather than refused.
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
  // The accepted range is 1 to values.size() - 1, so index 0 is refused along with anything past
  // the instance's last value.
  if (index <= 0 || static_cast<std::size_t>(index) >= inst->values.size()) {
    s.note(cat("PF_UpdateParamUI: no parameter ", index));
    return PF_Err_INVALID_INDEX;
  }
  inst->values[static_cast<std::size_t>(index)].ui_flags = def->ui_flags;
  // Each accepted update is also logged in ui_updates, so a test can see the call even when the
  // flags did not change.
  s.ui_updates.push_back({inst->id, index, def->ui_flags});
  return PF_Err_NONE;
}

PF_Err does_view_have_xform(PF_ProgPtr ref, AEGP_ItemViewP view, PF_Boolean* has_xform) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  // The view must be the address of this state's own view_token, so a view that did not come from
  // this host is refused.
  if (!s.known_ref(ref) || static_cast<const void*>(view) != &s.view_token || !has_xform) {
    s.note("PF_DoesViewHaveColorSpaceXform: bad effect_ref, view or result pointer");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *has_xform = s.cfg.view_has_color_transform ? 1 : 0;
  return PF_Err_NONE;
}

template <class T>
T square_channel(T c, std::uint64_t white) {
  // Computes c * c / white, rounded to nearest, then clamps it to T's maximum. For example, 8-bit
  // c = 128 gives (16384 + 127) / 255 = 64, and 16-bit c = 65535 with white 32768 gives about
  // 131068, which is clamped to 65535.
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
  // Both worlds are walked with src's width and height, so they must match in size and depth
  // before any row is touched.
  if (!src || !dst || !src->data || !dst->data || src->width != dst->width || src->height != dst->height ||
      depth_of(*src) != depth_of(*dst)) {
    s.note("PF_XformWorkingToViewColorSpace: worlds missing or of different size or depth");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // A configured failure returns before any pixel is written or any transform is recorded.
  if (s.cfg.color_transform_fails) return PF_Err_INVALID_CALLBACK;
  const world_depth depth = depth_of(*src);
  const bool square = s.cfg.transform == view_transform::square;
  for (A_long y = 0; y < src->height; ++y) {
    // Rows are addressed through each world's own rowbytes, so padding at row ends is skipped and
    // never written.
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
          // Float channels are squared with no clamp, so values above 1 grow.
          if (square) p = {p.alpha, p.red * p.red, p.green * p.green, p.blue * p.blue};
          reinterpret_cast<PF_PixelFloat*>(to)[x] = p;
          break;
        }
      }
    }
  }
  // A transform is recorded only after every row is done, so the failure paths leave no record.
  s.transforms.push_back({src->width, src->height, depth});
  return PF_Err_NONE;
}

}  // namespace aex_test
