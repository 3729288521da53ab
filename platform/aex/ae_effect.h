// The effect side of the After Effects plug-in interface as Sorvane uses it:
// scalar types, command numbers, result codes, flag bits, pixels and worlds,
// parameter definitions, the host callbacks handed in with every command,
// PF_InData / PF_OutData and the entry point.
//
// This is Sorvane's own platform layer. Numbers that the plug-in and its hosts
// exchange (commands, result codes, flag bits, parameter kinds) are fixed;
// record layouts and member order are ours, shared only by the adapter and the
// hosts it is tested with.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Scalar types

typedef std::int32_t A_long;
typedef std::uint32_t A_u_long;
typedef std::int16_t A_short;
typedef std::uint16_t A_u_short;
typedef char A_char;
typedef std::uint8_t A_u_char;
typedef std::uint8_t A_Boolean;
typedef std::uint64_t A_HandleSize;
typedef A_long A_Err;

typedef A_long PF_Err;
typedef A_u_char PF_Boolean;
typedef double PF_FpLong;
typedef float PF_FpShort;
typedef A_long PF_ParamIndex;

// Identifies the effect instance (or, for global commands, the plug-in) in
// every call back into the host. Only the host knows what it points at.
typedef struct PF_EffectRefOpaque* PF_ProgPtr;

// Relocatable host memory. `*handle` is the current address of the data; it
// stays valid while the handle lives and is not resized. Lock the handle
// through the handle suite to get the address the standard way.
typedef void** PF_Handle;

struct SPBasicSuite;

// Four-character codes, first character in the high byte ('FXTC' in C++).
constexpr A_long PF_FourCC(char a, char b, char c, char d) {
  return static_cast<A_long>((static_cast<A_u_long>(static_cast<A_u_char>(a)) << 24) |
                             (static_cast<A_u_long>(static_cast<A_u_char>(b)) << 16) |
                             (static_cast<A_u_long>(static_cast<A_u_char>(c)) << 8) |
                             static_cast<A_u_long>(static_cast<A_u_char>(d)));
}

// in_data->appl_id of the two hosts.
constexpr A_long PF_APPL_ID_AFTER_EFFECTS = PF_FourCC('F', 'X', 'T', 'C');
constexpr A_long PF_APPL_ID_PREMIERE_PRO = PF_FourCC('P', 'r', 'M', 'r');

// ---------------------------------------------------------------------------
// Commands

enum PF_Cmd : A_long {
  PF_Cmd_ABOUT = 0,
  PF_Cmd_GLOBAL_SETUP = 1,
  PF_Cmd_GLOBAL_SETDOWN = 3,
  PF_Cmd_PARAMS_SETUP = 4,
  PF_Cmd_SEQUENCE_SETUP = 5,
  PF_Cmd_SEQUENCE_RESETUP = 6,
  PF_Cmd_SEQUENCE_FLATTEN = 7,
  PF_Cmd_SEQUENCE_SETDOWN = 8,
  PF_Cmd_DO_DIALOG = 9,
  PF_Cmd_FRAME_SETUP = 10,
  PF_Cmd_RENDER = 11,
  PF_Cmd_FRAME_SETDOWN = 12,
  PF_Cmd_USER_CHANGED_PARAM = 13,
  PF_Cmd_UPDATE_PARAMS_UI = 14,
  // 2 and everything from 15 on are commands this effect does not handle.
};

// ---------------------------------------------------------------------------
// Result codes. A_Err (suite calls) shares the PF_Err space: 0 is success.

enum : PF_Err {
  PF_Err_NONE = 0,
  PF_Err_OUT_OF_MEMORY = 4,
  PF_Err_INTERNAL_STRUCT_DAMAGED = 512,  // missing or unusable sequence data
  PF_Err_BAD_CALLBACK_PARAM = 516,       // a host service could not be reached
  PF_Interrupt_CANCEL = 520,             // the user stopped a render
  PF_Err_INVALID_INDEX = 521,
  PF_Err_UNRECOGNIZED_PARAM_TYPE = 522,
  PF_Err_INVALID_CALLBACK = 523,
};

enum : A_Err {
  A_Err_NONE = 0,
  A_Err_GENERIC = 1,
  A_Err_PARAMETER = 2,
  A_Err_ALLOC = 3,
  A_Err_NOT_IN_CURRENT_HOST = 4,  // the host offers the call but cannot serve it
};

// ---------------------------------------------------------------------------
// Flag bits

typedef A_long PF_OutFlags;
enum : PF_OutFlags {
  PF_OutFlag_NONE = 0,
  PF_OutFlag_SEQUENCE_DATA_NEEDS_FLATTENING = 1 << 4,
  PF_OutFlag_I_DO_DIALOG = 1 << 5,
  PF_OutFlag_DISPLAY_ERROR_MESSAGE = 1 << 8,
  PF_OutFlag_PIX_INDEPENDENT = 1 << 10,
  PF_OutFlag_CUSTOM_UI = 1 << 15,
  PF_OutFlag_REFRESH_UI = 1 << 17,
  PF_OutFlag_DEEP_COLOR_AWARE = 1 << 25,
  PF_OutFlag_SEND_UPDATE_PARAMS_UI = 1 << 26,
};

typedef A_long PF_OutFlags2;
enum : PF_OutFlags2 {
  PF_OutFlag2_NONE = 0,
  PF_OutFlag2_DOESNT_NEED_EMPTY_PIXELS = 1 << 6,
  PF_OutFlag2_PPRO_DO_NOT_CLONE_SEQUENCE_DATA_FOR_RENDER = 1 << 15,
  PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 1 << 27,
  PF_OutFlag2_MUTABLE_RENDER_SEQUENCE_DATA_SLOWER = 1 << 28,
};

// PF_EffectWorld::world_flags
typedef A_long PF_WorldFlags;
enum : PF_WorldFlags {
  PF_WorldFlag_DEEP = 1 << 0,   // 16-bit channels
  PF_WorldFlag_FLOAT = 1 << 1,  // 32-bit float channels (worlds from the world suite)
};

// flags argument of utils->new_world
typedef A_long PF_NewWorldFlags;
enum : PF_NewWorldFlags {
  PF_NewWorldFlag_NONE = 0,
  PF_NewWorldFlag_CLEAR_PIXELS = 1 << 0,
  PF_NewWorldFlag_DEEP_PIXELS = 1 << 1,
};

// PF_ParamDef::flags
typedef A_long PF_ParamFlags;
enum : PF_ParamFlags {
  PF_ParamFlag_NONE = 0,
  PF_ParamFlag_SUPERVISE = 0x40,  // send USER_CHANGED_PARAM when the user changes it
};

// PF_ParamDef::ui_flags
typedef A_long PF_ParamUIFlags;
enum : PF_ParamUIFlags {
  PF_PUI_NONE = 0,
  PF_PUI_NO_ECW_UI = 8,      // no control in the effect controls window
  PF_PUI_INVISIBLE = 0x200,  // hidden everywhere (Premiere Pro)
};

// PF_ParamDef::uu.change_flags, set by the plug-in on a value it rewrote.
typedef A_long PF_ChangeFlags;
enum : PF_ChangeFlags {
  PF_ChangeFlag_NONE = 0,
  PF_ChangeFlag_CHANGED_VALUE = 1,
};

// PF_FloatSliderDef::display_flags
enum : A_short {
  PF_ValueDisplayFlag_NONE = 0,
  PF_ValueDisplayFlag_PERCENT = 1,
};

// PF_CustomUIInfo::events: which windows the effect draws into or listens to.
typedef A_long PF_CustomEventFlags;
enum : PF_CustomEventFlags {
  PF_CustomEFlag_NONE = 0,
  PF_CustomEFlag_COMP = 1 << 0,
  PF_CustomEFlag_LAYER = 1 << 1,
  PF_CustomEFlag_EFFECT = 1 << 2,
};

// ---------------------------------------------------------------------------
// Sizes of fixed text fields (without the terminating zero).

constexpr int PF_MAX_EFFECT_MSG_LEN = 255;         // PF_OutData::return_msg
constexpr int PF_MAX_EFFECT_PARAM_NAME_LEN = 31;   // PF_ParamDef::name
constexpr int PF_MAX_PARAM_VALUE_LEN = 31;         // PF_SliderDef::value_str
constexpr int PF_MAX_PARAM_DESCRIPTION_LEN = 31;   // PF_SliderDef::value_desc

// ---------------------------------------------------------------------------
// Version word of PF_OutData::my_version: build in bits 0-8, stage in bits
// 9-10, bugfix in bits 11-14, minor in bits 15-18, the low three bits of major
// in bits 19-21 and major's bits 3-6 in bits 26-29.

constexpr A_u_long PF_VersionWord(A_u_long major, A_u_long minor, A_u_long bugfix, A_u_long stage,
                                  A_u_long build) {
  return ((major >> 3 & 0xFu) << 26) | ((major & 0x7u) << 19) | ((minor & 0xFu) << 15) |
         ((bugfix & 0xFu) << 11) | ((stage & 0x3u) << 9) | (build & 0x1FFu);
}

// ---------------------------------------------------------------------------
// Pixels and worlds. Channels are stored alpha first. 16-bit white is 32768.

struct PF_Pixel8 {
  A_u_char alpha, red, green, blue;
};
typedef PF_Pixel8 PF_Pixel;

struct PF_Pixel16 {
  A_u_short alpha, red, green, blue;
};

struct PF_PixelFloat {
  PF_FpShort alpha, red, green, blue;
};

constexpr A_u_char PF_MAX_CHAN8 = 255;
constexpr A_u_short PF_MAX_CHAN16 = 32768;

struct PF_Rect {
  A_long left, top, right, bottom;
};

// A block of pixels: `height` rows of `width` pixels, `rowbytes` apart (rows
// may carry padding past the last pixel). The pixel type follows world_flags.
struct PF_EffectWorld {
  PF_WorldFlags world_flags;
  void* data;
  A_long rowbytes;
  A_long width;
  A_long height;
  PF_Rect extent_hint;  // the part of the world the host wants rendered
};
typedef PF_EffectWorld PF_LayerDef;

// ---------------------------------------------------------------------------
// Parameter definitions

typedef A_long PF_ParamType;
enum : PF_ParamType {
  PF_Param_LAYER = 0,
  PF_Param_SLIDER = 1,
  PF_Param_CHECKBOX = 4,
  PF_Param_COLOR = 5,
  PF_Param_POPUP = 7,
  PF_Param_FLOAT_SLIDER = 10,
  PF_Param_BUTTON = 20,
};

struct PF_SliderDef {
  A_long value;
  A_char value_str[PF_MAX_PARAM_VALUE_LEN + 1];
  A_char value_desc[PF_MAX_PARAM_DESCRIPTION_LEN + 1];
  A_long valid_min, valid_max;
  A_long slider_min, slider_max;
  A_long dephault;
};

struct PF_FloatSliderDef {
  PF_FpLong value;
  PF_FpShort valid_min, valid_max;
  PF_FpShort slider_min, slider_max;
  PF_FpShort dephault;
  A_short precision;      // digits shown after the decimal point
  A_short display_flags;  // PF_ValueDisplayFlag_...
  PF_FpShort curve_tolerance;
};

// Choices are one text, entries separated by '|'. value and dephault count
// from 1. The host copies the text when the parameter is added.
struct PF_PopupDef {
  A_long value;
  A_long num_choices;
  A_long dephault;
  const A_char* names;
};

struct PF_CheckBoxDef {
  A_long value;  // 0 or 1
  A_long dephault;
  const A_char* label;  // text next to the box; copied by the host
};

struct PF_ColorDef {
  PF_Pixel8 value;
  PF_Pixel8 dephault;
};

struct PF_ButtonDef {
  const A_char* label;  // text on the button; copied by the host
};

union PF_ParamDefUnion {
  PF_LayerDef ld;
  PF_SliderDef sd;
  PF_FloatSliderDef fs_d;
  PF_PopupDef pd;
  PF_CheckBoxDef bd;
  PF_ColorDef cd;
  PF_ButtonDef button_d;
};

struct PF_ParamDef {
  // id while the parameter is declared; afterwards the plug-in reports a
  // value it rewrote through change_flags.
  union {
    A_long id;
    PF_ChangeFlags change_flags;
  } uu;
  PF_ParamType param_type;
  A_char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
  PF_ParamUIFlags ui_flags;
  PF_ParamFlags flags;
  PF_ParamDefUnion u;
};

// extra argument of USER_CHANGED_PARAM
struct PF_UserChangedParamExtra {
  PF_ParamIndex param_index;
};

// argument of inter.register_ui
struct PF_CustomUIInfo {
  PF_CustomEventFlags events;
};

// ---------------------------------------------------------------------------
// Callbacks handed in with every command

struct PF_InData;

typedef PF_Err (*PF_IteratePixel8Func)(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out);
typedef PF_Err (*PF_IteratePixel16Func)(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out);

struct PF_InteractCallbacks {
  // index -1 appends the parameter after the last one.
  PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def);
  PF_Err (*register_ui)(PF_ProgPtr effect_ref, PF_CustomUIInfo* info);
  // A checked-out parameter (index 0 is the input layer) holds the value at
  // the given time; every checkout needs its checkin.
  PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long time_step,
                           A_u_long time_scale, PF_ParamDef* param);
  PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
};

// printf-style formatting and copying into host text fields such as
// return_msg; the host writes at most PF_MAX_EFFECT_MSG_LEN + 1 bytes.
struct PF_ANSICallbacks {
  A_long (*sprintf)(A_char* buffer, const A_char* format, ...);
  A_char* (*strcpy)(A_char* dest, const A_char* src);
};

typedef A_long PF_PlatDataID;
enum : PF_PlatDataID {
  PF_PlatData_MAIN_WND = 0,  // the host's main window
};

struct PF_UtilCallbacks {
  // Calls the pixel function for every pixel of `area` of dst (all of dst
  // when area is null), with the pixel at the same place in src, on as many
  // threads as the host likes. Stops with the first non-zero result.
  PF_Err (*iterate)(PF_InData* in_data, A_long progress_base, A_long progress_final, PF_EffectWorld* src,
                    const PF_Rect* area, void* refcon, PF_IteratePixel8Func pix_fn, PF_EffectWorld* dst);
  PF_Err (*iterate16)(PF_InData* in_data, A_long progress_base, A_long progress_final, PF_EffectWorld* src,
                      const PF_Rect* area, void* refcon, PF_IteratePixel16Func pix_fn, PF_EffectWorld* dst);
  PF_Err (*new_world)(PF_ProgPtr effect_ref, A_long width, A_long height, PF_NewWorldFlags flags,
                      PF_EffectWorld* world);
  PF_Err (*dispose_world)(PF_ProgPtr effect_ref, PF_EffectWorld* world);
  PF_ANSICallbacks ansi;
  // Facts about the host application by PF_PlatDataID; for PF_PlatData_MAIN_WND
  // `data` is a void** that receives the host's main window (on Linux its X11
  // window id as a void*; null when it has none). A host that gives no
  // platform data leaves this null.
  PF_Err (*get_platform_data)(PF_ProgPtr effect_ref, PF_PlatDataID which, void* data);
};

// ---------------------------------------------------------------------------
// Command records

struct PF_InData {
  A_long appl_id;  // PF_APPL_ID_AFTER_EFFECTS or PF_APPL_ID_PREMIERE_PRO
  PF_ProgPtr effect_ref;
  PF_Handle sequence_data;
  A_long current_time;  // in units of 1 / time_scale seconds
  A_long time_step;
  A_u_long time_scale;
  SPBasicSuite* pica_basicP;  // null when the host offers no suites
  PF_InteractCallbacks inter;
  PF_UtilCallbacks* utils;
};

struct PF_OutData {
  A_u_long my_version;  // PF_VersionWord(...)
  PF_OutFlags out_flags;
  PF_OutFlags2 out_flags2;
  A_long num_params;  // including the input layer
  // The host starts every command with the sequence data it passed in and
  // keeps whatever the plug-in leaves here.
  PF_Handle sequence_data;
  A_char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];  // shown when DISPLAY_ERROR_MESSAGE is set
};

// ---------------------------------------------------------------------------
// Entry point

#define PF_ENTRY_POINT_NAME "EntryPointFunc"

#if defined(_WIN32)
#define PF_EXPORT __declspec(dllexport)
#else
#define PF_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
typedef PF_Err (*PF_EntryPointFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                    PF_LayerDef* output, void* extra);

// The one function a plug-in exports, under its plain C name.
PF_EXPORT PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                PF_LayerDef* output, void* extra);
}
