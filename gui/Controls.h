// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>
#include <QWidget>

// The windows are laid out in pixels, as on a 72 dpi screen where a point is
// a pixel: font sizes are taken as pixels so the texts keep fitting their boxes.
inline QFont systemFont(int pixels, bool bold = false)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Names a control and puts it at its place in its window.
template <typename Control>
Control* place(Control* control, const char* name, int left, int top, int width, int height)
{
    control->setObjectName(QLatin1String(name));
    control->setGeometry(left, top, width, height);
    return control;
}

template <typename Control>
Control* place(Control* control, const char* name, int left, int top, int width, int height,
               const QFont& font)
{
    place(control, name, left, top, width, height);
    control->setFont(font);
    return control;
}
