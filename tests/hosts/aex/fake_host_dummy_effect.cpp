// The dummy effect's command handlers.
#include "tests/hosts/aex/fake_host_dummy_effect.h"

#include <atomic>
#include <cstring>
#include <string>

namespace aex_test::dummy {

namespace {

// Written first into new sequence data; resetup compares data[0] against it and reports damaged
// data when it differs.
constexpr A_u_long magic = 0x31796d64;  // "dmy1"
// Two A_u_long slots; resetup refuses a handle of any other size, so its reads of data[0] and
// data[1] stay inside it.
constexpr A_HandleSize data_size = 8;  // magic, resetup count

// Atomic so set_fault can switch it from a test thread while the host runs commands on others;
// each check loads it afresh.
std::atomic<fault> g_fault{fault::none};
observations g_observed;
AEGP_WorldH g_world = nullptr;  // made by GLOBAL_SETUP in After Effects

bool is(fault f) { return g_fault.load() == f; }
bool after_effects(const PF_InData* in) { return in->appl_id == PF_APPL_ID_AFTER_EFFECTS; }

// A suite held for one scope; a failed acquisition ends the command with 516.
template <class Suite>
class suite_ref {
 public:
  // Throws PF_Err_BAD_CALLBACK_PARAM, which entry catches and returns, when there is no basic
  // suite, the acquire fails or yields a null table; a throwing constructor runs no destructor, so
  // a failed acquisition is never released.
  suite_ref(const PF_InData* in, const char* name, A_long version) : in_(in), name_(name), version_(version) {
    const void* table = nullptr;
    if (!in->pica_basicP || in->pica_basicP->AcquireSuite(name, version, &table) != kSPNoError || !table)
      throw PF_Err{PF_Err_BAD_CALLBACK_PARAM};
    suite_ = static_cast<const Suite*>(table);
  }
  // Runs on every exit, including unwinding after a later suite_ref throws, so each suite a
  // handler did acquire is released; only keep_suite skips this, and only for the handle suite.
  ~suite_ref() {
    if (!(is(fault::keep_suite) && std::strcmp(name_, kPFHandleSuite) == 0))
      in_->pica_basicP->ReleaseSuite(name_, version_);
  }
  // No copies, so one acquisition can't be released twice.
  suite_ref(const suite_ref&) = delete;
  suite_ref& operator=(const suite_ref&) = delete;
  const Suite* operator->() const { return suite_; }

 private:
  const PF_InData* in_;
  const char* name_;
  A_long version_;
  const Suite* suite_ = nullptr;
};

struct render_refcon {
  bool invert;
};

// Replaces each colour channel c with PF_MAX_CHAN8 - c and keeps alpha, e.g. red 200 becomes 55;
// with invert off the pixel is copied unchanged.
PF_Err invert8(void* refcon, A_long, A_long, PF_Pixel8* in, PF_Pixel8* out) {
  const bool invert = static_cast<render_refcon*>(refcon)->invert;
  *out = invert ? PF_Pixel8{in->alpha, static_cast<A_u_char>(PF_MAX_CHAN8 - in->red),
                            static_cast<A_u_char>(PF_MAX_CHAN8 - in->green),
                            static_cast<A_u_char>(PF_MAX_CHAN8 - in->blue)}
                : *in;
  return PF_Err_NONE;
}

// The 16-bit twin of invert8, e.g. PF_MAX_CHAN16 32768 minus 1000 gives 31768.
PF_Err invert16(void* refcon, A_long, A_long, PF_Pixel16* in, PF_Pixel16* out) {
  const bool invert = static_cast<render_refcon*>(refcon)->invert;
  *out = invert ? PF_Pixel16{in->alpha, static_cast<A_u_short>(PF_MAX_CHAN16 - in->red),
                             static_cast<A_u_short>(PF_MAX_CHAN16 - in->green),
                             static_cast<A_u_short>(PF_MAX_CHAN16 - in->blue)}
                : *in;
  return PF_Err_NONE;
}

PF_Err global_setup(PF_InData* in, PF_OutData* out) {
  out->my_version = PF_VersionWord(1, 3, 0, 0, 0);
  // DEEP_COLOR_AWARE lets the host pass 16-bit worlds, which render sends to invert16; I_DO_DIALOG
  // makes the host send DO_DIALOG.
  out->out_flags = PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_PIX_INDEPENDENT | PF_OutFlag_I_DO_DIALOG;
  out->out_flags2 = PF_OutFlag2_SUPPORTS_THREADED_RENDERING;
  if (after_effects(in)) {
    suite_ref<AEGP_WorldSuite3> worlds(in, kAEGPWorldSuite, kAEGPWorldSuiteVersion3);
    // A 4 x 1 float world kept until GLOBAL_SETDOWN; AEGP_New's result is unchecked, so a failure
    // just leaves g_world null.
    worlds->AEGP_New(0, AEGP_WorldType_32, 4, 1, &g_world);
  }
  return PF_Err_NONE;
}

PF_Err global_setdown(PF_InData* in) {
  // Only disposes a world setup managed to make, and clears the pointer so a repeated setdown does
  // nothing.
  if (g_world) {
    suite_ref<AEGP_WorldSuite3> worlds(in, kAEGPWorldSuite, kAEGPWorldSuiteVersion3);
    worlds->AEGP_Dispose(g_world);
    g_world = nullptr;
  }
  return PF_Err_NONE;
}

PF_Err params_setup(PF_InData* in, PF_OutData* out) {
  if (after_effects(in)) {
    suite_ref<PF_EffectUISuite1> ui(in, kPFEffectUISuite, kPFEffectUISuiteVersion1);
    ui->PF_SetOptionsButtonName(in->effect_ref, "Open GUI");
  }
  // Index 0 is the input layer, so appending with -1 makes the gain index 1 and the checkbox index
  // 2.
  PF_ParamDef gain{};
  gain.uu.id = 0;
  gain.param_type = PF_Param_FLOAT_SLIDER;
  std::strcpy(gain.name, "Gain");
  // SUPERVISE makes the host send USER_CHANGED_PARAM on edits, which user_changed_param relies on.
  gain.flags = PF_ParamFlag_SUPERVISE;
  gain.u.fs_d = {50.0, 0.0f, 100.0f, 0.0f, 100.0f, 50.0f, 1, PF_ValueDisplayFlag_NONE, 0.05f};
  if (PF_Err err = in->inter.add_param(in->effect_ref, -1, &gain)) return err;

  PF_ParamDef invert{};
  invert.uu.id = 1;
  invert.param_type = PF_Param_CHECKBOX;
  std::strcpy(invert.name, "Invert");
  invert.flags = PF_ParamFlag_SUPERVISE;
  std::string label = "On";  // gone before the host is asked again: the host must copy it
  invert.u.bd = {1, 1, label.c_str()};
  if (PF_Err err = in->inter.add_param(in->effect_ref, -1, &invert)) return err;

  PF_CustomUIInfo ui{PF_CustomEFlag_COMP | PF_CustomEFlag_LAYER | PF_CustomEFlag_EFFECT};
  in->inter.register_ui(in->effect_ref, &ui);
  // The input layer plus the two parameters added above.
  out->num_params = 3;
  return PF_Err_NONE;
}

PF_Err sequence_setup(PF_InData* in, PF_OutData* out) {
  // The unknown_suite_version fault asks for version 1 instead; if the host lacks it, suite_ref
  // throws and the command fails.
  const A_long version = is(fault::unknown_suite_version) ? 1 : kPFHandleSuiteVersion2;
  suite_ref<PF_HandleSuite2> handles(in, kPFHandleSuite, version);
  PF_Handle h = handles->host_new_handle(data_size);
  if (!h) return PF_Err_OUT_OF_MEMORY;
  auto* data = static_cast<A_u_long*>(handles->host_lock_handle(h));
  if (!data) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  data[0] = magic;
  data[1] = 0;
  // Normally one lock is matched by one unlock; keep_locked and unlock_twice break that balance on
  // purpose.
  if (!is(fault::keep_locked)) handles->host_unlock_handle(h);
  if (is(fault::unlock_twice)) handles->host_unlock_handle(h);
  // The host passes this handle back as in->sequence_data in the later sequence commands.
  out->sequence_data = h;
  return PF_Err_NONE;
}

PF_Err sequence_resetup(PF_InData* in, PF_OutData* out) {
  if (!in->sequence_data) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  suite_ref<PF_HandleSuite2> handles(in, kPFHandleSuite, kPFHandleSuiteVersion2);
  // Checking the size before locking refuses a handle of another size rather than reading past its
  // end.
  if (handles->host_get_handle_size(in->sequence_data) != data_size) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  auto* data = static_cast<A_u_long*>(handles->host_lock_handle(in->sequence_data));
  if (!data) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  const bool ok = data[0] == magic;
  // Only data bearing the magic value is counted: after setup the count is 0, the first resetup
  // makes it 1, the second 2.
  if (ok) g_observed.resetups = ++data[1];
  // Unlocked before judging the result, so a damaged handle isn't left locked when the error
  // returns.
  handles->host_unlock_handle(in->sequence_data);
  if (!ok) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  out->sequence_data = in->sequence_data;
  return PF_Err_NONE;
}

PF_Err sequence_setdown(PF_InData* in, PF_OutData* out) {
  if (!in->sequence_data) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  suite_ref<PF_HandleSuite2> handles(in, kPFHandleSuite, kPFHandleSuiteVersion2);
  handles->host_dispose_handle(in->sequence_data);
  // Both pointers are cleared so neither side keeps the disposed handle.
  in->sequence_data = nullptr;
  out->sequence_data = nullptr;
  return PF_Err_NONE;
}

PF_Err render(PF_InData* in, PF_ParamDef* params[], PF_LayerDef* output) {
  render_refcon refcon{params[invert_index]->u.bd.value != 0};
  PF_EffectWorld* src = &params[0]->u.ld;
  // The rows of extent_hint serve as the progress range; the null area leaves the whole output to
  // iterate.
  const A_long rows = output->extent_hint.bottom - output->extent_hint.top;
  // A deep output needs the 16-bit iterate; shallow_iterate sends it through the 8-bit one on
  // purpose.
  if ((output->world_flags & PF_WorldFlag_DEEP) && !is(fault::shallow_iterate))
    return in->utils->iterate16(in, 0, rows, src, nullptr, &refcon, invert16, output);
  return in->utils->iterate(in, 0, rows, src, nullptr, &refcon, invert8, output);
}

PF_Err user_changed_param(PF_InData* in, PF_ParamDef* params[], const PF_UserChangedParamExtra* extra) {
  if (!extra) return PF_Err_NONE;
  PF_ParamDef& gain = *params[gain_index];
  // The host takes the new value only when change_flags carries CHANGED_VALUE, which
  // rewrite_without_flag leaves out.
  gain.u.fs_d.value = rewritten_gain;
  if (!is(fault::rewrite_without_flag)) gain.uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;

  suite_ref<AEGP_PFInterfaceSuite1> pf(in, kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
  AEGP_EffectRefH effect = nullptr;
  // Without an effect handle the stream write-backs are skipped and the command still succeeds.
  if (pf->AEGP_GetNewEffectForEffect(0, in->effect_ref, &effect) != A_Err_NONE || !effect) return PF_Err_NONE;
  suite_ref<AEGP_EffectSuite2> effects(in, kAEGPEffectSuite, kAEGPEffectSuiteVersion2);
  suite_ref<AEGP_StreamSuite9> streams(in, kAEGPStreamSuite, kAEGPStreamSuiteVersion9);
  suite_ref<AEGP_DynamicStreamSuite5> dynamic(in, kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion5);
  AEGP_StreamRefH stream = nullptr;
  if (streams->AEGP_GetNewEffectStreamByIndex(0, effect, gain_index, &stream) == A_Err_NONE) {
    AEGP_StreamValue2 value{};
    value.streamH = stream;
    value.val.one_d = rewritten_gain;
    streams->AEGP_SetStreamValue(0, stream, &value);
    streams->AEGP_DisposeStream(stream);
  }
  // Hides the parameter the user just changed, not undoable, through its dynamic stream flag.
  if (streams->AEGP_GetNewEffectStreamByIndex(0, effect, extra->param_index, &stream) == A_Err_NONE) {
    dynamic->AEGP_SetDynamicStreamFlag(stream, AEGP_DynStreamFlag_HIDDEN, 0, 1);
    streams->AEGP_DisposeStream(stream);
  }
  effects->AEGP_DisposeEffect(effect);
  return PF_Err_NONE;
}

PF_Err update_params_ui(PF_InData* in, PF_OutData* out, PF_ParamDef* params[]) {
  out->out_flags |= PF_OutFlag_REFRESH_UI;
  suite_ref<PF_ParamUtilsSuite3> utils(in, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3);
  // A copy of the gain's definition, made invisible and sent back; PF_UpdateParamUI's error
  // becomes the result.
  PF_ParamDef gain = *params[gain_index];
  gain.ui_flags |= PF_PUI_INVISIBLE;
  return utils->PF_UpdateParamUI(in->effect_ref, gain_index, &gain);
}

PF_Err dialog_after_effects(PF_InData* in) {
  suite_ref<AEGP_PFInterfaceSuite1> pf(in, kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
  AEGP_EffectRefH effect = nullptr;
  if (pf->AEGP_GetNewEffectForEffect(0, in->effect_ref, &effect) != A_Err_NONE) return PF_Err_NONE;
  suite_ref<AEGP_EffectSuite2> effects(in, kAEGPEffectSuite, kAEGPEffectSuiteVersion2);
  suite_ref<AEGP_ItemSuite13> items(in, kAEGPItemSuite, kAEGPItemSuiteVersion13);
  suite_ref<AEGP_WorldSuite3> worlds(in, kAEGPWorldSuite, kAEGPWorldSuiteVersion3);
  suite_ref<PF_ColorSettingsSuite3> colours(in, kPFColorSettingsSuite, kPFColorSettingsSuiteVersion3);
  suite_ref<AEGP_LayerRenderOptionsSuite2> options(in, kAEGPLayerRenderOptionsSuite,
                                                   kAEGPLayerRenderOptionsSuiteVersion2);
  // Two render suite versions held at once: 8 renders and checks out, 5 reads the receipt's world
  // and checks it in.
  suite_ref<AEGP_RenderSuite8> render8(in, kAEGPRenderSuite, kAEGPRenderSuiteVersion8);
  suite_ref<AEGP_RenderSuite5> render5(in, kAEGPRenderSuite, kAEGPRenderSuiteVersion5);

  // The layer below the effect, rendered and returned at once.
  AEGP_LayerRenderOptionsH render_options = nullptr;
  AEGP_FrameReceiptH receipt = nullptr;
  AEGP_WorldH frame = nullptr;
  if (options->AEGP_NewFromUpstreamOfEffect(0, effect, &render_options) == A_Err_NONE) {
    // The frame is checked in as soon as its world is got, unread, and only when both calls
    // succeed.
    if (render8->AEGP_RenderAndCheckoutLayerFrame(render_options, nullptr, nullptr, &receipt) == A_Err_NONE &&
        render5->AEGP_GetReceiptWorld(receipt, &frame) == A_Err_NONE)
      render5->AEGP_CheckinFrame(receipt);
    options->AEGP_Dispose(render_options);
  }

  AEGP_ItemH item = nullptr;
  AEGP_ItemViewP view = nullptr;
  if (items->AEGP_GetActiveItem(&item) == A_Err_NONE && item) items->AEGP_GetItemMRUView(item, &view);
  AEGP_WorldH world = nullptr;
  // One pixel per dialog colour, so with the two listed the world is 2 x 1.
  const auto n = static_cast<A_long>(dialog_colours.size());
  if (view && worlds->AEGP_New(0, AEGP_WorldType_32, n, 1, &world) == A_Err_NONE) {
    PF_PixelFloat* pixels = nullptr;
    PF_EffectWorld described{};
    if (worlds->AEGP_GetBaseAddr32(world, &pixels) == A_Err_NONE &&
        worlds->AEGP_FillOutPFEffectWorld(world, &described) == A_Err_NONE) {
      for (A_long i = 0; i < n; ++i) pixels[i] = dialog_colours[static_cast<std::size_t>(i)];
      colours->PF_DoesViewHaveColorSpaceXform(in->effect_ref, view, &g_observed.view_has_xform);
      // Results are recorded only on success; otherwise observed().viewed keeps its earlier
      // contents.
      if (colours->PF_XformWorkingToViewColorSpace(in->effect_ref, view, &described, &described) == PF_Err_NONE)
        g_observed.viewed.assign(pixels, pixels + n);
    }
    worlds->AEGP_Dispose(world);
  }
  effects->AEGP_DisposeEffect(effect);
  return PF_Err_NONE;
}

PF_Err dialog_premiere(PF_InData* in) {
  PF_ParamDef layer{};
  if (PF_Err err = in->inter.checkout_param(in->effect_ref, 0, in->current_time, in->time_step, in->time_scale, &layer))
    return err;
  PF_EffectWorld output{};
  // A world matching the layer's size and depth, disposed at once; a failed checkout returned
  // above without checkin.
  if (layer.u.ld.data &&
      in->utils->new_world(in->effect_ref, layer.u.ld.width, layer.u.ld.height,
                           (layer.u.ld.world_flags & PF_WorldFlag_DEEP) ? PF_NewWorldFlag_DEEP_PIXELS : 0,
                           &output) == PF_Err_NONE)
    in->utils->dispose_world(in->effect_ref, &output);
  // The checkin's error becomes the command's result.
  return in->inter.checkin_param(in->effect_ref, &layer);
}

}  // namespace

void set_fault(fault f) { g_fault.store(f); }
observations& observed() { return g_observed; }

// The catch turns a PF_Err thrown by a failed suite acquisition into the return value.
PF_Err entry(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  try {
    switch (cmd) {
      case PF_Cmd_ABOUT: in->utils->ansi.sprintf(out->return_msg, "%s", "Dummy effect"); return PF_Err_NONE;
      case PF_Cmd_GLOBAL_SETUP: return global_setup(in, out);
      case PF_Cmd_GLOBAL_SETDOWN: return global_setdown(in);
      case PF_Cmd_PARAMS_SETUP: return params_setup(in, out);
      case PF_Cmd_SEQUENCE_SETUP: return sequence_setup(in, out);
      case PF_Cmd_SEQUENCE_RESETUP: return sequence_resetup(in, out);
      // The sequence data holds only two integers, so flattening just checks that the handle is
      // there.
      case PF_Cmd_SEQUENCE_FLATTEN: return in->sequence_data ? PF_Err_NONE : PF_Err_INTERNAL_STRUCT_DAMAGED;
      case PF_Cmd_SEQUENCE_SETDOWN: return sequence_setdown(in, out);
      case PF_Cmd_DO_DIALOG: return after_effects(in) ? dialog_after_effects(in) : dialog_premiere(in);
      case PF_Cmd_RENDER: return render(in, params, output);
      case PF_Cmd_USER_CHANGED_PARAM:
        return user_changed_param(in, params, static_cast<const PF_UserChangedParamExtra*>(extra));
      case PF_Cmd_UPDATE_PARAMS_UI: return update_params_ui(in, out, params);
      default: return PF_Err_NONE;
    }
  } catch (PF_Err err) {
    return err;
  }
}

}  // namespace aex_test::dummy
