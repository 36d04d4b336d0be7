// SPDX-License-Identifier: MIT
#include "jobui/Alert.h"

#include "gui/Controls.h"
#include "gui/MenuBar.h"
#include "jobs/JobView.h"
#include "lifecycle/SignalOrGone.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

// Builds small modal alerts of fixed size and lets a coroutine wait for their answer. The two
// make() functions only construct an alert, without a parent, so whoever calls them has to delete
// it. The caller then runs present() to show it and awaits answered(), which resumes when the
// button's accept() emits finished.
Alert::Alert(const QString& name, QSize content, const QString& text, int textPixels,
             QRect textRect, QRect buttonRect)
{
    setObjectName(name);
    setWindowTitle(QStringLiteral("Tavrel"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (QMenuBar* bar = MenuBar::make(this))
        layout->setMenuBar(bar);
    auto* area = new QWidget(this);
    area->setFixedSize(content);
    layout->addWidget(area);

    StaticText1 = new QLabel(text, area);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    StaticText1->setFont(systemFont(textPixels));
    StaticText1->setTextFormat(Qt::PlainText);
    StaticText1->setGeometry(textRect);

    PushButton1 = new QPushButton(QStringLiteral("Ok"), area);
    PushButton1->setObjectName(QStringLiteral("PushButton1"));
    PushButton1->setGeometry(buttonRect);
    PushButton1->setDefault(true);
    connect(PushButton1, &QPushButton::clicked, this, &Alert::PushButton1_Action);
    // Ties the window to its layout's size, the content plus a menu bar if there is one, so the
    // user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void Alert::PushButton1_Action()
{
    accept();
}

void Alert::present()
{
    // An alert already on screen keeps its place and is only raised.
    if (!isVisible()) {
        // Its size is known only once its layout has run: placed before,
        // it would be centred as a window of the default size.
        adjustSize();
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect placed = rect();
            // On a free area of 1920 by 1080 from 0,0, a 270 by 64 window lands at 825,508.
            placed.moveCenter(screen->availableGeometry().center());
            setGeometry(placed);
        }
        show();
    }
    raise();
    activateWindow();
}

QCoro::Task<int> answered(QDialog* dialog)
{
    const std::optional<int> result = co_await Await::signalOrGone(dialog, &QDialog::finished);
    // Deletion and Escape both give Rejected, so a caller must check that the dialog still exists
    // before touching it.
    co_return result.value_or(static_cast<int>(QDialog::Rejected));
}

Alert* Window1::make()
{
    // The button is centred: 112 pixels left, 46 wide, 112 right make 270.
    return new Alert(QStringLiteral("Window1"), QSize(270, 64), JobView::kArchiveExists, 12,
                     QRect(10, 9, 250, 16), QRect(112, 37, 46, 20));
}

Alert* Window2::make()
{
    return new Alert(QStringLiteral("Window2"), QSize(271, 64), JobView::kFolderExists, 12,
                     QRect(41, 14, 188, 22), QRect(112, 42, 46, 20));
}
