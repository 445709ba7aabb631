#pragma once

#include "editor/sources/imagesource.h"

#include <QImage>
#include <QSize>

// An image of a given size and nothing else: all that a trimap asks of its source. For tests and
// benchmarks of the trimap and the fills.
class SizeSource : public ImageSource {
public:
    explicit SizeSource(QSize size) : m_size(size) {}
    QSize size() const override { return m_size; }
    bool isValid() const override { return true; }
    QImage render(const QRect &, const QSize &size, float) override { return QImage(size, QImage::Format_RGB32); }

private:
    QSize m_size;
};
