// SPDX-License-Identifier: MIT
#include "gui/MenuBar.h"

#include <QMenuBar>
#include <QWidget>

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

QWidget* MenuBar::withContent(QWidget* window, int width, int height)
{
    QMenuBar* bar = make(window);
    const int barHeight = bar ? bar->sizeHint().height() : 0;
    if (bar)
        bar->setGeometry(0, 0, width, barHeight);
    auto* content = new QWidget(window);
    content->setObjectName(QStringLiteral("content"));
    content->setGeometry(0, barHeight, width, height);
    window->setFixedSize(width, height + barHeight);
    return content;
}
