#pragma once

#include "host/records/hostrecords.h"

#include <cstdint>
#include <vector>

// The layers a start call may edit, chosen from the host's document description. Pure: no host
// calls, any thread.

// Three or more composite channels among which red, green and blue each appear.
bool hasRGBChannels(const HostLayerDesc *layer);

// The list of candidate layers (copies of the host's descriptors) and the choice among them. The
// pointers point into the list, so a choice is moved, never copied.
struct LayerChoice {
    LayerChoice() = default;
    LayerChoice(LayerChoice &&) = default;
    LayerChoice &operator=(LayerChoice &&) = default;
    LayerChoice(const LayerChoice &) = delete;
    LayerChoice &operator=(const LayerChoice &) = delete;

    std::vector<HostLayerDesc> list;
    const HostLayerDesc *targetLayer = nullptr; // the first selectable layer with a targeted channel and RGB
    const HostLayerDesc *secondLayer = nullptr; // the first later layer with RGB, targeted or not
};

// With layerMode non-zero and a layer list, every selectable layer in the host's order; otherwise,
// or when none is selectable, the synthetic "Current Layer" alone. May throw std::bad_alloc.
LayerChoice chooseLayers(const HostDocumentDesc *document, int32_t layerMode, const HostLayerDesc &synthetic);

// The synthetic "Current Layer": the document's target composite channels and target layer mask.
HostLayerDesc currentLayerDescriptor(const HostDocumentDesc *document);
