// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QPointer>

class LinkLabel;
class QLabel;
class QPushButton;
class QTextEdit;

// Help tag of the about window's button; its link's is LinkLabel's.
extern const QString aboutBox_PushButton1_BalloonHelp;

// The about window: name, version, picture, a short description, the
// rights line and the maker's web address as a link. Closed by "OK" or by a
// completed click on the link; the next reference makes a new one.
class AboutWin : public QDialog
{
    Q_OBJECT
public:
    explicit AboutWin(QWidget* parent = nullptr);

    // The open about window, made when none is open.
    static AboutWin* instance(QWidget* parent = nullptr);

    // The three paragraphs of EditField1.
    static QString aboutText();

    // The window's area below the menu bar, 263 x 363, holding the controls.
    QWidget* content = nullptr;
    QLabel* StaticText1 = nullptr;
    QLabel* ImageWell1 = nullptr;
    QLabel* StaticText3 = nullptr;
    QTextEdit* EditField1 = nullptr;
    QLabel* StaticText2 = nullptr;
    LinkLabel* url = nullptr;
    QPushButton* PushButton1 = nullptr;

    void PushButton1_Action();
    void url_Followed();

private:
    static QPointer<AboutWin> s_open;
};
