// SPDX-License-Identifier: MIT
#pragma once

#include "base/TextField.h"
#include "lifecycle/Shell.h"

#include <QMainWindow>

class QLabel;
class QProgressBar;
class QPushButton;

// A job's progress window: the item's name as title, one line of text, a
// bar and "Cancel". It also runs the job's existence check in its own
// session and keeps the line count of what the check printed.
class newProgress : public QMainWindow
{
    Q_OBJECT
public:
    explicit newProgress(QWidget* parent = nullptr);
    ~newProgress() override;

    bool stop = false;
    Shell* kShell = nullptr;

    QLabel* StaticText1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* cancelButton = nullptr;
    TextField EditField1; // all that kShell printed
    TextField EditField2; // its line count, as decimal text

    // Types the existence check of the item's result (its name as the file
    // system spells it) into kShell and returns at once.
    void checkFile(const QString& folder, const QString& plainName, const QString& extension,
                   bool isCompression);
    // Lets the job close the window at its disposal.
    void allowClose() { m_closable = true; }

    // What the job reads and shows.
    bool cancelRequested() const { return stop; }
    // Lines the existence check has printed so far.
    int existingLines() const { return EditField2.Val(); }
    // Whether the existence check has ended: its session has ended, or has
    // run both lines it was given (the change of folder and the listing).
    bool checkEnded() const;
    void showCaption(const QString& text);
    // `maximum` 0 shows activity without a measure.
    void showBar(int maximum, int value);
    void enableCancel();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Keys reach "Cancel" only as whole presses made in this window.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Open();
    void Timer1_Action();
    void cancelButton_Action();
    bool m_closable = false;
    QList<int> m_keysDown; // keys pressed on "Cancel" and not yet released
};
