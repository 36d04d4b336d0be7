// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

class QAction;

// The help book: HTML pages installed with the program. Registering it
// means finding its front page; the book is then read in the browser.
class HelpBook : public QObject
{
    Q_OBJECT
public:
    // The one object that announces the beep of a failed registration.
    static HelpBook* instance();

    // The book's front page where the installed data lives.
    static QString indexPath();
    // True when the book is there to be opened.
    static bool RegisterAppleHelp();

    // What start-up does: registers the book and gives the "Tavrel Help"
    // menu item that opens it, owned by `owner`. When the book cannot be
    // registered it sounds one beep, shows "There was a problem registering
    // Apple Help." modal to the application, and gives null once the user
    // has dismissed it.
    static QCoro::Task<QAction*> Register(QPointer<QObject> owner);

    // The system beep, announced first through `beeping`.
    static void Beep();

signals:
    void beeping();

private:
    using QObject::QObject;
};
