// SPDX-License-Identifier: MIT
#include "appearance/FitToText.h"

#include <QLabel>

#include <algorithm>

bool fitToText(QLabel* label, int containerWidth, int margin)
{
    const int needed = label->fontMetrics().horizontalAdvance(label->text()) + margin;
    QRect r = label->geometry();
    if (needed <= r.width())
        return false;
    const int width = std::min(needed, containerWidth);
    const int centre = r.center().x();
    r.setLeft(std::max(0, centre - width / 2));
    r.setWidth(width);
    if (r.right() >= containerWidth)
        r.moveRight(containerWidth - 1);
    label->setGeometry(r);
    return true;
}
