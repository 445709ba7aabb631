#pragma once

#include <QImage>

#include <vector>

// The editor's compiled-in pictures, drawn with QPainter: one entry per file with its size in
// pixels and the function that paints its glyph on a transparent square of that size. Glyph greys
// stay near 100-120 because the icon factory brightens every picture (x1.5 at rest, x2.5 under
// the mouse, x3.5-4 light blue when checked); only the window emblem is shown as drawn.
// No application object is needed: nothing here draws text.
namespace iconglyphs {

struct IconSpec {
    const char *name; // file name without ".png"
    int size; // width and height in pixels
    void (*draw)(QPainter &painter, int size);
};

// Every picture of the bundle, in the order the editor's tool bars use them.
const std::vector<IconSpec> &iconTable();

// The picture of one entry: 32-bit ARGB (not premultiplied), transparent where nothing is drawn.
QImage drawIcon(const IconSpec &spec);

} // namespace iconglyphs
