// SPDX-License-Identifier: MIT
#pragma once

#include "gui/Controls.h"

#include <QMainWindow>

class QLabel;
class QProgressBar;
class QPushButton;

// A job's progress window: the item's name as title, one line of text, a
// bar and "Cancel". It shows what its job tells it and passes "Cancel" on.
class newProgress : public QMainWindow
{
    Q_OBJECT
public:
    explicit newProgress(QWidget* parent = nullptr);
    ~newProgress() override;

    bool stop = false;

    QLabel* StaticText1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* cancelButton = nullptr;
    // Lets the job close the window at its disposal.
    void allowClose() { m_closable = true; }

    // What the job reads and shows.
    bool cancelRequested() const { return stop; }
    void showCaption(const QString& text);
    // `maximum` 0 shows activity without a measure.
    void showBar(int maximum, int value);
    void enableCancel();

signals:
    // "Cancel" was pressed (or the window asked to close, which cancels).
    void cancelPressed();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Keys reach "Cancel" only as whole presses made in this window.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Escape is "Cancel" too, on the same terms.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void cancelButton_Action();
    bool m_closable = false;
    WholeKeyPresses m_onCancel; // keys pressed on "Cancel" itself
    WholeKeyPresses m_escape;   // Escape pressed anywhere in the window
};
