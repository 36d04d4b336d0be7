// SPDX-License-Identifier: MIT
// A start with items, while Tavrel runs for the same user, hands them to the
// running window. The program runs for real; where the test needs to see
// what arrives, it listens itself, as a running window does.
#include "app/SingleInstance.h"
#include "base/FileName.h"
#include "common/PrivateHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void write(const QByteArray& path, const QByteArray& data)
{
    for (qsizetype at = path.indexOf('/', 1); at > 0; at = path.indexOf('/', at + 1))
        ::mkdir(path.left(at).constData(), 0755);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY2(fd >= 0, path.constData());
    QCOMPARE(::write(fd, data.constData(), static_cast<size_t>(data.size())), ssize_t(data.size()));
    ::close(fd);
}

bool exists(const QByteArray& path)
{
    struct stat st
    {
    };
    return ::lstat(path.constData(), &st) == 0;
}

// The arguments reach the program as bytes, also those that are not UTF-8:
// the shell's printf makes them from octal escapes.
QString shellWord(const QByteArray& bytes)
{
    QString escaped;
    for (const char c : bytes)
        escaped += QStringLiteral("\\%1").arg(uint(uchar(c)), 3, 8, QLatin1Char('0'));
    return QStringLiteral("\"$(printf '%1')\"").arg(escaped);
}

// Tavrel, started in `dir` with `arguments` (bytes each), by a launcher
// that follows it with `startupId` when there is one.
void start(QProcess& p, const QString& dir, const QList<QByteArray>& arguments,
           const QByteArray& startupId = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
    if (!startupId.isNull())
        environment.insert(QStringLiteral("DESKTOP_STARTUP_ID"), QString::fromLatin1(startupId));
    p.setProcessEnvironment(environment);
    QString line = QStringLiteral("exec \"$TAVREL_BIN\"");
    for (const QByteArray& a : arguments)
        line += QLatin1Char(' ') + shellWord(a);
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"), line});
    QVERIFY(p.waitForStarted());
}

// Ends a Tavrel that runs on; it quits cleanly on SIGTERM.
void stop(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
    }
}

// Waits, with the event loop running, for the process to end.
bool ended(QProcess& p, int ms = 60000)
{
    if (p.state() == QProcess::NotRunning)
        return true;
    QSignalSpy spy(&p, &QProcess::finished);
    return spy.wait(ms) || p.state() == QProcess::NotRunning;
}

QByteArray socketFile()
{
    return FileName::encode(SingleInstance::socketPath());
}

// The socket file's identity; 0 when there is none.
ino_t socketInode()
{
    struct stat st
    {
    };
    return ::lstat(socketFile().constData(), &st) == 0 && S_ISSOCK(st.st_mode) ? st.st_ino : 0;
}

// Whether a window listens at the socket.
bool answers()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketFile().constData());
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// Whether the run with process ID `pid` has begun: its journal is there, so
// its window's signal handling is in place.
bool journalOf(qint64 pid)
{
    const QString runs = qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/tavrel/runs");
    return !QDir(runs)
                .entryList({QStringLiteral("run-%1-*").arg(pid)}, QDir::Files | QDir::Hidden)
                .isEmpty();
}

// Starts Tavrel with `item` in `dir` and checks that a running window took
// it: the start ends at once with 0, and the archive is made.
void handedOver(const QString& dir, const QByteArray& item)
{
    QProcess start;
    ::start(start, dir, {item});
    QVERIFY(ended(start));
    QCOMPARE(start.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(exists(FileName::encode(dir) + '/' + item + ".zip"), 60000);
}

// Makes `window` take every hand-over, counting them in `handed`.
void takeAndCount(SingleInstance& window, int& handed)
{
    window.accept = [&handed](const HandOverMessage::Read&) {
        ++handed;
        return true;
    };
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(!SingleInstance::socketPath().isEmpty());
        QFile::remove(SingleInstance::socketPath());
    }

    // The first window makes what the second start was given; the second
    // ends at once with 0.
    void aSecondStartHandsItsItemsToTheFirst_data()
    {
        QTest::addColumn<QList<QByteArray>>("arguments");
        QTest::addColumn<QList<QByteArray>>("made");
        QTest::newRow("a folder, in the selected zip format")
            << QList<QByteArray>{"Photos"} << QList<QByteArray>{"Photos.zip"};
        QTest::newRow("a folder in gzip, and an archive to expand")
            << QList<QByteArray>{"--format", "gzip", "Photos", "old.zip"}
            << QList<QByteArray>{"Photos.tgz", "old/old/a.txt"};
        // Expanded whatever their names, not compressed.
        QTest::newRow("archives to expand")
            << QList<QByteArray>{"--expand", "old.bin", "old.zip"}
            << QList<QByteArray>{"old.bin.expanded/old/a.txt", "old/old/a.txt"};
    }
    void aSecondStartHandsItsItemsToTheFirst()
    {
        QFETCH(QList<QByteArray>, arguments);
        QFETCH(QList<QByteArray>, made);
        QTemporaryDir dir;
        const QByteArray here = FileName::encode(dir.path());
        write(here + "/Photos/a.txt", "a");
        write(here + "/src/old/a.txt", "a");
        QCOMPARE(QProcess::execute("sh", {"-c", "cd " + dir.filePath("src") +
                                                    " && zip -qr ../old.zip old && cp ../old.zip "
                                                    "../old.bin"}),
                 0);

        QProcess first;
        const auto end = qScopeGuard([&first] { stop(first); });
        start(first, dir.path(), {});
        QTRY_VERIFY_WITH_TIMEOUT(exists(socketFile()), 30000);
        QProcess second;
        start(second, dir.path(), arguments);
        QVERIFY(ended(second));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        for (const QByteArray& m : made)
            QTRY_VERIFY2_WITH_TIMEOUT(exists(here + '/' + m), m.constData(), 60000);
        QCOMPARE(first.state(), QProcess::Running);
    }

    // A format handed over counts for the items handed with it; the running
    // window's own choice stays, for the next start as for the user's drops.
    void aFormatHandedOverIsForThoseItemsAlone()
    {
        QTemporaryDir dir;
        const QByteArray here = FileName::encode(dir.path());
        for (const char* item : {"One", "Two", "Three"})
            write(here + '/' + item + "/a.txt", "a");
        QProcess first;
        const auto end = qScopeGuard([&first] { stop(first); });
        start(first, dir.path(), {"--format", "bzip"});
        QTRY_VERIFY_WITH_TIMEOUT(answers(), 30000);
        for (const auto& [arguments, made] :
             {std::pair{QList<QByteArray>{"--format", "gzip", "One"}, QByteArray("One.tgz")},
              std::pair{QList<QByteArray>{"Two"}, QByteArray("Two.tbz2")},
              std::pair{QList<QByteArray>{"--format", "compress", "Three"},
                        QByteArray("Three.tar.Z")}}) {
            QProcess next;
            start(next, dir.path(), arguments);
            QVERIFY(ended(next));
            QCOMPARE(next.exitCode(), 0);
            QTRY_VERIFY2_WITH_TIMEOUT(exists(here + '/' + made), made.constData(), 60000);
        }
        // Nothing was made in another format than the one asked for.
        for (const char* other : {"One.tbz2", "One.zip", "Two.tgz", "Two.zip", "Three.tgz"})
            QVERIFY2(!exists(here + '/' + other), other);
    }

    // What the running window is handed is the items' exact bytes, made
    // absolute, with the format. Only its acknowledgement ends the start:
    // when it takes nothing, the start opens its own window and does the
    // work itself.
    void theRunningWindowIsHandedExactBytes_data()
    {
        QTest::addColumn<QList<QByteArray>>("arguments");
        QTest::addColumn<QByteArray>("item"); // as the window gets it, after the folder's path
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("expand");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QByteArray>("launcherId"); // DESKTOP_STARTUP_ID; null: none
        QTest::addColumn<QByteArray>("startupId");  // as the window gets it
        const QByteArray none;
        QTest::newRow("a name that is not UTF-8")
            << QList<QByteArray>{"caf\xE9"} << QByteArray("/caf\xE9") << "" << false << true << none
            << none;
        QTest::newRow("an emoji name with a format, from a launcher")
            << QList<QByteArray>{"--format", "bzip", "./sub/../\xF0\x9F\x93\xB7 Trip"}
            << QByteArray("/\xF0\x9F\x93\xB7 Trip") << "bzip" << false << true
            << QByteArray("menu-42_TIME1234") << QByteArray("menu-42_TIME1234");
        QTest::newRow("a window that takes nothing")
            << QList<QByteArray>{"caf\xE9"} << QByteArray("/caf\xE9") << "" << false << false
            << none << none;
        QTest::newRow("a name that is not UTF-8, to expand, from a launcher")
            << QList<QByteArray>{"--expand", "./sub/../caf\xE9"} << QByteArray("/caf\xE9") << ""
            << true << true << QByteArray("x_TIME7") << QByteArray("x_TIME7");
        QTest::newRow("a launcher's ID that cannot be told back as it is stays behind")
            << QList<QByteArray>{"caf\xE9"} << QByteArray("/caf\xE9") << "" << false << true
            << QByteArray("a \"b\"") << QByteArray("");
    }
    void theRunningWindowIsHandedExactBytes()
    {
        QFETCH(QList<QByteArray>, arguments);
        QFETCH(QByteArray, item);
        QFETCH(QString, format);
        QFETCH(bool, expand);
        QFETCH(bool, taken);
        QFETCH(QByteArray, launcherId);
        QFETCH(QByteArray, startupId);
        QTemporaryDir dir;
        // Qt cannot remove a name that is not UTF-8; rm takes bytes.
        const auto removal = qScopeGuard([&dir] {
            QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), dir.path()});
        });
        const QByteArray here = FileName::encode(dir.path());
        write(here + item + "/a.txt", "a");
        write(here + "/sub/keep", "");
        SingleInstance window;
        QList<QStringList> handed;
        QStringList formats;
        QList<bool> expands;
        QList<QByteArray> startupIds;
        window.accept = [&](const HandOverMessage::Read& r) {
            handed << r.items;
            formats << r.format;
            expands << r.expand;
            startupIds << r.startupId;
            return taken;
        };
        QVERIFY(window.listen());
        QProcess second;
        const auto end = qScopeGuard([&second] { stop(second); });
        start(second, dir.path(), arguments, launcherId);
        QTRY_COMPARE_WITH_TIMEOUT(handed.size(), 1, 30000);
        QCOMPARE(handed.first(), QStringList{FileName::decode(here + item)});
        QCOMPARE(formats.first(), format);
        QCOMPARE(expands.first(), expand);
        QCOMPARE(startupIds.first(), startupId);
        if (taken) {
            QVERIFY(ended(second));
            QCOMPARE(second.exitCode(), 0);
        } else {
            // Its own window makes the archive.
            QTRY_VERIFY_WITH_TIMEOUT(exists(here + item + ".zip"), 60000);
            QCOMPARE(second.state(), QProcess::Running);
        }
    }

    // The first field says what the items are for: a format or nothing
    // (a drop, as earlier releases send it), or the mark of items to expand.
    // A message without items is answered by nobody.
    void theMessageSaysWhetherToExpand_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("expand");
        QTest::newRow("a drop, as earlier releases send it")
            << QByteArray("\0/tmp/x\0\0", 9) << true << "" << false;
        QTest::newRow("a drop with a format")
            << QByteArray("gzip\0/tmp/x\0\0", 13) << true << "gzip" << false;
        QTest::newRow("items to expand")
            << QByteArray("--expand\0/tmp/x\0/tmp/y.bin\0\0", 28) << true << "" << true;
        QTest::newRow("the mark of expansion without items")
            << QByteArray("--expand\0\0", 10) << false << "" << false;
        QTest::newRow("the mark of expansion and a relative item")
            << QByteArray("--expand\0x\0\0", 12) << false << "" << false;
    }
    void theMessageSaysWhetherToExpand()
    {
        QFETCH(QByteArray, message);
        QFETCH(bool, answered);
        QFETCH(QString, format);
        QFETCH(bool, expand);
        SingleInstance window;
        QList<bool> expands;
        QStringList formats;
        window.accept = [&](const HandOverMessage::Read& r) {
            formats << r.format;
            expands << r.expand;
            return true;
        };
        QVERIFY(window.listen());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto closing = qScopeGuard([fd] { ::close(fd); });
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketFile().constData());
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        QCOMPARE(::send(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL),
                 ssize_t(message.size()));
        // The answer, or the end of the connection, comes within the bound.
        // (The macro tests its condition once more at the end.)
        char answer = 0;
        ssize_t got = -1;
        const auto ended = [&] {
            if (got < 0)
                got = ::recv(fd, &answer, 1, MSG_DONTWAIT);
            return got >= 0 || errno != EAGAIN;
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended(), SingleInstance::kPeerTime + 5000);
        QCOMPARE(got == 1 && answer == SingleInstance::kAcknowledgement, answered);
        QCOMPARE(formats.size(), answered ? 1 : 0);
        if (answered) {
            QCOMPARE(formats.first(), format);
            QCOMPARE(expands.first(), expand);
        }
    }

    // A run that quits when done is a script's own: it hands nothing over,
    // does its work and ends.
    void aRunThatQuitsWhenDoneKeepsItsOwnWindow()
    {
        QTemporaryDir dir;
        const QByteArray here = FileName::encode(dir.path());
        write(here + "/Photos/a.txt", "a");
        SingleInstance window;
        int handed = 0;
        takeAndCount(window, handed);
        QVERIFY(window.listen());
        QProcess p;
        const auto end = qScopeGuard([&p] { stop(p); });
        start(p, dir.path(), {"--quit-when-done", "Photos"});
        QVERIFY(ended(p, 120000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(exists(here + "/Photos.zip"));
        QCOMPARE(handed, 0);
    }

    // The socket of an instance that is gone neither holds a start up nor
    // keeps it from listening in its place.
    void aStaleSocketDoesNotStopANewInstance()
    {
        QTemporaryDir dir;
        const QByteArray here = FileName::encode(dir.path());
        write(here + "/Photos/a.txt", "a");
        write(here + "/Other/a.txt", "a");
        {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, socketFile().constData());
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
            ::close(fd);
        }
        QVERIFY(exists(socketFile()));
        QProcess first;
        const auto end = qScopeGuard([&first] { stop(first); });
        start(first, dir.path(), {"Photos"});
        QTRY_VERIFY_WITH_TIMEOUT(exists(here + "/Photos.zip"), 60000);
        QProcess second;
        start(second, dir.path(), {"Other"});
        QVERIFY(ended(second));
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(exists(here + "/Other.zip"), 60000);
        QCOMPARE(first.state(), QProcess::Running);
    }

    // The socket belongs to the window that listens on it while that window
    // lives: a second window (started without items) leaves it alone, and
    // closing that one leaves it working. Once the first has ended, by a
    // quit (which removes its socket) or killed (which leaves it behind), a
    // new window takes the place over.
    void theSocketIsItsListenersWhileItLives_data()
    {
        QTest::addColumn<int>("end"); // how the first window ends
        QTest::newRow("the first window quits") << int(SIGTERM);
        QTest::newRow("the first window is killed") << int(SIGKILL);
    }
    void theSocketIsItsListenersWhileItLives()
    {
        QFETCH(int, end);
        QTemporaryDir dir;
        const QByteArray here = FileName::encode(dir.path());
        for (const char* item : {"One", "Two", "Three"})
            write(here + '/' + item + "/a.txt", "a");
        QProcess first;
        QProcess second;
        QProcess third;
        const auto stopAll = qScopeGuard([&] {
            stop(first);
            stop(second);
            stop(third);
        });
        start(first, dir.path(), {});
        QTRY_VERIFY_WITH_TIMEOUT(socketInode() != 0, 30000);
        const ino_t firsts = socketInode();

        start(second, dir.path(), {});
        QTRY_VERIFY_WITH_TIMEOUT(journalOf(second.processId()), 30000);
        // It quits as a window does; by then it has tried to listen.
        stop(second);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(socketInode(), firsts);
        handedOver(dir.path(), "One");
        QCOMPARE(first.state(), QProcess::Running);

        ::kill(pid_t(first.processId()), end);
        QVERIFY(ended(first));
        // A window that quits takes its socket with it; a killed one cannot.
        QCOMPARE(socketInode() != 0, end == SIGKILL);
        start(third, dir.path(), {});
        QTRY_VERIFY_WITH_TIMEOUT(answers(), 30000);
        handedOver(dir.path(), "Two");
        QCOMPARE(third.state(), QProcess::Running);
    }

    // Only a peer of our own user is answered; the other user's items are
    // not taken. The other user is played by a child that changes its user
    // but keeps the right to pass the runtime folder's 0700.
    void aPeerOfAnotherUserIsRefused_data()
    {
        QTest::addColumn<bool>("otherUser");
        QTest::newRow("a peer of our own user is answered") << false;
        QTest::newRow("a peer of another user is refused") << true;
    }
    void aPeerOfAnotherUserIsRefused()
    {
        QFETCH(bool, otherUser);
        if (::getuid() != 0)
            QSKIP("playing another user needs root");
        SingleInstance window;
        int handed = 0;
        takeAndCount(window, handed);
        QVERIFY(window.listen());
        const QByteArray path = socketFile();
        const QByteArray message("\0/tmp/x\0\0", 9);
        // The child's verdict comes back through a pipe: who reaps children
        // in this process is Qt's business.
        int verdict[2];
        QCOMPARE(::pipe2(verdict, O_CLOEXEC | O_NONBLOCK), 0);
        const auto closing = qScopeGuard([&verdict] {
            ::close(verdict[0]);
            ::close(verdict[1]);
        });
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            const auto tell = [&verdict](char v) {
                (void)!::write(verdict[1], &v, 1);
                ::_exit(0);
            };
            // 0: answered, 1: refused, 2: cannot play another user here.
            if (otherUser) {
                if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setgid(65534) != 0 ||
                    ::setuid(65534) != 0)
                    tell(2);
                __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
                __user_cap_data_struct data[2]{};
                data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
                if (::syscall(SYS_capset, &header, data) != 0)
                    tell(2);
            }
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
                tell(2);
            if (::send(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL) !=
                message.size())
                tell(1);
            char answer = 0;
            const bool answered =
                ::recv(fd, &answer, 1, 0) == 1 && answer == SingleInstance::kAcknowledgement;
            tell(answered ? 0 : 1);
        }
        char v = -1;
        // (The macro tests its condition once more at the end.)
        bool read = false;
        QTRY_VERIFY_WITH_TIMEOUT(read || (read = ::read(verdict[0], &v, 1) == 1), 30000);
        if (v == 2)
            QSKIP("this system does not let the test play another user");
        QCOMPARE(int(v), otherUser ? 1 : 0);
        QCOMPARE(handed, otherUser ? 0 : 1);
    }
};

int main(int argc, char** argv)
{
    PrivateHome home;
    if (!home.isValid() || !home.makeRuntime())
        return 1;
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
