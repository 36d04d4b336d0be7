// SPDX-License-Identifier: MIT
#include "update/Window4.h"

#include "framework/Controls.h"
#include "framework/MenuBar.h"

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

    StaticText1 = new QLabel(QStringLiteral("No New Updates are available"), content);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    // Room for a second line below the given 20 pixels, up to the button,
    // so that a longer outcome wraps instead of being cut off.
    StaticText1->setGeometry(41, 19, 188, 36);
    StaticText1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StaticText1->setWordWrap(true);
    StaticText1->setTextFormat(Qt::PlainText);
    StaticText1->setFont(systemFont(12, true));

    PushButton1 = new QPushButton(QStringLiteral("Ok"), content);
    PushButton1->setObjectName(QStringLiteral("PushButton1"));
    PushButton1->setGeometry(112, 56, 46, 20);
    PushButton1->setFont(systemFont(10));
    PushButton1->setDefault(true);
    connect(PushButton1, &QPushButton::clicked, this, &Window4::PushButton1_Action);
}

void Window4::PushButton1_Action()
{
    close();
}
