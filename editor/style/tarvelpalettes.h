#pragma once

// The palettes of the editor's style, set for the whole application and per widget class
// (QApplication::setPalette with a class name; a widget receives its class palette when it is
// polished). Dark greys throughout, light grey buttons, a blue-grey highlight. GUI thread only.
void installTarvelPalettes();
