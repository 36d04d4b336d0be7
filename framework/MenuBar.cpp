#include "framework/MenuBar.h"

namespace {
std::function<QMenuBar*(QWidget*)>& factory()
{
    static std::function<QMenuBar*(QWidget*)> f;
    return f;
}
} // namespace

void MenuBar::setFactory(std::function<QMenuBar*(QWidget*)> f)
{
    factory() = std::move(f);
}

QMenuBar* MenuBar::make(QWidget* window)
{
    return factory() ? factory()(window) : nullptr;
}
