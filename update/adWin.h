// SPDX-License-Identifier: MIT
#pragma once

#include "appearance/FadingWindow.h"

#include <QPointer>

class LinkLabel;
class QLabel;
class QPushButton;
class QTimer;

// The announcement window, the last one the user deals with: a frameless
// picture with the maker's web address and a "Close" button, both of which
// end the application. It fades in and then settles at 85 % opacity.
class adWin : public FadingWindow
{
    Q_OBJECT
public:
    explicit adWin(QWidget* parent = nullptr);

    // The open announcement window, made when none is open.
    static adWin* instance();

    QPushButton* PushButton1 = nullptr;
    LinkLabel* url = nullptr;
    QLabel* Canvas4 = nullptr;
    QTimer* Timer1 = nullptr;
    QLabel* Canvas5 = nullptr;
    QWidget* Line1 = nullptr;
    QWidget* Line2 = nullptr;

    void PushButton1_Action();
    void url_Followed();
    void Timer1_Action();

protected:
    // The window has no close box: only its own controls end it.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void quitApplication();

    static QPointer<adWin> s_open;
};
