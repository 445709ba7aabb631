#pragma once

#include "services/displayservices.h"

struct PSContext;

// Colour-manages images for the host's monitor through the host's colour-space suite. Without the
// suite (the host may not offer it) images are shown unconverted. GUI (host) thread only; owned by
// PSGlobals.
class PSDisplayServices : public DisplayServices {
public:
    explicit PSDisplayServices(PSContext *context);
    ~PSDisplayServices() override = default;

    // Converts red, green and blue of every pixel, leaving alpha alone. Images of other formats are
    // first made 32-bit; a failed conversion shows the image unconverted.
    QPixmap toPixmap(QImage image) override;

private:
    PSContext *context;
};
