// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QPointer>

class QLabel;
class QPushButton;

// The result window of an update download: one line of outcome and "Ok".
// It shows itself when it is made; "Ok" (the default button) closes it and
// the next reference makes a new one.
class Window4 : public QDialog
{
    Q_OBJECT
public:
    // The open result window, made (and so shown) when none is open.
    static Window4* instance();
    // The open result window, or nullptr; never makes one.
    static Window4* current();

    // The window's area below the menu bar, 271 x 86, holding the controls.
    QWidget* content = nullptr;
    QLabel* StaticText1 = nullptr;
    QPushButton* PushButton1 = nullptr;

    void PushButton1_Action();
    // Shows `text` on the label's one line: the label grows about its
    // centre up to the window's width, and a text still too long for that
    // is set smaller until it fits.
    void showText(const QString& text);

private:
    Window4();

    static QPointer<Window4> s_open;
    // Smallest text size an outcome is set in.
    static constexpr int kSmallestPixels = 9;
};
