// SPDX-License-Identifier: MIT
#pragma once

class QLabel;

// A one-line label whose text, with `margin` pixels to spare, is wider than
// its box in the system's font grows about its centre, inside a container
// `containerWidth` wide, so that nothing is cut off. Returns whether it grew.
bool fitToText(QLabel* label, int containerWidth, int margin);
