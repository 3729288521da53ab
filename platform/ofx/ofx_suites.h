/* OpenFX 1.x suite tables. A suite is a C struct of function pointers only,
 * fetched by name and version through OfxHost::fetchSuite; use the host's
 * pointer read-only, never copy the struct. The value get/set family of the
 * parameter suite is variadic and must stay declared with "...", otherwise
 * the caller skips the x86-64 vector-register count and doubles arrive wrong. */
#ifndef SORVANE_PLATFORM_OFX_OFX_SUITES_H
#define SORVANE_PLATFORM_OFX_OFX_SUITES_H

#include "platform/ofx/ofx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Each name is passed to fetchSuite along with a version; every table here is version 1. */
#define kOfxPropertySuite "OfxPropertySuite"
#define kOfxParameterSuite "OfxParameterSuite"
#define kOfxImageEffectSuite "OfxImageEffectSuite"
#define kOfxMemorySuite "OfxMemorySuite"
#define kOfxMultiThreadSuite "OfxMultiThreadSuite"
#define kOfxMessageSuite "OfxMessageSuite"
#define kOfxInteractSuite "OfxInteractSuite"

/* ---- property suite, version 1: 18 members ----------------------------- */

typedef struct OfxPropertySuiteV1 {
  /* Each setter writes one element at index; the N forms write count elements from index 0, so
     propSetDoubleN with count 4 fills a whole region of definition. */
  OfxStatus (*propSetPointer)(OfxPropertySetHandle properties, const char* property, int index, void* value);
  OfxStatus (*propSetString)(OfxPropertySetHandle properties, const char* property, int index, const char* value);
  OfxStatus (*propSetDouble)(OfxPropertySetHandle properties, const char* property, int index, double value);
  OfxStatus (*propSetInt)(OfxPropertySetHandle properties, const char* property, int index, int value);
  OfxStatus (*propSetPointerN)(OfxPropertySetHandle properties, const char* property, int count, void* const* value);
  OfxStatus (*propSetStringN)(OfxPropertySetHandle properties, const char* property, int count,
                              const char* const* value);
  OfxStatus (*propSetDoubleN)(OfxPropertySetHandle properties, const char* property, int count, const double* value);
  OfxStatus (*propSetIntN)(OfxPropertySetHandle properties, const char* property, int count, const int* value);
  /* The getters mirror the setters; an index past the property's dimension is an error. */
  OfxStatus (*propGetPointer)(OfxPropertySetHandle properties, const char* property, int index, void** value);
  /* The returned string belongs to the host, valid until the next OFX call. */
  OfxStatus (*propGetString)(OfxPropertySetHandle properties, const char* property, int index, char** value);
  OfxStatus (*propGetDouble)(OfxPropertySetHandle properties, const char* property, int index, double* value);
  OfxStatus (*propGetInt)(OfxPropertySetHandle properties, const char* property, int index, int* value);
  OfxStatus (*propGetPointerN)(OfxPropertySetHandle properties, const char* property, int count, void** value);
  OfxStatus (*propGetStringN)(OfxPropertySetHandle properties, const char* property, int count, char** value);
  OfxStatus (*propGetDoubleN)(OfxPropertySetHandle properties, const char* property, int count, double* value);
  OfxStatus (*propGetIntN)(OfxPropertySetHandle properties, const char* property, int count, int* value);
  /* Puts the property back to its default value. */
  OfxStatus (*propReset)(OfxPropertySetHandle properties, const char* property);
  /* Gives the number of values a property holds, which is the count to pass to the N getters. */
  OfxStatus (*propGetDimension)(OfxPropertySetHandle properties, const char* property, int* count);
} OfxPropertySuiteV1;

/* ---- parameter suite, version 1: 18 members ---------------------------- */

/* Variadic arguments, one per dimension: getters take pointers (double*,
 * int*, char** for strings), setters take values (double, int, const char*). */
typedef struct OfxParameterSuiteV1 {
  /* Adds a parameter whose type is one of the kOfxParamType names and hands back its property set
     for defaults and limits; this is used while describing, in DescribeInContext. */
  OfxStatus (*paramDefine)(OfxParamSetHandle paramSet, const char* paramType, const char* name,
                           OfxPropertySetHandle* propertySet);
  /* Looks a parameter up by its name and returns its handle and property set. */
  OfxStatus (*paramGetHandle)(OfxParamSetHandle paramSet, const char* name, OfxParamHandle* param,
                              OfxPropertySetHandle* propertySet);
  OfxStatus (*paramSetGetPropertySet)(OfxParamSetHandle paramSet, OfxPropertySetHandle* propHandle);
  OfxStatus (*paramGetPropertySet)(OfxParamHandle param, OfxPropertySetHandle* propHandle);
  /* For a Double2D, call paramGetValue(h, &x, &y) with two double pointers and paramSetValue(h, x,
     y) with two doubles; a float passed through "..." arrives as a double. */
  OfxStatus (*paramGetValue)(OfxParamHandle paramHandle, ...);
  /* The value at the given time, following keys; paramGetValue gives it at the current time. */
  OfxStatus (*paramGetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
  OfxStatus (*paramGetDerivative)(OfxParamHandle paramHandle, OfxTime time, ...);
  /* The integral of the value from time1 to time2, one result per dimension. */
  OfxStatus (*paramGetIntegral)(OfxParamHandle paramHandle, OfxTime time1, OfxTime time2, ...);
  OfxStatus (*paramSetValue)(OfxParamHandle paramHandle, ...);
  /* Sets a key at the given time. */
  OfxStatus (*paramSetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
  OfxStatus (*paramGetNumKeys)(OfxParamHandle paramHandle, unsigned int* numberOfKeys);
  /* nthKey counts from 0 up to the paramGetNumKeys count minus one. */
  OfxStatus (*paramGetKeyTime)(OfxParamHandle paramHandle, unsigned int nthKey, OfxTime* time);
  /* direction: 0 = key at time, > 0 = next key after, < 0 = previous key before. */
  OfxStatus (*paramGetKeyIndex)(OfxParamHandle paramHandle, OfxTime time, int direction, int* index);
  OfxStatus (*paramDeleteKey)(OfxParamHandle paramHandle, OfxTime time);
  OfxStatus (*paramDeleteAllKeys)(OfxParamHandle paramHandle);
  /* dstOffset shifts the copied keys in time; a null frameRange copies all of them. */
  OfxStatus (*paramCopy)(OfxParamHandle paramTo, OfxParamHandle paramFrom, OfxTime dstOffset,
                         const OfxRangeD* frameRange);
  /* Begin and End bracket a run of sets that the host takes as one edit, named by name; each Begin
     needs its End. */
  OfxStatus (*paramEditBegin)(OfxParamSetHandle paramSet, const char* name);
  OfxStatus (*paramEditEnd)(OfxParamSetHandle paramSet);
} OfxParameterSuiteV1;

/* ---- image effect suite, version 1: 13 members ------------------------- */

typedef struct OfxImageEffectSuiteV1 {
  /* The param set returned by getParamSet is the one paramGetHandle searches. */
  OfxStatus (*getPropertySet)(OfxImageEffectHandle imageEffect, OfxPropertySetHandle* propHandle);
  OfxStatus (*getParamSet)(OfxImageEffectHandle imageEffect, OfxParamSetHandle* paramSet);
  /* Defines a clip in DescribeInContext under a name such as kOfxImageEffectOutputClipName and
     hands back its properties. */
  OfxStatus (*clipDefine)(OfxImageEffectHandle imageEffect, const char* name, OfxPropertySetHandle* propertySet);
  OfxStatus (*clipGetHandle)(OfxImageEffectHandle imageEffect, const char* name, OfxImageClipHandle* clip,
                             OfxPropertySetHandle* propertySet);
  OfxStatus (*clipGetPropertySet)(OfxImageClipHandle clip, OfxPropertySetHandle* propHandle);
  /* region NULL = the default region (in render: the regions of interest). */
  OfxStatus (*clipGetImage)(OfxImageClipHandle clip, OfxTime time, const OfxRectD* region,
                            OfxPropertySetHandle* imageHandle);
  /* Every image from clipGetImage is handed back here, after which its data pointer must no longer
     be used. */
  OfxStatus (*clipReleaseImage)(OfxPropertySetHandle imageHandle);
  OfxStatus (*clipGetRegionOfDefinition)(OfxImageClipHandle clip, OfxTime time, OfxRectD* bounds);
  /* 0 = carry on, 1 = stop rendering. */
  int (*abort)(OfxImageEffectHandle imageEffect);
  /* Memory owned by the host: Lock gives a pointer that stays valid until the matching Unlock, and
     Free ends the allocation. */
  OfxStatus (*imageMemoryAlloc)(OfxImageEffectHandle instanceHandle, size_t nBytes,
                                OfxImageMemoryHandle* memoryHandle);
  OfxStatus (*imageMemoryFree)(OfxImageMemoryHandle memoryHandle);
  OfxStatus (*imageMemoryLock)(OfxImageMemoryHandle memoryHandle, void** returnedPtr);
  OfxStatus (*imageMemoryUnlock)(OfxImageMemoryHandle memoryHandle);
} OfxImageEffectSuiteV1;

/* ---- auxiliary suites, version 1 ----------------------------------------
 * A plug-in may only fetch and store these. Their tables follow the layout
 * that 1.x hosts publish; nothing in Sorvane's own plug-in calls them. */

typedef struct OfxMemorySuiteV1 {
  /* Allocates nBytes into *allocatedData; memoryFree takes that same pointer back. */
  OfxStatus (*memoryAlloc)(void* handle, size_t nBytes, void** allocatedData);
  OfxStatus (*memoryFree)(void* allocatedData);
} OfxMemorySuiteV1;

/* A function type, not a pointer type; as the parameter of multiThread it becomes a pointer. */
typedef void(OfxThreadFunctionV1)(unsigned int threadIndex, unsigned int threadMax, void* customArg);

typedef struct OfxMultiThreadSuiteV1 {
  /* Calls func nThreads times, with threadIndex from 0 to nThreads − 1 and threadMax equal to
     nThreads. */
  OfxStatus (*multiThread)(OfxThreadFunctionV1 func, unsigned int nThreads, void* customArg);
  OfxStatus (*multiThreadNumCPUs)(unsigned int* nCPUs);
  OfxStatus (*multiThreadIndex)(unsigned int* threadIndex);
  /* Non-zero on a thread that multiThread started. */
  int (*multiThreadIsSpawnedThread)(void);
  /* lockCount is the mutex's starting lock count; 0 creates it unlocked. */
  OfxStatus (*mutexCreate)(OfxMutexHandle* mutex, int lockCount);
  OfxStatus (*mutexDestroy)(const OfxMutexHandle mutex);
  OfxStatus (*mutexLock)(const OfxMutexHandle mutex);
  OfxStatus (*mutexUnLock)(const OfxMutexHandle mutex);
  /* Returns at once with a failing status when another thread holds the mutex. */
  OfxStatus (*mutexTryLock)(const OfxMutexHandle mutex);
} OfxMultiThreadSuiteV1;

typedef struct OfxMessageSuiteV1 {
  /* format and the arguments after it work as with printf; messageType takes one of the
     kOfxMessage names. */
  OfxStatus (*message)(void* handle, const char* messageType, const char* messageId, const char* format, ...);
} OfxMessageSuiteV1;

typedef struct OfxInteractSuiteV1 {
  /* Each call takes the handle of an overlay interact instance. */
  OfxStatus (*interactSwapBuffers)(OfxInteractHandle interactInstance);
  OfxStatus (*interactRedraw)(OfxInteractHandle interactInstance);
  OfxStatus (*interactGetPropertySet)(OfxInteractHandle interactInstance, OfxPropertySetHandle* property);
} OfxInteractSuiteV1;

#ifdef __cplusplus
}
#endif

#if defined(__x86_64__) && defined(__LP64__)
/* These checks assume 8-byte pointers and no padding: 18 members × 8 = 144, and each member's
   offset is its position × 8, so propSetInt, the fourth, sits at 3 × 8 = 24; a mismatch is caught
   at compile time, before any call can land in the wrong slot. */
SORVANE_OFX_STATIC_ASSERT(sizeof(OfxPropertySuiteV1) == 144, "property suite: 18 pointers");
SORVANE_OFX_STATIC_ASSERT(offsetof(OfxPropertySuiteV1, propSetInt) == 24, "propSetInt");
/* propGetPointer comes after the eight setters: 8 × 8 = 64. */
SORVANE_OFX_STATIC_ASSERT(offsetof(OfxPropertySuiteV1, propGetPointer) == 64, "propGetPointer");
SORVANE_OFX_STATIC_ASSERT(offsetof(OfxPropertySuiteV1, propGetIntN) == 120, "propGetIntN");
/* propReset is at index 16 (128) and propGetDimension at 17 (136). */
SORVANE_OFX_STATIC_ASSERT(offsetof(OfxPropertySuiteV1, propReset) == 128, "propReset");
SORVANE_OFX_STATIC_ASSERT(offsetof(OfxPropertySuiteV1, propGetDimension) == 136, "propGetDimension");

SORVANE_OFX_STATIC_ASSERT(sizeof(OfxParameterSuiteV1) == 144, "parameter suite: 18 pointers");
/* paramGetValue follows four handle functions, 4 × 8 = 32; paramSetValue at index 8 gives 64. */
SORVANE_OFX_STATIC_ASSERT(offsetof(OfxParameterSuiteV1, paramGetValue) == 32, "paramGetValue");
SORVANE_OFX_STATIC_ASSERT(offsetof(OfxParameterSuiteV1, paramSetValue) == 64, "paramSetValue");
SORVANE_OFX_STATIC_ASSERT(offsetof(OfxParameterSuiteV1, paramGetNumKeys) == 80, "paramGetNumKeys");
/* paramCopy is at index 15 (120), and paramEditEnd, the last of 18, is at 136. */
SORVANE_OFX_STATIC_ASSERT(offsetof(OfxParameterSuiteV1, paramCopy) == 120, "paramCopy");
SORVANE_OFX_STATIC_ASSERT(offsetof(OfxParameterSuiteV1, paramEditEnd) == 136, "paramEditEnd");

/* 13 × 8 = 104; clipGetImage at index 5 gives 40, abort at 8 gives 64, imageMemoryUnlock at 12
   gives 96. */
SORVANE_OFX_STATIC_ASSERT(sizeof(OfxImageEffectSuiteV1) == 104, "image effect suite: 13 pointers");
SORVANE_OFX_STATIC_ASSERT(offsetof(OfxImageEffectSuiteV1, clipGetImage) == 40, "clipGetImage");
SORVANE_OFX_STATIC_ASSERT(offsetof(OfxImageEffectSuiteV1, abort) == 64, "abort");
SORVANE_OFX_STATIC_ASSERT(offsetof(OfxImageEffectSuiteV1, imageMemoryUnlock) == 96, "imageMemoryUnlock");

/* Memory has 2 pointers (16 bytes), multi-thread 9 (72), message 1 (8) and interact 3 (24). */
SORVANE_OFX_STATIC_ASSERT(sizeof(OfxMemorySuiteV1) == 16, "memory suite");
SORVANE_OFX_STATIC_ASSERT(sizeof(OfxMultiThreadSuiteV1) == 72, "multi-thread suite");
SORVANE_OFX_STATIC_ASSERT(sizeof(OfxMessageSuiteV1) == 8, "message suite");
SORVANE_OFX_STATIC_ASSERT(sizeof(OfxInteractSuiteV1) == 24, "interact suite");
#endif

#endif
