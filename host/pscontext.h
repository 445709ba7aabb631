#pragma once

#include "host/records/hostrecords.h"

#include "imaging/rect.h"

#include <cstdint>

struct PSContext;

// The product as the host sees it. Constant for the life of the module.
struct PluginInfo {
    const char *productName; // the toolkit application name
    const char *version; // for the help context
    const char *internalName; // the product name joined and lower-cased
    const char *uniqueId; // GUID text: key of the stored parameters, also in the resources
    int32_t layerMode; // non-zero: choose among the document's layers; 0: the target only
};

const PluginInfo *pluginInfo();

// The pixel callbacks (readLayerPixels, writeLayerPixels). The buffer is interleaved blue, green,
// red, alpha, as a four-channel kv::Raster. They return the first error of the host calls they
// made (kHostNoErr when all succeeded), so that a failed exchange never passes for a good one.
using ReadPixelsProc = HostErr (*)(PSContext *context, const HostLayerDesc *layer, const kv::Rect *rect,
                                   const int32_t size[2], void *buffer, int32_t rowBytes, int32_t bytesPerChannel);
using WritePixelsProc = HostErr (*)(PSContext *context, const HostLayerDesc *layer, const kv::Rect *rect,
                                    const void *buffer, int32_t rowBytes, int32_t bytesPerChannel);

// The host context of one plug-in call: built zeroed on the entry point's stack, handed to the
// application run; the host services and layer sources keep a pointer to it for the call. Host
// thread only. In an about call only the first five fields are set.
struct PSContext {
    const PluginInfo *pluginInfo;
    intptr_t hostWindow; // 0 when the host gives none
    uint64_t hostNativeWindow; // the host window's native id; 0 when the host gives none
    int16_t result; // result word returned to the host
    const char *pluginPath; // NUL-terminated; empty when the host gives no path
    const HostLayerDesc *targetLayer;
    const HostLayerDesc *secondLayer;
    const HostChannelDesc *layerMask; // the document's target layer mask
    const HostLayerDesc *outputLayer;
    int32_t bytesPerChannel;
    HostHandle parameters;
    int32_t imageRows;
    int32_t imageColumns;
    int32_t tileRows;
    int32_t tileColumns;
    ReadPixelsProc readPixels;
    WritePixelsProc writePixels;
    const HostBufferProcs *bufferProcs;
    HostProgressProc progressProc;
    const HostColorSpaceSuite1 *colorSpace;
};

// Module-wide: the basic suite of the current call and, in a start call, the channel-port suite.
// Set by the entry point at the start of a call and cleared at its end; host thread only.
extern const HostBasicSuite *gBasicSuite;
extern const HostChannelPortsSuite2 *gChannelPortSuite;
