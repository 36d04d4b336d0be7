// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// Tells the desktop's notification service (org.freedesktop.Notifications on
// the session bus) that something has ended, with a "Show in Folder" action
// where the service offers actions; the action has the file manager
// (org.freedesktop.FileManager1) show the item. Every call is asynchronous:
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
    void notify(const Pending& p);
    void capabilitiesAnswered(const QStringList& capabilities, bool ok);

private slots:
    void actionInvoked(uint id, const QString& key);
    void notificationClosed(uint id, uint reason);

private:
    enum class Asked { No, Waiting, Answered };
    Asked m_asked = Asked::No;
    bool m_actions = false;
    bool m_markup = false;
    bool m_listening = false;
    QList<Pending> m_waiting;
    // Shown notifications with an action: id → what it shows.
    QHash<uint, Pending> m_shown;
};
