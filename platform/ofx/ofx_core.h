/* OpenFX 1.x core binary interface: status codes, handles, geometry, and the
 * two records (host and plug-in) that cross the boundary when a binary is
 * loaded. Plain C so that both C and C++ plug-ins and hosts can include it.
 * Sizes and offsets are those of Linux x86-64 (LP64); the asserts at the end
 * keep the layout honest. */
#ifndef SORVANE_PLATFORM_OFX_OFX_CORE_H
#define SORVANE_PLATFORM_OFX_OFX_CORE_H

#include <limits.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- status codes ------------------------------------------------------ */

typedef int OfxStatus;

#define kOfxStatOK 0
#define kOfxStatFailed ((int)1)
#define kOfxStatErrFatal ((int)2)
#define kOfxStatErrUnknown ((int)3)
#define kOfxStatErrMissingHostFeature ((int)4)
#define kOfxStatErrUnsupported ((int)5)
#define kOfxStatErrExists ((int)6)
#define kOfxStatErrFormat ((int)7)
#define kOfxStatErrMemory ((int)8)
#define kOfxStatErrBadHandle ((int)9)
#define kOfxStatErrBadIndex ((int)10)
#define kOfxStatErrValue ((int)11)
#define kOfxStatReplyYes ((int)12)
#define kOfxStatReplyNo ((int)13)
#define kOfxStatReplyDefault ((int)14)
/* Only the newest hosts know this one; never rely on it. */
#define kOfxStatUnlicensed ((int)15)

#define kOfxStatErrImageFormat ((int)1000)
#define kOfxStatGPUOutOfMemory ((int)1001)
#define kOfxStatGLOutOfMemory kOfxStatGPUOutOfMemory
#define kOfxStatGPURenderFailed ((int)1002)
#define kOfxStatGLRenderFailed kOfxStatGPURenderFailed

/* ---- opaque handles ---------------------------------------------------- */

typedef struct OfxPropertySetStruct* OfxPropertySetHandle;
typedef struct OfxImageEffectStruct* OfxImageEffectHandle;
typedef struct OfxImageClipStruct* OfxImageClipHandle;
typedef struct OfxImageMemoryStruct* OfxImageMemoryHandle;
typedef struct OfxParamSetStruct* OfxParamSetHandle;
typedef struct OfxParamStruct* OfxParamHandle;
typedef struct OfxInteract* OfxInteractHandle;
typedef struct OfxMutex* OfxMutexHandle;

/* ---- time and geometry ------------------------------------------------- */

typedef double OfxTime;

typedef struct OfxPointI {
  int x, y;
} OfxPointI;

typedef struct OfxPointD {
  double x, y;
} OfxPointD;

typedef struct OfxRangeI {
  int min, max;
} OfxRangeI;

typedef struct OfxRangeD {
  double min, max;
} OfxRangeD;

/* Half-open: x1 <= x < x2, y1 <= y < y2. */
typedef struct OfxRectI {
  int x1, y1, x2, y2;
} OfxRectI;

typedef struct OfxRectD {
  double x1, y1, x2, y2;
} OfxRectD;

#define kOfxFlagInfiniteMin INT_MIN
#define kOfxFlagInfiniteMax INT_MAX

/* ---- host and plug-in records ------------------------------------------ */

typedef struct OfxHost {
  /* The host descriptor's property set; valid while the binary is loaded. */
  OfxPropertySetHandle host;
  /* Returns NULL when the host lacks the suite or that version. */
  const void* (*fetchSuite)(OfxPropertySetHandle host, const char* suiteName, int suiteVersion);
} OfxHost;

typedef OfxStatus(OfxPluginEntryPoint)(const char* action, const void* handle,
                                       OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);

typedef struct OfxPlugin {
  const char* pluginApi;  /* kOfxImageEffectPluginApi */
  int apiVersion;         /* 1 */
  const char* pluginIdentifier;
  unsigned int pluginVersionMajor;
  unsigned int pluginVersionMinor;
  /* Called before any action; the plug-in only stores the pointer here. */
  void (*setHost)(OfxHost* host);
  OfxPluginEntryPoint* mainEntry;
} OfxPlugin;

/* Exported entry points of a plug-in binary. */
typedef int (*OfxGetNumberOfPluginsFn)(void);
typedef OfxPlugin* (*OfxGetPluginFn)(int nth);
typedef OfxStatus (*OfxSetHostFn)(const OfxHost* host);

/* Marks a plug-in's exported entry points: C linkage and default visibility,
 * so they stay visible when the rest of the binary is built hidden. */
#ifdef __cplusplus
#define SORVANE_OFX_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define SORVANE_OFX_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
}
#endif

/* ---- layout checks ----------------------------------------------------- */

#ifdef __cplusplus
#define SORVANE_OFX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define SORVANE_OFX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if defined(__x86_64__) && defined(__LP64__)
SORVANE_OFX_STATIC_ASSERT(sizeof(OfxTime) == 8, "OfxTime");
SORVANE_OFX_STATIC_ASSERT(sizeof(OfxPointI) == 8, "OfxPointI");
SORVANE_OFX_STATIC_ASSERT(sizeof(OfxPointD) == 16, "OfxPointD");
SORVANE_OFX_STATIC_ASSERT(sizeof(OfxRangeI) == 8, "OfxRangeI");
SORVANE_OFX_STATIC_ASSERT(sizeof(OfxRangeD) == 16, "OfxRangeD");
SORVANE_OFX_STATIC_ASSERT(sizeof(OfxRectI) == 16, "OfxRectI");
SORVANE_OFX_STATIC_ASSERT(sizeof(OfxRectD) == 32, "OfxRectD");
SORVANE_OFX_STATIC_ASSERT(offsetof(OfxRectI, y2) == 12, "OfxRectI order");
SORVANE_OFX_STATIC_ASSERT(offsetof(OfxRectD, y2) == 24, "OfxRectD order");
SORVANE_OFX_STATIC_ASSERT(sizeof(OfxHost) == 16, "OfxHost size");
SORVANE_OFX_STATIC_ASSERT(offsetof(OfxHost, fetchSuite) == 8, "OfxHost.fetchSuite");
SORVANE_OFX_STATIC_ASSERT(sizeof(OfxPlugin) == 48, "OfxPlugin size");
SORVANE_OFX_STATIC_ASSERT(offsetof(OfxPlugin, apiVersion) == 8, "OfxPlugin.apiVersion");
SORVANE_OFX_STATIC_ASSERT(offsetof(OfxPlugin, pluginIdentifier) == 16, "OfxPlugin.pluginIdentifier");
SORVANE_OFX_STATIC_ASSERT(offsetof(OfxPlugin, pluginVersionMajor) == 24, "OfxPlugin.pluginVersionMajor");
SORVANE_OFX_STATIC_ASSERT(offsetof(OfxPlugin, pluginVersionMinor) == 28, "OfxPlugin.pluginVersionMinor");
SORVANE_OFX_STATIC_ASSERT(offsetof(OfxPlugin, setHost) == 32, "OfxPlugin.setHost");
SORVANE_OFX_STATIC_ASSERT(offsetof(OfxPlugin, mainEntry) == 40, "OfxPlugin.mainEntry");
#endif

#endif
