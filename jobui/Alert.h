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

    // Shows the alert modally, in the middle of the screen; answered() tells
    // when the user has pressed "Ok".
    void present();

private:
    void PushButton1_Action();
};

// Resumes once `dialog` has been answered, with its result; also when it is
// deleted unanswered (QDialog::Rejected then), so that a wait never outlives
// the dialog it waits on.
QCoro::Task<int> answered(QDialog* dialog);

// The alert that says an archive to be made already exists; each job that
// refuses gets one of its own.
namespace Window1 {
Alert* make();
}
// The alert that says the folder an archive expands into already exists.
namespace Window2 {
Alert* make();
}
