// Host services reached by name and version through the basic suite that
// arrives in in_data->pica_basicP: the suite tables Sorvane's adapter uses and
// the AEGP handle types they pass around.
//
// Each table holds only the calls the adapter makes, in our own order. A host
// may leave a member null when it does not offer that call; callers test it.
#pragma once

#include "platform/aex/ae_effect.h"

// ---------------------------------------------------------------------------
// Basic suite

typedef A_long SPErr;
enum : SPErr {
  kSPNoError = 0,
  kSPSuiteNotFoundError = 1,
  kSPBadParameterError = 2,
};

// Every successful AcquireSuite must be matched by one ReleaseSuite with the
// same name and version before the command returns.
struct SPBasicSuite {
  SPErr (*AcquireSuite)(const char* name, A_long version, const void** suite);
  SPErr (*ReleaseSuite)(const char* name, A_long version);
};

// ---------------------------------------------------------------------------
// AEGP handle types: opaque to the plug-in.

typedef A_long AEGP_PluginID;  // the effect passes 0
typedef struct AEGP_EffectRefOpaque* AEGP_EffectRefH;
typedef struct AEGP_StreamRefOpaque* AEGP_StreamRefH;
typedef struct AEGP_WorldOpaque* AEGP_WorldH;
typedef struct AEGP_ItemOpaque* AEGP_ItemH;
typedef struct AEGP_ItemViewOpaque* AEGP_ItemViewP;
typedef struct AEGP_LayerRenderOptionsOpaque* AEGP_LayerRenderOptionsH;
typedef struct AEGP_FrameReceiptOpaque* AEGP_FrameReceiptH;

typedef A_long AEGP_WorldType;
enum : AEGP_WorldType {
  AEGP_WorldType_NONE = 0,
  AEGP_WorldType_8 = 1,
  AEGP_WorldType_16 = 2,
  AEGP_WorldType_32 = 3,  // float channels
};

typedef A_long AEGP_DynStreamFlags;
enum : AEGP_DynStreamFlags {
  AEGP_DynStreamFlag_HIDDEN = 2,
};

typedef PF_FpLong AEGP_OneDVal;

struct AEGP_ColorVal {
  PF_FpLong alphaF, redF, greenF, blueF;
};

union AEGP_StreamVal2 {
  AEGP_OneDVal one_d;   // sliders, popups (1-based), checkboxes
  AEGP_ColorVal color;  // colours, each channel 0 to 1
};

struct AEGP_StreamValue2 {
  AEGP_StreamRefH streamH;
  AEGP_StreamVal2 val;
};

// Asked now and then while a frame renders; set *cancel to stop it.
typedef A_Err (*AEGP_RenderSuiteCheckForCancel)(void* refcon, A_Boolean* cancel);

// ---------------------------------------------------------------------------
// Suite names and versions

inline constexpr char kPFHandleSuite[] = "PF Handle Suite";
inline constexpr A_long kPFHandleSuiteVersion2 = 2;
inline constexpr char kPFANSISuite[] = "PF ANSI Suite";
inline constexpr A_long kPFANSISuiteVersion1 = 1;
inline constexpr char kPFEffectUISuite[] = "PF Effect UI Suite";
inline constexpr A_long kPFEffectUISuiteVersion1 = 1;
inline constexpr char kPFParamUtilsSuite[] = "PF Param Utils Suite";
inline constexpr A_long kPFParamUtilsSuiteVersion3 = 3;
inline constexpr char kPFColorSettingsSuite[] = "PF Color Settings Suite";
inline constexpr A_long kPFColorSettingsSuiteVersion3 = 3;
inline constexpr char kAEGPPFInterfaceSuite[] = "AEGP PF Interface Suite";
inline constexpr A_long kAEGPPFInterfaceSuiteVersion1 = 1;
inline constexpr char kAEGPEffectSuite[] = "AEGP Effect Suite";
inline constexpr A_long kAEGPEffectSuiteVersion1 = 1;
inline constexpr A_long kAEGPEffectSuiteVersion2 = 2;
inline constexpr char kAEGPStreamSuite[] = "AEGP Stream Suite";
inline constexpr A_long kAEGPStreamSuiteVersion7 = 7;
inline constexpr A_long kAEGPStreamSuiteVersion9 = 9;
inline constexpr char kAEGPDynamicStreamSuite[] = "AEGP Dynamic Stream Suite";
inline constexpr A_long kAEGPDynamicStreamSuiteVersion5 = 5;
inline constexpr char kAEGPWorldSuite[] = "AEGP World Suite";
inline constexpr A_long kAEGPWorldSuiteVersion3 = 3;
inline constexpr char kAEGPItemSuite[] = "AEGP Item Suite";
inline constexpr A_long kAEGPItemSuiteVersion13 = 13;
inline constexpr char kAEGPLayerRenderOptionsSuite[] = "AEGP Layer Render Options Suite";
inline constexpr A_long kAEGPLayerRenderOptionsSuiteVersion2 = 2;
inline constexpr char kAEGPRenderSuite[] = "AEGP Render Suite";
inline constexpr A_long kAEGPRenderSuiteVersion5 = 5;
inline constexpr A_long kAEGPRenderSuiteVersion8 = 8;

// ---------------------------------------------------------------------------
// PF suites

// Relocatable memory for sequence data. A locked handle's data does not move;
// resize only an unlocked handle, after which its data may live elsewhere.
struct PF_HandleSuite2 {
  PF_Handle (*host_new_handle)(A_HandleSize size);  // null when out of memory
  void* (*host_lock_handle)(PF_Handle handle);
  void (*host_unlock_handle)(PF_Handle handle);
  void (*host_dispose_handle)(PF_Handle handle);
  A_HandleSize (*host_get_handle_size)(PF_Handle handle);
  PF_Err (*host_resize_handle)(A_HandleSize new_size, PF_Handle* handle);
};

struct PF_ANSISuite1 {
  A_long (*sprintf)(A_char* buffer, const A_char* format, ...);
  A_char* (*strcpy)(A_char* dest, const A_char* src);
};

struct PF_EffectUISuite1 {
  // Shows the options button in the effect controls with this text.
  PF_Err (*PF_SetOptionsButtonName)(PF_ProgPtr effect_ref, const A_char* name);
};

struct PF_ParamUtilsSuite3 {
  // Hands the host a changed presentation (ui_flags, name) of a parameter.
  PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex param_index, const PF_ParamDef* def);
};

struct PF_ColorSettingsSuite3 {
  PF_Err (*PF_DoesViewHaveColorSpaceXform)(PF_ProgPtr effect_ref, AEGP_ItemViewP view, PF_Boolean* has_xform);
  // Converts src from the project's working colour space into the space the
  // view displays, into dst (of equal size and depth; may be src itself).
  PF_Err (*PF_XformWorkingToViewColorSpace)(PF_ProgPtr effect_ref, AEGP_ItemViewP view, PF_EffectWorld* src,
                                            PF_EffectWorld* dst);
};

// ---------------------------------------------------------------------------
// AEGP suites

struct AEGP_PFInterfaceSuite1 {
  // The AEGP effect behind effect_ref; dispose it with AEGP_DisposeEffect.
  A_Err (*AEGP_GetNewEffectForEffect)(AEGP_PluginID plugin_id, PF_ProgPtr effect_ref, AEGP_EffectRefH* effect);
};

struct AEGP_EffectSuite2 {
  A_Err (*AEGP_DisposeEffect)(AEGP_EffectRefH effect);
};
typedef AEGP_EffectSuite2 AEGP_EffectSuite1;

// The animation stream of parameter `index` (0 is the input layer).
struct AEGP_StreamSuite9 {
  A_Err (*AEGP_GetNewEffectStreamByIndex)(AEGP_PluginID plugin_id, AEGP_EffectRefH effect, PF_ParamIndex index,
                                          AEGP_StreamRefH* stream);
  A_Err (*AEGP_DisposeStream)(AEGP_StreamRefH stream);
  A_Err (*AEGP_SetStreamValue)(AEGP_PluginID plugin_id, AEGP_StreamRefH stream, AEGP_StreamValue2* value);
};
typedef AEGP_StreamSuite9 AEGP_StreamSuite7;

struct AEGP_DynamicStreamSuite5 {
  A_Err (*AEGP_SetDynamicStreamFlag)(AEGP_StreamRefH stream, AEGP_DynStreamFlags flag, A_Boolean undoable,
                                     A_Boolean set);
};

struct AEGP_WorldSuite3 {
  A_Err (*AEGP_New)(AEGP_PluginID plugin_id, AEGP_WorldType type, A_long width, A_long height, AEGP_WorldH* world);
  A_Err (*AEGP_Dispose)(AEGP_WorldH world);
  A_Err (*AEGP_GetType)(AEGP_WorldH world, AEGP_WorldType* type);
  A_Err (*AEGP_GetSize)(AEGP_WorldH world, A_long* width, A_long* height);
  A_Err (*AEGP_GetRowBytes)(AEGP_WorldH world, A_u_long* row_bytes);
  // Each fails unless the world has that depth.
  A_Err (*AEGP_GetBaseAddr8)(AEGP_WorldH world, PF_Pixel8** base);
  A_Err (*AEGP_GetBaseAddr16)(AEGP_WorldH world, PF_Pixel16** base);
  A_Err (*AEGP_GetBaseAddr32)(AEGP_WorldH world, PF_PixelFloat** base);
  // Describes the world's pixels as an effect world (no copy).
  A_Err (*AEGP_FillOutPFEffectWorld)(AEGP_WorldH world, PF_EffectWorld* pf_world);
};

struct AEGP_ItemSuite13 {
  A_Err (*AEGP_GetActiveItem)(AEGP_ItemH* item);  // null item when none is active
  A_Err (*AEGP_GetItemMRUView)(AEGP_ItemH item, AEGP_ItemViewP* view);  // null view when none
};

struct AEGP_LayerRenderOptionsSuite2 {
  // Options that render the effect's layer as it enters the effect.
  A_Err (*AEGP_NewFromUpstreamOfEffect)(AEGP_PluginID plugin_id, AEGP_EffectRefH effect,
                                        AEGP_LayerRenderOptionsH* options);
  A_Err (*AEGP_Dispose)(AEGP_LayerRenderOptionsH options);
};

struct AEGP_RenderSuite8 {
  A_Err (*AEGP_RenderAndCheckoutLayerFrame)(AEGP_LayerRenderOptionsH options, AEGP_RenderSuiteCheckForCancel cancel,
                                            void* cancel_refcon, AEGP_FrameReceiptH* receipt);
  // The receipt owns the world; it lives until AEGP_CheckinFrame.
  A_Err (*AEGP_GetReceiptWorld)(AEGP_FrameReceiptH receipt, AEGP_WorldH* world);
  A_Err (*AEGP_CheckinFrame)(AEGP_FrameReceiptH receipt);
};
typedef AEGP_RenderSuite8 AEGP_RenderSuite5;
