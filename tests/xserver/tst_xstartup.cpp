// SPDX-License-Identifier: MIT
// A start that hands its items to the running window ends without a window
// of its own; on X the launcher that started it waits for one with a busy
// cursor, until it is told that the start is over. The running window tells
// it: the start-up notification's "remove" message for the start's
// DESKTOP_STARTUP_ID, as client messages to the root window, read here by a
// client of the test's own on a virtual X server.
#include "app/SingleInstance.h"
#include "common/PrivateHome.h"
#include "common/Tree.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A client that hears the start-up messages sent to the root window.
class StartupListener
{
public:
    StartupListener()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_begin = atom("_NET_STARTUP_INFO_BEGIN");
        m_more = atom("_NET_STARTUP_INFO");
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_connection, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }
    ~StartupListener() { xcb_disconnect(m_connection); }
    StartupListener(const StartupListener&) = delete;
    StartupListener& operator=(const StartupListener&) = delete;

    bool isValid() const { return !xcb_connection_has_error(m_connection) && m_begin && m_more; }

    // The next whole message, without its NUL; empty when none came in
    // time.
    QByteArray next(int ms)
    {
        const QDeadlineTimer deadline(ms);
        QByteArray message;
        bool begun = false;
        while (!deadline.hasExpired()) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(
                xcb_poll_for_event(m_connection), &std::free);
            if (!event) {
                QThread::msleep(5);
                continue;
            }
            if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
                continue;
            const auto* m = reinterpret_cast<xcb_client_message_event_t*>(event.get());
            if (m->format != 8 || (m->type != m_begin && m->type != m_more))
                continue;
            if (m->type == m_begin) {
                message.clear();
                begun = true;
            } else if (!begun) {
                continue;
            }
            const QByteArray chunk(reinterpret_cast<const char*>(m->data.data8), 20);
            const qsizetype end = chunk.indexOf('\0');
            message += chunk.left(end < 0 ? 20 : end);
            if (end >= 0)
                return message;
        }
        return {};
    }

private:
    xcb_atom_t atom(const char* name)
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(
                m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name),
                nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_atom_t m_begin = XCB_ATOM_NONE;
    xcb_atom_t m_more = XCB_ATOM_NONE;
};

// Whether a window listens at the hand-over socket.
bool answers()
{
    const QByteArray path = QFile::encodeName(SingleInstance::socketPath());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// Tavrel in `dir` with `arguments`, started by a launcher with `startupId`
// (none when empty).
void start(QProcess& p, const QString& dir, const QStringList& arguments,
           const QByteArray& startupId)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
    if (!startupId.isEmpty())
        environment.insert(QStringLiteral("DESKTOP_STARTUP_ID"), QString::fromLatin1(startupId));
    p.setProcessEnvironment(environment);
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(qEnvironmentVariable("TAVREL_BIN"), arguments);
}

} // namespace

class TestXStartup : public QObject
{
    Q_OBJECT
private slots:
    // Each start handed over is told over by the running window: the one
    // without an ID is not, so the first message heard is the next one's.
    void aStartHandedOverIsToldOverToItsLauncher()
    {
        StartupListener listener;
        QVERIFY(listener.isValid());
        QTemporaryDir dir;
        for (const char* item : {"One", "Two", "Three"})
            writeTestFile(dir.filePath(QString::fromLatin1(item) + "/a.txt"), "a");
        QProcess window;
        const auto end = qScopeGuard([&window] {
            window.terminate();
            if (!window.waitForFinished(30000))
                window.kill();
        });
        start(window, dir.path(), {}, {});
        QTRY_VERIFY_WITH_TIMEOUT(answers(), 60000);
        const auto handOver = [&](const QString& item, const QByteArray& id) {
            QProcess next;
            start(next, dir.path(), {item}, id);
            QVERIFY(next.waitForFinished(60000));
            QCOMPARE(next.exitCode(), 0);
        };
        handOver(QStringLiteral("One"), {});
        if (QTest::currentTestFailed())
            return;
        handOver(QStringLiteral("Two"), "launcher-1-host-tavrel-0_TIME1234");
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(listener.next(30000), QByteArray("remove: ID=launcher-1-host-tavrel-0_TIME1234"));
        // An ID that fills the first piece: the NUL comes in one of its own.
        handOver(QStringLiteral("Three"), "123456789");
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(listener.next(30000), QByteArray("remove: ID=123456789"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("Three.zip"))), 60000);
        QCOMPARE(window.state(), QProcess::Running);
    }
};

int main(int argc, char** argv)
{
    PrivateHome home;
    if (!home.isValid() || !home.makeRuntime())
        return 1;
    QCoreApplication app(argc, argv);
    TestXStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_xstartup.moc"
