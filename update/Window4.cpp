// SPDX-License-Identifier: MIT
#include "update/Window4.h"

#include "appearance/FitToText.h"
#include "gui/Controls.h"
#include "gui/MenuBar.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

QPointer<Window4> Window4::s_open;

Window4* Window4::instance()
{
    if (!s_open) {
        s_open = new Window4;
        s_open->show();
    }
    return s_open;
}

Window4* Window4::current()
{
    return s_open;
}

Window4::Window4()
{
    setObjectName(QStringLiteral("Window4"));
    setWindowTitle(QStringLiteral("Tavrel Update"));
    setAttribute(Qt::WA_DeleteOnClose);

    content = MenuBar::withContent(this, 271, 86);

    StaticText1 = new QLabel(content);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    StaticText1->setTextFormat(Qt::PlainText);
    showText(QStringLiteral("No New Updates are available"));

    PushButton1 = new QPushButton(QStringLiteral("Ok"), content);
    PushButton1->setObjectName(QStringLiteral("PushButton1"));
    PushButton1->setGeometry(112, 56, 46, 20);
    PushButton1->setFont(systemFont(10));
    PushButton1->setDefault(true);
    connect(PushButton1, &QPushButton::clicked, this, &Window4::PushButton1_Action);
}

void Window4::showText(const QString& text)
{
    constexpr int kMargin = 4;
    StaticText1->setGeometry(41, 19, 188, 20);
    StaticText1->setText(text);
    for (int pixels = 12; pixels >= kSmallestPixels; --pixels) {
        StaticText1->setFont(systemFont(pixels, true));
        fitToText(StaticText1, content->width(), kMargin);
        if (StaticText1->fontMetrics().horizontalAdvance(text) + kMargin <= StaticText1->width())
            break;
    }
}

void Window4::PushButton1_Action()
{
    close();
}
