// SPDX-License-Identifier: MIT
#include "app/SingleInstance.h"

#include "base/Fd.h"
#include "base/FileName.h"
#include "base/Paths.h"

#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace {

const char* const kSocketName = "tavrel.socket";
const char* const kLockName = "tavrel.lock";
// Peers whose message is still coming in; more are refused at once.
constexpr int kMaxPeers = 8;

bool fillAddress(const QByteArray& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return true;
}

// Connects without waiting; -1 when nobody listens (or the queue is full).
int connectTo(const QByteArray& path)
{
    sockaddr_un address;
    if (!fillAddress(path, address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits for `events` on fd until `deadline`; false when it passed.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, int(left.count()));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance()
{
    if (m_listener >= 0) {
        ::close(m_listener);
        // Removed only while it is the one this instance put there.
        struct stat st
        {
        };
        if (::fstatat(m_folder, kSocketName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_dev == m_device && st.st_ino == m_inode)
            ::unlinkat(m_folder, kSocketName, 0);
    }
    // The lock goes last: until then, nobody else takes the place.
    for (int fd : {m_lock, m_folder}) {
        if (fd >= 0)
            ::close(fd);
    }
}

QString SingleInstance::socketPath()
{
    // Only a folder of ours that nobody else may enter: a socket in a
    // folder others can write to could be put there by them.
    const QByteArray dir = FileName::encode(Paths::runtimeFolder());
    if (dir.isEmpty())
        return {};
    const QByteArray path = dir + '/' + kSocketName;
    sockaddr_un address;
    // Qt's socket classes take the path as UTF-8 text.
    if (!fillAddress(path, address) || QString::fromUtf8(path).toUtf8() != path)
        return {};
    return QString::fromUtf8(path);
}

bool SingleInstance::handOver(const QStringList& items, const QString& format, bool expand,
                              const QByteArray& startupId, bool password)
{
    const QString path = socketPath();
    const QByteArray message = HandOverMessage::write(items, format, expand, startupId, password);
    if (path.isEmpty() || message.isEmpty())
        return false;

    const Fd fd(connectTo(path.toUtf8()));
    if (fd.get() < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTime);
    for (qsizetype sent = 0; sent < message.size();) {
        if (!waitFor(fd.get(), POLLOUT, deadline))
            return false;
        const ssize_t n = ::send(fd.get(), message.constData() + sent,
                                 size_t(message.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        if (n > 0)
            sent += n;
    }
    for (;;) {
        if (!waitFor(fd.get(), POLLIN, deadline))
            return false;
        char answer = 0;
        const ssize_t n = ::recv(fd.get(), &answer, 1, 0);
        if (n == 1)
            return answer == kAcknowledgement;
        if (n == 0 || (errno != EINTR && errno != EAGAIN))
            return false;
    }
}

bool SingleInstance::listen()
{
    if (m_listener >= 0)
        return true;
    const QString path = socketPath();
    if (path.isEmpty())
        return false;
    const QByteArray encoded = path.toUtf8();
    // Everything is done in the folder as opened and checked once.
    Fd folder(::open(encoded.left(encoded.lastIndexOf('/')).constData(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st
    {
    };
    if (folder.get() < 0 || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid() ||
        (st.st_mode & 07777) != 0700)
        return false;
    // Whoever holds the lock owns the place; the system lets go of it when
    // its holder ends, however.
    Fd lock(::openat(folder.get(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    // A socket there now was left by an owner that is gone.
    if (::unlinkat(folder.get(), kSocketName, 0) != 0 && errno != ENOENT)
        return false;
    sockaddr_un address;
    if (!fillAddress(encoded, address))
        return false;
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0 ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::fstatat(folder.get(), kSocketName, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISSOCK(st.st_mode))
        return false;
    if (::listen(listener.get(), kMaxPeers) != 0) {
        ::unlinkat(folder.get(), kSocketName, 0);
        return false;
    }
    m_folder = folder.release();
    m_lock = lock.release();
    m_listener = listener.release();
    m_device = st.st_dev;
    m_inode = st.st_ino;
    auto* notifier = new QSocketNotifier(m_listener, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SingleInstance::connection);
    return true;
}

void SingleInstance::connection()
{
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        ucred cred{};
        socklen_t size = sizeof(cred);
        const bool ours =
            ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::geteuid();
        const qsizetype busy =
            findChildren<QLocalSocket*>(QString(), Qt::FindDirectChildrenOnly).size();
        if (!ours || busy > kMaxPeers) {
            ::close(fd);
            continue;
        }
        auto* peer = new QLocalSocket(this);
        if (!peer->setSocketDescriptor(fd)) {
            ::close(fd);
            delete peer;
            continue;
        }
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        peer->setReadBufferSize(HandOverMessage::kMaxField);
        // A peer that never completes its message is not waited on for ever.
        QTimer::singleShot(kPeerTime, peer, [peer] { peer->abort(); });
        // What the peer has sent so far; it goes with the connection.
        auto message = std::make_shared<QByteArray>();
        connect(peer, &QLocalSocket::readyRead, this,
                [this, peer, message] { readFrom(peer, *message); });
        if (peer->bytesAvailable() > 0)
            readFrom(peer, *message);
    }
}

void SingleInstance::readFrom(QLocalSocket* peer, QByteArray& message)
{
    const qsizetype room = HandOverMessage::kMaxMessage - message.size();
    message += peer->read(qMin<qint64>(peer->bytesAvailable(), room + 1));
    const HandOverMessage::Read read = HandOverMessage::read(message);
    if (read.outcome == HandOverMessage::Read::Outcome::More)
        return;
    message.clear();
    if (read.outcome == HandOverMessage::Read::Outcome::Refused || !accept || !accept(read)) {
        peer->abort();
        return;
    }
    peer->write(QByteArray(1, kAcknowledgement));
    peer->flush();
    peer->disconnectFromServer();
}
