/* OpenFX 1.x string values: API name, actions, contexts, clip names, object
 * types, change reasons, pixel depths and components, property names and
 * parameter types. Each macro expands to a string literal, so it serves C
 * and C++ alike and can be compared with strcmp or std::string_view. */
#ifndef SORVANE_PLATFORM_OFX_OFX_NAMES_H
#define SORVANE_PLATFORM_OFX_OFX_NAMES_H

/* ---- plug-in API ------------------------------------------------------- */
#define kOfxImageEffectPluginApi "OfxImageEffectPluginAPI"
/* An integer, not a string literal like the names around it: the version number that goes with the
   API name, and a host compares it as a number. */
#define kOfxImageEffectPluginApiVersion 1

/* ---- actions ----------------------------------------------------------- */
#define kOfxActionLoad "OfxActionLoad"
/* Pairs with Load: sent once before the host lets go of the binary. */
#define kOfxActionUnload "OfxActionUnload"
/* The first action on an effect: the plug-in fills in its global properties, such as supported
   contexts, pixel depths and components. */
#define kOfxActionDescribe "OfxActionDescribe"
/* Sent for each new instance; kOfxPropInstanceData is where a plug-in can hang its own
   per-instance state, to be released again in DestroyInstance. */
#define kOfxActionCreateInstance "OfxActionCreateInstance"
#define kOfxActionDestroyInstance "OfxActionDestroyInstance"
/* Comes with kOfxPropName, kOfxPropType, kOfxPropChangeReason and kOfxPropTime, which name what
   changed, why and at what time. */
#define kOfxActionInstanceChanged "OfxActionInstanceChanged"
/* Begin and End bracket one or more InstanceChanged calls, so work needed once per group of
   changes can wait for End. */
#define kOfxActionBeginInstanceChanged "OfxActionBeginInstanceChanged"
#define kOfxActionEndInstanceChanged "OfxActionEndInstanceChanged"
/* Asks the plug-in to drop whatever it keeps cached and can rebuild. */
#define kOfxActionPurgeCaches "OfxActionPurgeCaches"
/* Asks the plug-in to write state it holds privately into its parameters before the host saves
   them. */
#define kOfxActionSyncPrivateData "OfxActionSyncPrivateData"
/* Begin and End bracket the time during which an editor for the instance is open. */
#define kOfxActionBeginInstanceEdit "OfxActionBeginInstanceEdit"
#define kOfxActionEndInstanceEdit "OfxActionEndInstanceEdit"
/* Sent after Describe, once for each context the plug-in listed; the context arrives in
   kOfxImageEffectPropContext, and this is where clips and parameters are defined. */
#define kOfxImageEffectActionDescribeInContext "OfxImageEffectActionDescribeInContext"
/* Inputs are kOfxPropTime, kOfxImageEffectPropRenderWindow, kOfxImageEffectPropRenderScale and
   kOfxImageEffectPropFieldToRender. */
#define kOfxImageEffectActionRender "OfxImageEffectActionRender"
/* Begin and End bracket a run of Render calls over kOfxImageEffectPropFrameRange, stepped by
   kOfxImageEffectPropFrameStep. */
#define kOfxImageEffectActionBeginSequenceRender "OfxImageEffectActionBeginSequenceRender"
#define kOfxImageEffectActionEndSequenceRender "OfxImageEffectActionEndSequenceRender"
/* The plug-in answers in kOfxImageEffectPropRegionOfDefinition. */
#define kOfxImageEffectActionGetRegionOfDefinition "OfxImageEffectActionGetRegionOfDefinition"
/* The plug-in answers with one kOfxImageClipPropRoI_ key for each input clip. */
#define kOfxImageEffectActionGetRegionsOfInterest "OfxImageEffectActionGetRegionsOfInterest"
/* Answers go in the kOfxImageClipPropComponents_, Depth_ and PAR_ keys, one of each per clip. */
#define kOfxImageEffectActionGetClipPreferences "OfxImageEffectActionGetClipPreferences"
/* Asks whether the output at this time equals an input, so that the host can skip Render. */
#define kOfxImageEffectActionIsIdentity "OfxImageEffectActionIsIdentity"
#define kOfxImageEffectActionGetTimeDomain "OfxImageEffectActionGetTimeDomain"
/* Lets the plug-in say which input frames one output frame reads. */
#define kOfxImageEffectActionGetFramesNeeded "OfxImageEffectActionGetFramesNeeded"

/* ---- contexts and clip names ------------------------------------------- */
#define kOfxImageEffectContextGenerator "OfxImageEffectContextGenerator"
/* The filter context has one input clip named Source and one output clip named Output. */
#define kOfxImageEffectContextFilter "OfxImageEffectContextFilter"
#define kOfxImageEffectContextTransition "OfxImageEffectContextTransition"
#define kOfxImageEffectContextPaint "OfxImageEffectContextPaint"
#define kOfxImageEffectContextGeneral "OfxImageEffectContextGeneral"
#define kOfxImageEffectContextRetimer "OfxImageEffectContextRetimer"

/* Clips are addressed by these strings, both in clipDefine and clipGetHandle and in the per-clip
   key suffixes. */
#define kOfxImageEffectOutputClipName "Output"
#define kOfxImageEffectSimpleSourceClipName "Source"

/* ---- object types (OfxPropType) ---------------------------------------- */
#define kOfxTypeImageEffectHost "OfxTypeImageEffectHost"
/* These are values of kOfxPropType, which tell what kind of object a property set describes. */
#define kOfxTypeImageEffect "OfxTypeImageEffect"
#define kOfxTypeImageEffectInstance "OfxTypeImageEffectInstance"
#define kOfxTypeParameter "OfxTypeParameter"
#define kOfxTypeParameterInstance "OfxTypeParameterInstance"
#define kOfxTypeClip "OfxTypeClip"
#define kOfxTypeImage "OfxTypeImage"

/* ---- change reasons ---------------------------------------------------- */
#define kOfxChangeUserEdited "OfxChangeUserEdited"
/* These are values of kOfxPropChangeReason in InstanceChanged: UserEdited for a user's edit,
   PluginEdited for a set made by the plug-in itself, Time when the current time moved. */
#define kOfxChangePluginEdited "OfxChangePluginEdited"
#define kOfxChangeTime "OfxChangeTime"

/* ---- pixel depths and components --------------------------------------- */
#define kOfxBitDepthNone "OfxBitDepthNone"
/* Byte is 8-bit unsigned, Short 16-bit unsigned, Half 16-bit float and Float 32-bit float, each
   per channel. */
#define kOfxBitDepthByte "OfxBitDepthByte"
#define kOfxBitDepthShort "OfxBitDepthShort"
#define kOfxBitDepthHalf "OfxBitDepthHalf"
#define kOfxBitDepthFloat "OfxBitDepthFloat"

#define kOfxImageComponentNone "OfxImageComponentNone"
/* Channel counts are RGBA 4, RGB 3 and Alpha 1; at Float depth one RGBA pixel takes 4 × 4 = 16
   bytes. */
#define kOfxImageComponentRGBA "OfxImageComponentRGBA"
#define kOfxImageComponentRGB "OfxImageComponentRGB"
#define kOfxImageComponentAlpha "OfxImageComponentAlpha"

/* ---- render thread safety ---------------------------------------------- */
#define kOfxImageEffectRenderUnsafe "OfxImageEffectRenderUnsafe"
/* These are values of kOfxImageEffectPluginRenderThreadSafety: Unsafe allows one render at a time
   across all instances, InstanceSafe one at a time per instance, FullySafe any number. */
#define kOfxImageEffectRenderInstanceSafe "OfxImageEffectRenderInstanceSafe"
#define kOfxImageEffectRenderFullySafe "OfxImageEffectRenderFullySafe"

/* ---- general properties ------------------------------------------------ */
#define kOfxPropName "OfxPropName"
#define kOfxPropLabel "OfxPropLabel"
/* A double, in frames. */
#define kOfxPropTime "OfxPropTime"
/* A pointer the host keeps for the plug-in on the instance's property set and hands back
   unchanged. */
#define kOfxPropInstanceData "OfxPropInstanceData"
#define kOfxPropType "OfxPropType"
/* Held as several ints, most significant first: 1 and 4 stand for version 1.4. */
#define kOfxPropAPIVersion "OfxPropAPIVersion"
#define kOfxPropVersion "OfxPropVersion"
#define kOfxPropVersionLabel "OfxPropVersionLabel"
#define kOfxPropChangeReason "OfxPropChangeReason"
#define kOfxPropIsInteractive "OfxPropIsInteractive"
/* Host descriptor (pointer): the host's main window, where it gives one; on
 * Linux an X11 window id. */
#define kOfxPropHostOSHandle "OfxPropHostOSHandle"

/* ---- image effect properties ------------------------------------------- */
#define kOfxImageEffectPluginPropGrouping "OfxImageEffectPluginPropGrouping"
/* Multi-valued: one string per index, set with propSetString at index 0, 1, 2 and so on. */
#define kOfxImageEffectPropSupportedContexts "OfxImageEffectPropSupportedContexts"
#define kOfxImageEffectPropSupportedPixelDepths "OfxImageEffectPropSupportedPixelDepths"
#define kOfxImageEffectPropSupportedComponents "OfxImageEffectPropSupportedComponents"
/* The constant's name and its string differ; the string is what counts. */
#define kOfxImageEffectPropSupportsMultipleClipDepths "OfxImageEffectPropMultipleClipDepths"
/* An int, 0 or 1, as are the other Supports flags here. */
#define kOfxImageEffectPropSupportsMultiResolution "OfxImageEffectPropSupportsMultiResolution"
#define kOfxImageEffectPropSupportsTiles "OfxImageEffectPropSupportsTiles"
/* Takes one of the three kOfxImageEffectRender thread-safety names. */
#define kOfxImageEffectPluginRenderThreadSafety "OfxImageEffectPluginRenderThreadSafety"
#define kOfxImageEffectPluginPropHostFrameThreading "OfxImageEffectPluginPropHostFrameThreading"
#define kOfxImageEffectHostPropIsBackground "OfxImageEffectHostPropIsBackground"
#define kOfxImageEffectPropContext "OfxImageEffectPropContext"
/* Four ints x1, y1, x2, y2 in pixels, where x2 and y2 lie one past the last pixel, so 0, 0, 1920,
   1080 covers 1920 × 1080 pixels. */
#define kOfxImageEffectPropRenderWindow "OfxImageEffectPropRenderWindow"
#define kOfxImageEffectPropPixelDepth "OfxImageEffectPropPixelDepth"
#define kOfxImageEffectPropComponents "OfxImageEffectPropComponents"
/* Two doubles, x and y; 0.5 and 0.5 mean a half-size render. */
#define kOfxImageEffectPropRenderScale "OfxImageEffectPropRenderScale"
#define kOfxImageEffectPropFieldToRender "OfxImageEffectPropFieldToRender"
#define kOfxImageEffectPropSequentialRenderStatus "OfxImageEffectPropSequentialRenderStatus"
#define kOfxImageEffectPropInteractiveRenderStatus "OfxImageEffectPropInteractiveRenderStatus"
/* Two doubles: the first frame and the last. */
#define kOfxImageEffectPropFrameRange "OfxImageEffectPropFrameRange"
#define kOfxImageEffectPropFrameStep "OfxImageEffectPropFrameStep"
/* Four doubles, in canonical coordinates rather than pixels. */
#define kOfxImageEffectPropRegionOfDefinition "OfxImageEffectPropRegionOfDefinition"
#define kOfxImageEffectPropRegionOfInterest "OfxImageEffectPropRegionOfInterest"
/* The project's pixel aspect ratio (not the clip's or image's). */
#define kOfxImageEffectPropProjectPixelAspectRatio "OfxImageEffectPropPixelAspectRatio"

/* Prefixes of per-clip keys in GetRegionsOfInterest / GetClipPreferences. */
#define kOfxImageClipPropRoI_ "OfxImageClipPropRoI_"
/* A key is the prefix joined directly to the clip's name: for the clip Source it reads
   OfxImageClipPropComponents_Source. */
#define kOfxImageClipPropComponents_ "OfxImageClipPropComponents_"
#define kOfxImageClipPropDepth_ "OfxImageClipPropDepth_"
#define kOfxImageClipPropPAR_ "OfxImageClipPropPAR_"

/* ---- image properties -------------------------------------------------- */
#define kOfxImagePropBounds "OfxImagePropBounds"
/* Points at pixel (x1, y1) of the bounds; pixel (x, y) lies at data + (y − y1) × rowBytes + (x −
   x1) × bytes per pixel, so with bounds 0, 0, 4, 2 in RGBA Float, rowBytes is 64 and pixel (1, 1)
   sits 64 + 16 = 80 bytes on. */
#define kOfxImagePropData "OfxImagePropData"
/* Byte step from one row to the row above; negative for top-down storage. */
#define kOfxImagePropRowBytes "OfxImagePropRowBytes"
/* Width over height of one pixel, 1.0 for square pixels. */
#define kOfxImagePropPixelAspectRatio "OfxImagePropPixelAspectRatio"

/* ---- parameter types --------------------------------------------------- */
#define kOfxParamTypeInteger "OfxParamTypeInteger"
/* These are passed as paramType to paramDefine; Double holds one value, Double2D two, Double3D and
   RGB three, RGBA four, one variadic argument for each. */
#define kOfxParamTypeDouble "OfxParamTypeDouble"
#define kOfxParamTypeBoolean "OfxParamTypeBoolean"
/* Choice holds an int, the index of the chosen kOfxParamPropChoiceOption entry; StrChoice holds
   the chosen string itself. */
#define kOfxParamTypeChoice "OfxParamTypeChoice"
#define kOfxParamTypeRGBA "OfxParamTypeRGBA"
#define kOfxParamTypeRGB "OfxParamTypeRGB"
#define kOfxParamTypeDouble2D "OfxParamTypeDouble2D"
#define kOfxParamTypeInteger2D "OfxParamTypeInteger2D"
#define kOfxParamTypeDouble3D "OfxParamTypeDouble3D"
#define kOfxParamTypeInteger3D "OfxParamTypeInteger3D"
/* String and Custom values travel as char pointers. */
#define kOfxParamTypeString "OfxParamTypeString"
#define kOfxParamTypeCustom "OfxParamTypeCustom"
/* Group, Page and PushButton hold no value; a PushButton makes itself felt only through
   InstanceChanged. */
#define kOfxParamTypeGroup "OfxParamTypeGroup"
#define kOfxParamTypePage "OfxParamTypePage"
#define kOfxParamTypePushButton "OfxParamTypePushButton"
#define kOfxParamTypeParametric "OfxParamTypeParametric"
#define kOfxParamTypeStrChoice "OfxParamTypeStrChoice"
#define kOfxParamTypeBytes "OfxParamTypeBytes"

/* ---- parameter properties ---------------------------------------------- */
#define kOfxParamPropDefault "OfxParamPropDefault"
/* Min and Max bound the value itself; DisplayMin and DisplayMax bound only the range a slider
   shows. */
#define kOfxParamPropMin "OfxParamPropMin"
#define kOfxParamPropMax "OfxParamPropMax"
#define kOfxParamPropDisplayMin "OfxParamPropDisplayMin"
#define kOfxParamPropDisplayMax "OfxParamPropDisplayMax"
#define kOfxParamPropScriptName "OfxParamPropScriptName"
/* Whether a change to the value calls for a new render. */
#define kOfxParamPropEvaluateOnChange "OfxParamPropEvaluateOnChange"
/* A secret parameter is not shown in the user interface. */
#define kOfxParamPropSecret "OfxParamPropSecret"
/* Spelled "Persistant" in the standard; the string must match exactly. */
#define kOfxParamPropPersistant "OfxParamPropPersistant"
/* Whether the value may take keys over time. */
#define kOfxParamPropAnimates "OfxParamPropAnimates"
#define kOfxParamPropCanUndo "OfxParamPropCanUndo"
#define kOfxParamPropHint "OfxParamPropHint"
/* Takes one of the kOfxParamDoubleType names, which tell the host how to show and scale the value. */
#define kOfxParamPropDoubleType "OfxParamPropDoubleType"

#define kOfxParamDoubleTypePlain "OfxParamDoubleTypePlain"
#define kOfxParamDoubleTypeAngle "OfxParamDoubleTypeAngle"
#define kOfxParamDoubleTypeScale "OfxParamDoubleTypeScale"
#define kOfxParamDoubleTypeTime "OfxParamDoubleTypeTime"
#define kOfxParamDoubleTypeAbsoluteTime "OfxParamDoubleTypeAbsoluteTime"
/* X, Y and XY are sizes that scale with the image; their Absolute forms are positions. */
#define kOfxParamDoubleTypeX "OfxParamDoubleTypeX"
#define kOfxParamDoubleTypeXAbsolute "OfxParamDoubleTypeXAbsolute"
#define kOfxParamDoubleTypeY "OfxParamDoubleTypeY"
#define kOfxParamDoubleTypeYAbsolute "OfxParamDoubleTypeYAbsolute"
#define kOfxParamDoubleTypeXY "OfxParamDoubleTypeXY"
#define kOfxParamDoubleTypeXYAbsolute "OfxParamDoubleTypeXYAbsolute"

/* ---- further names a host publishes ------------------------------------
 * Not needed by Sorvane's plug-in; a host offers them so that plug-ins which
 * read them find what 1.x hosts commonly carry. */
#define kOfxPropShortLabel "OfxPropShortLabel"
#define kOfxPropLongLabel "OfxPropLongLabel"
#define kOfxPropPluginDescription "OfxPropPluginDescription"
/* One string per entry; an entry's index is the value of a Choice parameter. */
#define kOfxParamPropChoiceOption "OfxParamPropChoiceOption"
#define kOfxParamPropEnabled "OfxParamPropEnabled"
#define kOfxParamPropParent "OfxParamPropParent"
#define kOfxParamPropType "OfxParamPropType"
#define kOfxParamPropIsAnimating "OfxParamPropIsAnimating"
/* An int, 0 or 1, saying whether an input clip is connected. */
#define kOfxImageClipPropConnected "OfxImageClipPropConnected"
#define kOfxImageClipPropOptional "OfxImageClipPropOptional"
/* The depth and components a clip had before the host mapped them to the plug-in's preferences. */
#define kOfxImageClipPropUnmappedPixelDepth "OfxImageClipPropUnmappedPixelDepth"
#define kOfxImageClipPropUnmappedComponents "OfxImageClipPropUnmappedComponents"
#define kOfxImageEffectPropPreMultiplication "OfxImageEffectPropPreMultiplication"
/* Values of the premultiplication property; the constants' names and their
 * strings differ in spelling, the strings are what hosts compare. */
#define kOfxImageOpaque "OfxImageOpaque"
#define kOfxImagePreMultiplied "OfxImageAlphaPremultiplied"
#define kOfxImageUnPreMultiplied "OfxImageAlphaUnPremultiplied"
#define kOfxImageEffectPropFrameRate "OfxImageEffectPropFrameRate"
/* Project size, offset and extent are two doubles each, in canonical coordinates. */
#define kOfxImageEffectPropProjectSize "OfxImageEffectPropProjectSize"
#define kOfxImageEffectPropProjectOffset "OfxImageEffectPropProjectOffset"
#define kOfxImageEffectPropProjectExtent "OfxImageEffectPropProjectExtent"
/* A double, in frames. */
#define kOfxImageEffectInstancePropEffectDuration "OfxImageEffectInstancePropEffectDuration"
#define kOfxImageEffectPropTemporalClipAccess "OfxImageEffectPropTemporalClipAccess"
#define kOfxImageEffectPropSupportsOverlays "OfxImageEffectPropSupportsOverlays"
#define kOfxImagePropRegionOfDefinition "OfxImagePropRegionOfDefinition"
#define kOfxImagePropUniqueIdentifier "OfxImagePropUniqueIdentifier"
#define kOfxImagePropField "OfxImagePropField"
/* Here too the constant's name and its string differ; the string is what gets compared. */
#define kOfxImageFieldNone "OfxFieldNone"

/* Message suite message types. */
#define kOfxMessageFatal "OfxMessageFatal"
/* These are passed as messageType to the message suite's message call. */
#define kOfxMessageError "OfxMessageError"
#define kOfxMessageWarning "OfxMessageWarning"
#define kOfxMessageMessage "OfxMessageMessage"
#define kOfxMessageLog "OfxMessageLog"
/* With Question, the message call returns the user's reply as its status. */
#define kOfxMessageQuestion "OfxMessageQuestion"

#endif
