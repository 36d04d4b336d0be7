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
} // namespace MenuBar
