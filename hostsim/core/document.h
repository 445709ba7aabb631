#pragma once

#include "host/records/hostrecords.h"

#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class DocumentChannel;

// The stand-in's definition of the host's opaque channel port: the channel it reads or writes.
struct HostPort {
    DocumentChannel *channel = nullptr;
    bool writable = false;
};

// One channel of the stand-in's document: samples over the area that holds pixels (which may be
// smaller than the document), 8-bit 0..255 or 16-bit 0..32768, with the host descriptor and ports
// the module sees. Owned by its Document, never moved.
class DocumentChannel {
public:
    DocumentChannel(std::string name, int16_t type, HostRect bounds, int32_t depth);
    DocumentChannel(const DocumentChannel &) = delete;
    DocumentChannel &operator=(const DocumentChannel &) = delete;

    bool contains(int32_t row, int32_t column) const;
    // Document coordinates inside bounds.
    uint16_t at(int32_t row, int32_t column) const;
    void set(int32_t row, int32_t column, uint16_t value);

    std::string name;
    int16_t type;
    HostRect bounds;
    int32_t depth;
    std::vector<uint16_t> samples; // row-major over bounds
    HostPort readPort;
    HostPort writePort;
    HostChannelDesc desc{};
};

// How a layer is laid out. order lists its composite channels: r, g, b, t (its transparency,
// from the image's alpha) and x (an unrelated channel holding a fixed pattern).
struct DocumentLayerSpec {
    std::string order = "rgb";
    bool mask = false; // a layer mask: maskImage when given, else a fixed pattern
    QImage maskImage;
    int32_t top = 0; // document position of the image's top-left pixel
    int32_t left = 0;
    bool selectable = true;
};

// The stand-in host's document: layers of channels (red, green, blue in any order, the layer's own
// transparency, unrelated channels), layer masks, the user's target, and the descriptors the module
// reads, built from image files or images at 8 or 16 bits (16-bit samples full scale 32768). The
// document exports layers and masks back to image files. Host thread only.
class Document {
public:
    struct Layer {
        std::string name;
        std::vector<DocumentChannel *> composite; // in the host's list order
        DocumentChannel *transparency = nullptr;
        DocumentChannel *mask = nullptr;
        HostLayerDesc desc{};
    };

    using LayerSpec = DocumentLayerSpec;

    enum class Target { None, RGB, Red, Alpha, Mask };

    // depth: 8 or 16 bits; sizes 1..32767 (the host's records carry int16 sizes).
    Document(int32_t width, int32_t height, int32_t depth);
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    // Adds a layer above the others from an image of any format; returns its index. The layer's
    // area is the image's, placed at (top, left) and clipped to the document.
    int addLayer(const std::string &name, const QImage &image, const LayerSpec &spec = LayerSpec());
    // Marks the channels of one layer targeted (every other channel untargeted) and makes that
    // layer the document's target.
    void setTarget(int layer, Target target);
    // Without a layer list the document descriptor offers only the target's channels.
    void setLayerListGiven(bool given);

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    int32_t depth() const { return m_depth; }
    size_t layerCount() const { return m_layers.size(); }
    Layer &layer(int index) { return m_layers.at(size_t(index)); }
    const Layer &layer(int index) const { return m_layers.at(size_t(index)); }
    // The channel of a type in a layer's composite list, or null.
    DocumentChannel *channel(int layer, int16_t type) const;

    HostDocumentDesc *descriptor() { return &m_desc; }

    // The layer as an image: 8-bit documents as Format_ARGB32, 16-bit as Format_RGBA64 (samples
    // mapped from 0..32768 to 0..65535); alpha from the layer's transparency, else opaque. Pixels
    // outside the layer's area are transparent black.
    QImage layerImage(int layer) const;
    // The layer mask as Format_Grayscale8 or Format_Grayscale16; null without a mask.
    QImage maskImage(int layer) const;
    bool saveLayer(int layer, const QString &path) const;

    // Every sample of every channel in a fixed order: two equal snapshots mean an unchanged document.
    std::vector<uint16_t> snapshot() const;
    // The samples of one channel (same order as snapshot).
    static std::vector<uint16_t> samplesOf(const DocumentChannel &channel) { return channel.samples; }

    // Loads PNG or TIFF (through the toolkit's image plugins); a null image when unreadable.
    static QImage loadImage(const QString &path);

    // Depth conversions, rounded to nearest: file 16-bit (0..65535) <-> host 16-bit (0..32768),
    // host 16-bit <-> 8-bit.
    static uint16_t fileToHost16(uint16_t v) { return uint16_t((uint32_t(v) * 32768u + 32767u) / 65535u); }
    static uint16_t host16ToFile(uint16_t h) { return uint16_t((uint32_t(h) * 65535u + 16384u) / 32768u); }
    static uint16_t host16To8(uint32_t v) { return uint16_t((v * 255u + 16384u) / 32768u); }
    static uint16_t host8To16(uint32_t v) { return uint16_t((v * 32768u + 127u) / 255u); }
    // Full scale of a depth in the host's convention.
    static uint16_t fullScale(int32_t depth) { return depth == 16 ? 32768 : 255; }

private:
    DocumentChannel *makeChannel(const std::string &name, int16_t type, HostRect bounds);
    void relink();

    int32_t m_width;
    int32_t m_height;
    int32_t m_depth;
    bool m_layerListGiven = true;
    int m_target = -1;
    std::deque<DocumentChannel> m_channels;
    std::deque<Layer> m_layers;
    HostDocumentDesc m_desc{};
};
