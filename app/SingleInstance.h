// SPDX-License-Identifier: MIT
#pragma once

#include "app/HandOverMessage.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

#include <sys/types.h>

class QLocalSocket;

// One window per user: a start with items, while Tavrel runs for the same
// user, hands them to the running window as a drop and ends.
//
// The running window listens on a local socket in the user's runtime folder
// ($XDG_RUNTIME_DIR, which must be a folder of ours with mode 0700; without
// one, nobody listens and nothing is handed over: never a name others could
// guess in a shared folder). A peer of another user is refused.
//
// The socket is its listener's while that lives: the listener holds a lock
// (flock on "tavrel.lock" beside the socket) for its whole life, and only
// the holder of the lock puts the socket in place or removes it. A later
// window that finds the lock held listens nowhere; once the holder has
// ended, also when it was killed and left its socket, the lock is free and
// the next window takes the place over.
//
// What passes is one message of app/HandOverMessage.h: the format or the
// wish to expand, then the items. A message over its bounds, or one not
// complete within kPeerTime, is dropped without an answer. Once the items
// are accepted (their drop has begun) the listener answers kAcknowledgement;
// the handing start ends only on that answer.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    static constexpr int kPeerTime = 10000; // ms, for a message and for its answer
    static constexpr char kAcknowledgement = '\x06';

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket's path, or empty when the runtime folder is missing or not
    // a private folder of ours.
    static QString socketPath();

    // Hands `items` (absolute) to the running instance, with the launcher's
    // start-up ID when there is one; true once it has acknowledged them.
    // Blocks for at most about kPeerTime: it runs before this start has a
    // window.
    static bool handOver(const QStringList& items, const QString& format, bool expand = false,
                         const QByteArray& startupId = {}, bool password = false);

    // Listens at socketPath(), replacing the socket of an instance that is
    // gone; false (and this one does not listen) when there is no private
    // runtime folder or another instance owns the place.
    bool listen();

    // Decides whether received items are taken; when it answers false, no
    // acknowledgement is sent, so the handing start opens its own window.
    std::function<bool(const HandOverMessage::Read& handed)> accept;

private:
    void connection();
    // Adds what `peer` sent to `message`, and answers once it is whole.
    void readFrom(QLocalSocket* peer, QByteArray& message);

    // The runtime folder, the lock held in it, the listening socket and the
    // identity of the socket's file; -1 when not listening.
    int m_folder = -1;
    int m_lock = -1;
    int m_listener = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};
