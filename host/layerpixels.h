#pragma once

#include "pscontext.h"

// The pixel exchange with the host, one channel-port call per channel, through the module-wide
// channel-port suite (no host call when it is null). Channels map to the buffer's planes by their
// type both ways: red (1) plane 2, green (2) plane 1, blue (3) plane 0, the layer's transparency
// (17) plane 3; other channels are passed over. Host thread only.
//
// readLayerPixels fills the rows x columns area of the buffer with the layer's rectangle, scaled by
// the host to that size. Every plane is cleared before it is read, so parts the host does not cover
// (a layer smaller than the document) and the plane of a failed read are zero, never undefined. The
// alpha plane without a transparency channel takes the document's target layer mask when the layer
// is the target or output layer, else full opacity (255, or 32768 at 16 bits).
HostErr readLayerPixels(PSContext *context, const HostLayerDesc *layer, const kv::Rect *rect, const int32_t size[2],
                        void *buffer, int32_t rowBytes, int32_t bytesPerChannel);

// Writes the buffer, whose area has the rectangle's size, into the layer's colour channels and its
// transparency; when exactly three channels were written and the context has a target layer mask,
// the alpha goes to that mask. Each channel's pixels are read just before they are overwritten:
// when a read or a write fails, the channels already written (and the failed one) are put back,
// none after it is written, and the error is returned, so a tile is never left half written.
HostErr writeLayerPixels(PSContext *context, const HostLayerDesc *layer, const kv::Rect *rect, const void *buffer,
                         int32_t rowBytes, int32_t bytesPerChannel);
