// SPDX-License-Identifier: MIT
#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

class FadingWindow;
class QLabel;
class QPushButton;
class QSlider;

// The transparency setting: a slider that sets the target window's opacity
// (value / 100) as it moves, and "Done", which stores the value in the
// preferences file, also where the platform ignores the opacity, so that the
// next run on a platform that applies it finds the setting; Escape puts back
// what was stored instead. Made once, hidden; only ever hidden again, so it
// keeps its value for the whole run.
class TransWindow : public QWidget
{
    Q_OBJECT
public:
    // `supportFolder` is where the preferences file is stored; empty when
    // there is no account, and then nothing is stored.
    TransWindow(FadingWindow* target, const QString& supportFolder, QWidget* parent = nullptr);

    QLabel* StaticText3 = nullptr;
    QLabel* StaticText1 = nullptr;
    QLabel* StaticText2 = nullptr;
    QSlider* Slider1 = nullptr;
    QPushButton* PushButton1 = nullptr;
    // Below the controls, only where the platform ignores a window's
    // opacity (Wayland): says so, as the slider then changes nothing on the
    // screen. Null elsewhere.
    QLabel* Note = nullptr;

    // Applies the slider's value to the target window.
    void UpdateTrans();
    void Slider1_ValueChanged(int value);
    // "Done": stores the value, hides the window, then reports done().
    void PushButton1_Action();
    // Escape: the slider and the target window go back to the value stored
    // when the window was shown, no new value is stored, the window hides,
    // then reports cancelled().
    void Escape_Action();

signals:
    // The user dismissed the window with "Done".
    void done();
    // The user dismissed the window with Escape.
    void cancelled();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString prefsPath() const;

    QPointer<FadingWindow> m_target;
    QString m_supportFolder;
    // Taken as the window shows: the slider's value, and what the file held
    // (nothing when there was no file to read).
    int m_shownAt = 100;
    std::optional<int> m_storedWhenShown;
};
