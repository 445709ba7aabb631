/*
 * Picks a call's layers in one forward pass over the host's linked list. Candidates are copied
 * into a vector first, and the pointers are set only once it has stopped growing, since a
 * reallocation would leave them dangling.
 */
#include "layerchoice.h"

bool hasRGBChannels(const HostLayerDesc *layer)
{
    if (!layer)
        return false;
    int count = 0;
    bool red = false, green = false, blue = false;
    for (const HostChannelDesc *c = layer->compositeChannels; c; c = c->next) {
        ++count;
        red = red || c->channelType == kHostChannelRed;
        green = green || c->channelType == kHostChannelGreen;
        blue = blue || c->channelType == kHostChannelBlue;
    }
    return count >= 3 && red && green && blue;
}

static bool hasTargetedChannel(const HostLayerDesc &layer)
{
    for (const HostChannelDesc *c = layer.compositeChannels; c; c = c->next)
        if (c->target)
            return true;
    return false;
}

HostLayerDesc currentLayerDescriptor(const HostDocumentDesc *document)
{
    // With a null document the channel list stays null, so this layer can become neither target
    // nor second.
    HostLayerDesc synthetic{};
    if (document) {
        synthetic.compositeChannels = document->targetCompositeChannels;
        synthetic.layerMask = document->targetLayerMask;
    }
    synthetic.name = "Current Layer";
    return synthetic;
}

LayerChoice chooseLayers(const HostDocumentDesc *document, int32_t layerMode, const HostLayerDesc &synthetic)
{
    LayerChoice choice;
    if (layerMode != 0 && document && document->layers)
        for (const HostLayerDesc *layer = document->layers; layer; layer = layer->next)
            if (layer->selectable)
                choice.list.push_back(*layer);
    if (choice.list.empty())
        choice.list.push_back(synthetic);

    // With A (RGB, untargeted), B (RGB, targeted) and C (RGB), B becomes the target and C the
    // second; A is not revisited.
    for (const HostLayerDesc &layer : choice.list) {
        if (!choice.targetLayer) {
            if (hasTargetedChannel(layer) && hasRGBChannels(&layer))
                choice.targetLayer = &layer;
        } else if (hasRGBChannels(&layer)) {
            choice.secondLayer = &layer;
            break;
        }
    }
    return choice;
}
