#pragma once

#include <QColor>
#include <QFont>

// The design's font faces; where they are missing, IPA Mincho and IPA P Mincho
// stand in for them.
void installFontSubstitutes();

// A font of the design: face, character height in design pixels (scaled to
// this screen), bold or regular.
QFont designFont(const char* face, int characterHeight, bool bold);
