// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QRect>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;

// A small alert with one line of text and an "Ok" button that closes it.
class Alert : public QDialog
{
    Q_OBJECT
public:
    Alert(const QString& name, QSize content, const QString& text, int textPixels, QRect textRect,
          QRect buttonRect);

    QLabel* StaticText1 = nullptr;
    QPushButton* PushButton1 = nullptr;

    // Shows the alert modally and resumes when the user has pressed "Ok".
    QCoro::Task<> showAndWait();

private:
    void PushButton1_Action();
};

// The shared alert that says an archive to be made already exists.
namespace Window1 {
Alert* instance();
}
// The shared alert that says the folder an archive expands into already exists.
namespace Window2 {
Alert* instance();
}
