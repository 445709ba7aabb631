/*
 * Builds a layered document in memory and publishes it as linked host records. Each channel owns
 * its samples and a descriptor; layers hold pointers to channels, and relink threads the
 * descriptors into the lists a module walks. Whatever changes the layers, the target or the
 * visibility of the layer list has to end in relink, or the records go stale. Samples are stored
 * in the document's depth, so images are converted on the way in by addLayer and on the way out by
 * layerImage and maskImage.
 */
#include "document.h"

#include <QImageReader>
#include <QRgba64>

#include <algorithm>
#include <stdexcept>

// The ports and the descriptor point back into this object, including its name's characters, so a
// channel must keep its address and its name once built.
DocumentChannel::DocumentChannel(std::string channelName, int16_t channelType, HostRect area, int32_t bits)
    : name(std::move(channelName)), type(channelType), bounds(area), depth(bits)
{
    // An area wholly outside the document has bottom above top or right before left; clamping to 0
    // gives it no samples instead of a huge size.
    const size_t rows = size_t(std::max(0, bounds.bottom - bounds.top));
    const size_t columns = size_t(std::max(0, bounds.right - bounds.left));
    samples.assign(rows * columns, 0);
    readPort.channel = this;
    writePort.channel = this;
    // Only this port is marked writable; both lead to the same samples.
    writePort.writable = true;
    desc.descriptorSize = int32_t(sizeof(HostChannelDesc));
    desc.version = 1;
    desc.port = &readPort;
    desc.writePort = &writePort;
    desc.bounds = bounds;
    desc.depth = depth;
    desc.shown = 1;
    desc.channelType = type;
    desc.name = name.c_str();
}

bool DocumentChannel::contains(int32_t row, int32_t column) const
{
    return row >= bounds.top && row < bounds.bottom && column >= bounds.left && column < bounds.right;
}

// Samples are stored row by row from the top left of bounds. With top 2, left 3 and right 7, row 3
// column 5 is sample 1 * 4 + 2 = 6. There is no range check, so the caller tests contains or stays
// within bounds.
uint16_t DocumentChannel::at(int32_t row, int32_t column) const
{
    return samples[size_t(row - bounds.top) * size_t(bounds.right - bounds.left) + size_t(column - bounds.left)];
}

void DocumentChannel::set(int32_t row, int32_t column, uint16_t value)
{
    samples[size_t(row - bounds.top) * size_t(bounds.right - bounds.left) + size_t(column - bounds.left)] = value;
}

Document::Document(int32_t width, int32_t height, int32_t depth) : m_width(width), m_height(height), m_depth(depth)
{
    if (width < 1 || height < 1 || width > 32767 || height > 32767)
        throw std::invalid_argument("stand-in document: sizes must be 1..32767 (the host records carry int16 sizes)");
    if (depth != 8 && depth != 16)
        throw std::invalid_argument("stand-in document: depth must be 8 or 16");
    m_desc.descriptorSize = int32_t(sizeof(HostDocumentDesc));
    m_desc.version = 1;
    m_desc.width = width;
    m_desc.height = height;
    m_desc.depth = depth;
    m_desc.imageMode = kHostImageModeRGB;
}

// The channel is constructed in place and its address is kept by the layer and by the descriptor
// links.
DocumentChannel *Document::makeChannel(const std::string &name, int16_t type, HostRect bounds)
{
    m_channels.emplace_back(name, type, bounds, m_depth);
    return &m_channels.back();
}

int Document::addLayer(const std::string &name, const QImage &image, const LayerSpec &spec)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA64);
    // Clips the image to the document. With spec.top -2, an image 10 rows high and a document of
    // 5, the area is rows 0 to 4, and document row 0 reads image row 2.
    const HostRect area{std::max(0, spec.top), std::max(0, spec.left), std::min(m_height, spec.top + rgba.height()),
                        std::min(m_width, spec.left + rgba.width())};
    const std::string prefix = name + ".";

    // A file sample (0..65535) in the document's depth.
    auto fromFile = [this](uint16_t v) -> uint16_t {
        // Adding 32767, half the divisor, rounds to nearest: 32768 becomes 128 and 65535 becomes
        // 255. The largest intermediate value still fits in 32 bits.
        return m_depth == 16 ? fileToHost16(v) : uint16_t((uint32_t(v) * 255u + 32767u) / 65535u);
    };
    // The unrelated channels' fixed pattern, in the document's depth.
    auto pattern = [this](int32_t row, int32_t column) -> uint16_t {
        // Row 2, column 3 gives 62 + 51 + 5 = 118. The value depends on position alone, so it can
        // be computed again for comparison.
        const uint16_t v = uint16_t((row * 31 + column * 17 + 5) % 256);
        return m_depth == 16 ? host8To16(v) : v;
    };

    Layer layer;
    layer.name = name;
    int others = 0;
    // The order of the letters becomes the order of the composite chain, and a letter that is left
    // out leaves its channel missing.
    for (char c : spec.order) {
        int16_t type = kHostChannelOther;
        std::string channelName;
        switch (c) {
        case 'r':
            type = kHostChannelRed;
            channelName = "red";
            break;
        case 'g':
            type = kHostChannelGreen;
            channelName = "green";
            break;
        case 'b':
            type = kHostChannelBlue;
            channelName = "blue";
            break;
        case 't':
            type = kHostChannelTransparency;
            channelName = "transparency";
            break;
        case 'x':
            channelName = "other" + std::to_string(++others);
            break;
        default:
            throw std::invalid_argument("stand-in layer order: letters r, g, b, t, x only");
        }
        DocumentChannel *channel = makeChannel(prefix + channelName, type, area);
        for (int32_t row = area.top; row < area.bottom; ++row) {
            const QRgba64 *line = reinterpret_cast<const QRgba64 *>(rgba.constScanLine(row - spec.top));
            for (int32_t column = area.left; column < area.right; ++column) {
                const QRgba64 p = line[column - spec.left];
                uint16_t v = 0;
                switch (c) {
                case 'r':
                    v = fromFile(p.red());
                    break;
                case 'g':
                    v = fromFile(p.green());
                    break;
                case 'b':
                    v = fromFile(p.blue());
                    break;
                case 't':
                    v = fromFile(p.alpha());
                    break;
                default:
                    v = pattern(row, column);
                    break;
                }
                channel->set(row, column, v);
            }
        }
        // The transparency channel is reachable in two ways, through its own pointer and as a
        // member of the composite chain.
        if (type == kHostChannelTransparency)
            layer.transparency = channel;
        layer.composite.push_back(channel);
    }
    if (spec.mask) {
        DocumentChannel *mask = makeChannel(prefix + "mask", kHostChannelLayerMask, area);
        const QImage gray =
            spec.maskImage.isNull() ? QImage() : spec.maskImage.convertToFormat(QImage::Format_Grayscale16);
        for (int32_t row = area.top; row < area.bottom; ++row)
            for (int32_t column = area.left; column < area.right; ++column) {
                // The mask image is anchored at the layer's unclipped corner. The area never
                // starts before that corner, so x and y are not negative; only the far edges need
                // testing.
                const int32_t y = row - spec.top, x = column - spec.left;
                uint16_t v;
                if (!gray.isNull() && y < gray.height() && x < gray.width())
                    v = fromFile(reinterpret_cast<const uint16_t *>(gray.constScanLine(y))[x]);
                else
                    v = pattern(row + 3, column + 11);
                mask->set(row, column, v);
            }
        layer.mask = mask;
    }
    layer.desc.descriptorSize = int32_t(sizeof(HostLayerDesc));
    layer.desc.version = 1;
    layer.desc.selectable = spec.selectable ? 1 : 0;
    // Ids start at 1 while the returned index starts at 0, so the first layer has id 1 and index
    // 0.
    layer.desc.layerId = int32_t(m_layers.size()) + 1;
    m_layers.push_back(layer);
    // Needed after the push, because adding a layer may move the others and the new copy has a
    // name string of its own.
    relink();
    return int(m_layers.size()) - 1;
}

// Clears the flags of all channels first, so a single target is in force at a time. Target::None
// ignores the index. RGB marks the three colour channels, while the other targets mark one kind of
// channel, or none if the layer lacks it.
void Document::setTarget(int index, Target target)
{
    for (DocumentChannel &channel : m_channels)
        channel.desc.target = 0;
    m_target = target == Target::None ? -1 : index;
    if (m_target >= 0) {
        Layer &l = layer(index);
        for (DocumentChannel *channel : l.composite) {
            const int16_t t = channel->type;
            const bool colour = t == kHostChannelRed || t == kHostChannelGreen || t == kHostChannelBlue;
            if ((target == Target::RGB && colour) || (target == Target::Red && t == kHostChannelRed)
                || (target == Target::Alpha && t == kHostChannelTransparency))
                channel->desc.target = 1;
        }
        if (target == Target::Mask && l.mask)
            l.mask->desc.target = 1;
    }
    relink();
}

void Document::setLayerListGiven(bool given)
{
    m_layerListGiven = given;
    relink();
}

// Searches the composite chain only, so the layer mask is not found here. Among several channels
// of one type, such as the x channels, the first is returned.
DocumentChannel *Document::channel(int index, int16_t type) const
{
    for (DocumentChannel *c : layer(index).composite)
        if (c->type == type)
            return c;
    return nullptr;
}

// Rebuilds every link from the layer and channel objects, so it can be run after any change and as
// often as needed.
void Document::relink()
{
    for (size_t i = 0; i < m_layers.size(); ++i) {
        Layer &l = m_layers[i];
        for (size_t k = 0; k < l.composite.size(); ++k)
            l.composite[k]->desc.next = k + 1 < l.composite.size() ? &l.composite[k + 1]->desc : nullptr;
        l.desc.next = i + 1 < m_layers.size() ? &m_layers[i + 1].desc : nullptr;
        l.desc.compositeChannels = l.composite.empty() ? nullptr : &l.composite.front()->desc;
        l.desc.transparency = l.transparency ? &l.transparency->desc : nullptr;
        l.desc.layerMask = l.mask ? &l.mask->desc : nullptr;
        l.desc.name = l.name.c_str();
    }
    // A withheld list makes layers null, but the target pointers below are still filled in, so a
    // module can reach the target's channels without the list.
    m_desc.layers = m_layerListGiven && !m_layers.empty() ? &m_layers.front().desc : nullptr;
    // Has to follow the loop, since the target pointers are copied from the layer descriptor that
    // the loop has just filled.
    const Layer *target = m_target >= 0 ? &m_layers[size_t(m_target)] : nullptr;
    m_desc.targetCompositeChannels = target ? target->desc.compositeChannels : nullptr;
    m_desc.targetTransparency = target ? target->desc.transparency : nullptr;
    m_desc.targetLayerMask = target ? target->desc.layerMask : nullptr;
}

// The result has the document's size, with the layer at its own position. Pixels that no colour
// channel covers stay transparent.
QImage Document::layerImage(int index) const
{
    const bool deep = m_depth == 16;
    QImage image(m_width, m_height, deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    const DocumentChannel *r = channel(index, kHostChannelRed);
    const DocumentChannel *g = channel(index, kHostChannelGreen);
    const DocumentChannel *b = channel(index, kHostChannelBlue);
    const DocumentChannel *a = layer(index).transparency;
    // The fallback differs by channel: a missing colour reads as 0, a missing transparency as full
    // scale, so a layer without transparency comes out opaque.
    auto sample = [](const DocumentChannel *c, int32_t row, int32_t column, uint16_t missing) {
        return c && c->contains(row, column) ? c->at(row, column) : missing;
    };
    for (int32_t row = 0; row < m_height; ++row) {
        uchar *line = image.scanLine(row);
        for (int32_t column = 0; column < m_width; ++column) {
            const bool inside =
                (r && r->contains(row, column)) || (g && g->contains(row, column)) || (b && b->contains(row, column));
            if (!inside)
                continue;
            const uint16_t full = fullScale(m_depth);
            const uint16_t vr = sample(r, row, column, 0), vg = sample(g, row, column, 0),
                           vb = sample(b, row, column, 0), va = sample(a, row, column, full);
            if (deep)
                reinterpret_cast<QRgba64 *>(line)[column] =
                    QRgba64::fromRgba64(host16ToFile(vr), host16ToFile(vg), host16ToFile(vb), host16ToFile(va));
            else
                reinterpret_cast<QRgb *>(line)[column] = qRgba(vr, vg, vb, va);
        }
    }
    return image;
}

// A layer without a mask gives a null image. Outside the mask's bounds the result is 0, and
// addLayer has already clipped those bounds to the document, so the writes stay inside the image.
QImage Document::maskImage(int index) const
{
    const DocumentChannel *mask = layer(index).mask;
    if (!mask)
        return QImage();
    const bool deep = m_depth == 16;
    QImage image(m_width, m_height, deep ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8);
    image.fill(0);
    for (int32_t row = mask->bounds.top; row < mask->bounds.bottom; ++row) {
        uchar *line = image.scanLine(row);
        for (int32_t column = mask->bounds.left; column < mask->bounds.right; ++column) {
            if (deep)
                reinterpret_cast<uint16_t *>(line)[column] = host16ToFile(mask->at(row, column));
            else
                line[column] = uchar(mask->at(row, column));
        }
    }
    return image;
}

// QImage picks the file format from the path's suffix and returns false if it cannot write.
bool Document::saveLayer(int index, const QString &path) const { return layerImage(index).save(path); }

// Joins the samples of all channels, masks included, in the order they were made. Two snapshots
// can be compared position by position only if no layer was added between them.
std::vector<uint16_t> Document::snapshot() const
{
    std::vector<uint16_t> all;
    for (const DocumentChannel &channel : m_channels)
        all.insert(all.end(), channel.samples.begin(), channel.samples.end());
    return all;
}

// A file that cannot be read gives a null image, which the caller has to test for.
QImage Document::loadImage(const QString &path)
{
    QImageReader reader(path);
    return reader.read();
}
