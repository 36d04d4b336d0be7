// SPDX-License-Identifier: MIT
#include "gui/DesktopNotification.h"

#include "base/FileName.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QThread>
#include <QVariantMap>

#include <utility>

#include <qcoro/qcorosignal.h>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kFileManager = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString kShowKey = QStringLiteral("show-in-folder");
// Bounds on what is kept for a service that never answers or never closes
// its notifications.
constexpr qsizetype kMaxWaiting = 32;
constexpr qsizetype kMaxShown = 64;
DesktopNotification* g_instance = nullptr;
bool g_actionsAnswered = true;
} // namespace

DesktopNotification::DesktopNotification() = default;

DesktopNotification* DesktopNotification::instance()
{
    if (!g_instance)
        g_instance = new DesktopNotification;
    return g_instance;
}

void DesktopNotification::setActionsAnswered(bool answered)
{
    g_actionsAnswered = answered;
}

void DesktopNotification::withdrawActions()
{
    g_actionsAnswered = false;
    if (!g_instance)
        return;
    const QHash<uint, Pending> shown = std::exchange(g_instance->m_shown, {});
    for (auto it = shown.cbegin(); it != shown.cend(); ++it)
        g_instance->notify(it.value(), it.key());
}

void DesktopNotification::callAnswered()
{
    if (--m_inFlight == 0)
        emit settled();
}

QCoro::Task<> DesktopNotification::sent(std::chrono::milliseconds bound)
{
    if (!g_instance || g_instance->m_inFlight == 0)
        co_return;
    co_await qCoro(g_instance, &DesktopNotification::settled, bound);
}

void DesktopNotification::waitUntilSent(std::chrono::milliseconds bound)
{
    if (QThread::currentThread()->loopLevel() > 0)
        return;
    const QCoro::Task<> waiting = sent(bound);
    // No loop runs any more, so none is nested: the dispatcher alone hands
    // over the answers and the bound's timer until the wait is done.
    while (!waiting.isReady())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

QString DesktopNotification::fileUrl(const QString& path)
{
    return QString::fromLatin1("file://" + FileName::encode(path).toPercentEncoding("/"));
}

void DesktopNotification::send(const QString& summary, const QString& body, const QString& path,
                               Show show)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    DesktopNotification* self = instance();
    const Pending p{summary, body, path, show};
    if (self->m_asked == Asked::Answered) {
        self->notify(p);
        return;
    }
    if (self->m_waiting.size() < kMaxWaiting)
        self->m_waiting << p;
    if (self->m_asked == Asked::Waiting)
        return;
    self->m_asked = Asked::Waiting;
    // Whether the service offers actions and markup is asked once; what is
    // to be sent meanwhile waits for the answer.
    auto* watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                     QStringLiteral("GetCapabilities"))),
        self);
    self->callStarted();
    connect(watcher, &QDBusPendingCallWatcher::finished, self, [self](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QStringList> reply = *w;
        w->deleteLater();
        // The notifications that waited go out before the question counts
        // as answered.
        self->capabilitiesAnswered(reply.isValid() ? reply.value() : QStringList(),
                                   reply.isValid());
        self->callAnswered();
    });
}

void DesktopNotification::capabilitiesAnswered(const QStringList& capabilities, bool ok)
{
    const QList<Pending> waiting = std::exchange(m_waiting, {});
    if (!ok) {
        // No service runs: what waited is dropped silently, and the next
        // notification asks again, as a service may have started since.
        m_asked = Asked::No;
        return;
    }
    m_asked = Asked::Answered;
    m_actions = capabilities.contains(QStringLiteral("actions"));
    m_markup = capabilities.contains(QStringLiteral("body-markup"));
    if (m_actions && !m_listening) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(actionInvoked(uint, QString)));
        bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(notificationClosed(uint, uint)));
        m_listening = true;
    }
    for (const Pending& p : waiting)
        notify(p);
}

void DesktopNotification::notify(const Pending& p, uint replaces)
{
    QStringList actions;
    const bool action = m_actions && g_actionsAnswered && !p.path.isEmpty();
    if (action)
        actions << kShowKey << QStringLiteral("Show in Folder");
    // A service that reads markup in the body would take a name's "<" or
    // "&" for it.
    const QString body = m_markup ? p.body.toHtmlEscaped() : p.body;
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("io.github.tavrel.Tavrel"));
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QStringLiteral("Tavrel") << replaces << QStringLiteral("tavrel") << p.summary << body
         << actions << hints << -1;
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    callStarted();
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, p, action](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<uint> reply = *w;
                w->deleteLater();
                if (action && reply.isValid()) {
                    if (!g_actionsAnswered) {
                        // Withdrawn while on its way: shown again without
                        // it, before the wait for what is sent can end.
                        notify(p, reply.value());
                    } else {
                        if (m_shown.size() >= kMaxShown)
                            m_shown.erase(m_shown.begin());
                        m_shown.insert(reply.value(), p);
                    }
                }
                callAnswered();
            });
}

void DesktopNotification::actionInvoked(uint id, const QString& key)
{
    const auto it = m_shown.constFind(id);
    if (it == m_shown.cend() || key != kShowKey)
        return;
    const bool folder = it->show == Show::Folder;
    QDBusMessage call = QDBusMessage::createMethodCall(kFileManager, kFileManagerPath, kFileManager,
                                                       folder ? QStringLiteral("ShowFolders")
                                                              : QStringLiteral("ShowItems"));
    call << QStringList{fileUrl(it->path)} << QString();
    // Fire and forget: without a file manager there is nothing to tell.
    QDBusConnection::sessionBus().asyncCall(call);
}

void DesktopNotification::notificationClosed(uint id, uint)
{
    m_shown.remove(id);
}
