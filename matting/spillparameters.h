#pragma once

#include "imaging/raster.h"
#include "imaging/rect.h"

#include <cstdint>

// Settings of blue or green spill suppression, and the operation that applies them in place to a
// four-channel raster of 8 or 16 bits per channel within a rectangle: the excess of the key
// colour's channel over a reference channel is removed, and semi-transparent pixels can be lifted
// towards white. A plain record, copied whole; the main window owns the one in use and writes it
// on the GUI thread only. apply() keeps no state and may run on any thread; the caller gives it
// exclusive access to the rectangle's pixels.
class SpillParameters {
public:
    enum Mode { kSpill_Green = 0, kSpill_Blue = 1 };

    SpillParameters() = default;

    // Enabled and with something to do: with amount and edge both 0 the range alone changes nothing.
    bool isActive() const;
    // Runs the kernel of the mode (anything but green counts as blue) and of the raster's depth over
    // rect (bottom and right exclusive) when active. The part of rect outside the raster is ignored;
    // a raster that is not four channels of 1 or 2 bytes is left alone.
    void apply(kv::Raster &raster, const kv::Rect &rect) const;

    int mode = kSpill_Blue;
    float amount = 1.0f;
    float range = 0.0f;
    float edge = 0.0f;
    bool enabled = false;
};

// The kernels behind apply(), one per key colour and depth. rangeValue is the range in samples
// (0 to full scale); the rectangle is clipped to the raster, and a raster of another pixel format
// is left alone.
void suppressGreenSpill8(kv::Raster &raster, const kv::Rect &rect, float amount, int32_t rangeValue, float edge);
void suppressBlueSpill8(kv::Raster &raster, const kv::Rect &rect, float amount, int32_t rangeValue, float edge);
void suppressGreenSpill16(kv::Raster &raster, const kv::Rect &rect, float amount, int32_t rangeValue, float edge);
void suppressBlueSpill16(kv::Raster &raster, const kv::Rect &rect, float amount, int32_t rangeValue, float edge);
