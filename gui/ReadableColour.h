// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

// Texts drawn in a fixed colour keep it where it can be read. On a dark
// window (its colour's lightness below 128) a fixed colour that stands out
// from the window by less than 3:1 gives way to the palette's own text
// colour, so a dark theme does not turn the windows' dark grey texts
// invisible. Colours chosen for a picture backdrop are kept as they are.
namespace ReadableColour {
// The contrast ratio of two colours, 1 (the same) to 21 (black on white),
// from their relative luminance.
double contrast(const QColor& a, const QColor& b);
// The colour to draw a text of colour `fixed` in on `palette`'s window:
// `fixed` when it is readable there, else the palette's `follow` colour
// when that is readable, else its window text colour.
QColor choose(const QColor& fixed, const QPalette& palette,
              QPalette::ColorRole follow = QPalette::WindowText);
// Gives `widget` the text colour `fixed` and keeps it readable (above)
// through every later change of its palette, the application's included.
void setTextColour(QWidget* widget, const QColor& fixed);
// Keeps readable whatever text colour `widget` gives itself, now and
// whenever it or its palette changes: for widgets that change their own
// colour, as a link does when it is pressed.
void keepReadable(QWidget* widget, QPalette::ColorRole follow = QPalette::WindowText);
} // namespace ReadableColour
