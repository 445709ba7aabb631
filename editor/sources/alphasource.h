#pragma once

#include "imagesource.h"

// Shows the alpha (the fourth byte of each rendered pixel) of its input as opaque grey. Renders
// are not cached: the input caches. GUI thread only; the input is not owned.
class AlphaSource : public ImageSource {
    Q_OBJECT
public:
    explicit AlphaSource(ImageSource *source, QObject *parent = nullptr);

    QSize size() const override;
    bool isValid() const override;
    QImage render(const QRect &rectangle, const QSize &size, float zoom) override;

    ImageSource *source() const { return m_source; }

public slots:
    // Follows another input; nothing happens when it is the current one.
    void setSource(ImageSource *source);

private:
    ImageSource *m_source = nullptr;
};
