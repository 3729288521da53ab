// A tiny effect that exercises the fake host's plumbing: two parameters,
// eight bytes of sequence data, pixel inversion through iterate, stream and
// UI write-backs, and a colour conversion through the view of the active item.
// It can be told to break one of the host's rules on purpose.
#pragma once

#include "platform/aex/ae_api.h"

#include <vector>

namespace aex_test::dummy {

// Parameter indices as the host numbers them.
constexpr PF_ParamIndex gain_index = 1;     // float slider 0..100, default 50
constexpr PF_ParamIndex invert_index = 2;   // checkbox, default on
// The value USER_CHANGED_PARAM writes into the gain, flagged as changed.
constexpr double rewritten_gain = 42.0;
// The colours DO_DIALOG sends through the view transform.
inline const std::vector<PF_PixelFloat> dialog_colours = {{1.0f, 0.5f, 0.25f, 1.0f}, {0.5f, 0.1f, 0.2f, 0.3f}};

enum class fault {
  none,
  keep_suite,            // never releases the handle suite
  keep_locked,           // leaves the new sequence data locked
  unlock_twice,          // unlocks the new sequence data twice
  rewrite_without_flag,  // rewrites the gain without PF_ChangeFlag_CHANGED_VALUE
  shallow_iterate,       // renders a deep output with the 8-bit iterate
  unknown_suite_version, // asks for "PF Handle Suite" version 1
};

struct observations {
  A_u_long resetups = 0;              // of the last sequence data that was reset up
  PF_Boolean view_has_xform = 0;
  std::vector<PF_PixelFloat> viewed;  // dialog_colours after the view transform
};

void set_fault(fault f);
observations& observed();

PF_Err entry(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
             void* extra);

}  // namespace aex_test::dummy
