#pragma once

#include <QImage>
#include <QPixmap>

// Prepares images for display on this screen (for example colour management by the host).
class DisplayServices {
public:
    virtual ~DisplayServices() = default;
    virtual QPixmap toPixmap(QImage image) = 0;
};
