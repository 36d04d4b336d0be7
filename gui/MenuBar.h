// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

class QMenuBar;
class QWidget;

// Every window carries the application's menu bar. The application object
// says how to make one; windows below it in the layers only ask for it.
namespace MenuBar {
void setFactory(std::function<QMenuBar*(QWidget*)> factory);
// A menu bar for `window`, or nullptr when no application object set a factory.
QMenuBar* make(QWidget* window);
// The set-up of a window laid out in pixels: the menu bar across its top
// and, below it, the width x height area "content" that holds the controls.
// The window is fixed to the size of both. Returns the area.
QWidget* withContent(QWidget* window, int width, int height);
} // namespace MenuBar
