// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>

// Tells the desktop's notification service (org.freedesktop.Notifications on
// the session bus) that something has ended, with a "Show in Folder" action
// where the service offers actions; the action has the file manager
// (org.freedesktop.FileManager1) show the item. The action is answered by
// this program, to which the service sends it: it is offered only while
// the program will be there to answer it, and taken back from what is still
// shown when the program ends (see withdrawActions). Every call is asynchronous:
// the GUI thread never waits on the bus. Without a session bus, or without a
// service on it, nothing at all happens and nothing is shown.
class DesktopNotification : public QObject
{
    Q_OBJECT
public:
    // What "Show in Folder" shows: the item selected in its folder, or a
    // folder opened itself.
    enum class Show { Item, Folder };

    // `path` is absolute, in the program's form (FileName); empty for no
    // action.
    static void send(const QString& summary, const QString& body, const QString& path,
                     Show show = Show::Item);

    // Whether the program will still run when an action is picked. A run
    // that ends with its jobs (a batch) sends no action: its button would
    // do nothing once the program has gone.
    static void setActionsAnswered(bool answered);
    // The end of the run: what is still shown with an action is shown again
    // in its place without it (the same notification, replaced), and no
    // action is sent any more. Done once sent (see waitUntilSent).
    static void withdrawActions();

    // Done once every notification sent so far has reached the service (the
    // capabilities asked, each Notify answered), or after `bound`: a service
    // that never answers holds the waiting coroutine up no longer.
    static QCoro::Task<> sent(std::chrono::milliseconds bound);
    // The end of the run, once the application's event loop has ended: waits
    // for sent(bound), handling events (the bus's answers) as they come, so
    // that what a job told just before is not lost. Inside a running event
    // loop it returns at once: the loop takes the answers there.
    static void waitUntilSent(std::chrono::milliseconds bound);

    // The file:// URL of an absolute path, percent-encoded from the name's
    // bytes so that a name that is not UTF-8 reaches the file manager exact.
    static QString fileUrl(const QString& path);

private:
    struct Pending
    {
        QString summary;
        QString body;
        QString path;
        Show show;
    };
    DesktopNotification();
    static DesktopNotification* instance();
    // `replaces`: the id of a shown notification this one takes the place
    // of; 0 for a new one.
    void notify(const Pending& p, uint replaces = 0);
    void capabilitiesAnswered(const QStringList& capabilities, bool ok);
    // Calls on the bus not yet answered.
    void callStarted() { ++m_inFlight; }
    void callAnswered();

signals:
    // Nothing is on its way to the service any more.
    void settled();

private slots:
    void actionInvoked(uint id, const QString& key);
    void notificationClosed(uint id, uint reason);

private:
    enum class Asked { No, Waiting, Answered };
    Asked m_asked = Asked::No;
    bool m_actions = false;
    bool m_markup = false;
    bool m_listening = false;
    int m_inFlight = 0;
    QList<Pending> m_waiting;
    // Shown notifications with an action: id → what it shows.
    QHash<uint, Pending> m_shown;
};
