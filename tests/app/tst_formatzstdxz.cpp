// SPDX-License-Identifier: MIT
// --format zstd and --format xz through the real program (this binary
// started as the program): one job per item makes ITEM.tar.zst or
// ITEM.tar.xz beside it, read back by the reference tools; an archive of
// that name already there is refused with the alert of the other formats
// and left as it was. Neither format is on the toolbar, so a start's own
// window and a running window handed the items both take it for those
// items alone.
#include "app/CommandLine.h"
#include "app/SingleInstance.h"
#include "common/AsProgram.h"
#include "common/PrivateHome.h"
#include "common/ToolRun.h"
#include "common/Tree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QStringList alertsIn(const QString& note)
{
    QFile file(note);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void startProgram(QProcess& p, const QString& dir, const QString& alerts,
                  const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TAVREL_TEST_ALERTS"), alerts);
    p.setProcessEnvironment(environment);
    startAsProgram(p, dir, arguments);
}

// The archive is a whole stream of its format and holds the item's tree.
void checkArchive(const QString& archive, const QString& tester, const QString& item)
{
    const ToolResult t = runTool(tester, {QStringLiteral("-t"), archive});
    QVERIFY2(t.finished && t.exitCode == 0, t.err.constData());
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const ToolResult x =
        runTool(QStringLiteral("bsdtar"), {QStringLiteral("-x"), QStringLiteral("-f"), archive,
                                           QStringLiteral("-C"), out.path()});
    QVERIFY2(x.finished && x.exitCode == 0, x.err.constData());
    const QString name = QFileInfo(item).fileName();
    QCOMPARE(tree(out.filePath(name)), tree(item));
}

// Whether a window listens at the hand-over socket.
bool listening()
{
    const QByteArray path = FileName::encode(SingleInstance::socketPath());
    sockaddr_un address{};
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected =
        fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return connected;
}

} // namespace

class TestFormatZstdXz : public QObject
{
    Q_OBJECT
private slots:
    void aBatchMakesTheArchive_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("item");
        QTest::newRow("zstd makes ITEM.tar.zst") << "zstd"
                                                 << ".tar.zst" << QStringLiteral("Photos");
        QTest::newRow("xz makes ITEM.tar.xz") << "xz"
                                              << ".tar.xz" << QStringLiteral("Photos");
        QTest::newRow("ZSTD in capitals is zstd") << "ZSTD"
                                                  << ".tar.zst" << QStringLiteral("Photos");
        QTest::newRow("zstd with a name a shell would run")
            << "zstd"
            << ".tar.zst" << QStringLiteral("$(touch pwned) it's");
        QTest::newRow("xz with a name a shell would run")
            << "xz"
            << ".tar.xz" << QStringLiteral("a;touch pwned `x`");
    }
    void aBatchMakesTheArchive()
    {
        QFETCH(QString, format);
        QFETCH(QString, extension);
        QFETCH(QString, item);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeTestFile(dir.filePath(item + QStringLiteral("/a.txt")), workData(300 * 1024));
        writeTestFile(dir.filePath(item + QStringLiteral("/sub/b.txt")), "b\n");
        const QStringList before = tree(dir.path());
        const QString alerts = dir.filePath(QStringLiteral("alerts"));

        QProcess p;
        startProgram(p, dir.path(), alerts, {"--quit-when-done", "--format", format, item});
        QVERIFY(p.waitForFinished(180000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), CommandLine::kMade);
        QCOMPARE(alertsIn(alerts), QStringList());
        const QString archive = dir.filePath(item + extension);
        const QString tester =
            extension == QLatin1String(".tar.zst") ? QStringLiteral("zstd") : QStringLiteral("xz");
        checkArchive(archive, tester, dir.filePath(item));
        // The archive alone was made; no name was run.
        QStringList after = tree(dir.path());
        after.removeAll(QFileInfo(archive).fileName() + QStringLiteral(": ") +
                        QString::number(qHash(contentOf(archive))));
        QCOMPARE(after, before);
        QVERIFY(!QFile::exists(QStringLiteral("/pwned")));
    }

    // An archive of the name already there, of either format, is the
    // other formats' refusal: Window1, status 4, and nothing touched.
    void anExistingArchiveIsRefused_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("extension");
        QTest::newRow("an existing .tar.zst") << "zstd"
                                              << ".tar.zst";
        QTest::newRow("an existing .tar.xz") << "xz"
                                             << ".tar.xz";
    }
    void anExistingArchiveIsRefused()
    {
        QFETCH(QString, format);
        QFETCH(QString, extension);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeTestFile(dir.filePath(QStringLiteral("Taken/a.txt")), "a");
        writeTestFile(dir.filePath(QStringLiteral("Taken") + extension), "not ours");
        const QStringList before = tree(dir.path());
        const QString alerts = dir.filePath(QStringLiteral(".alerts"));

        QProcess p;
        startProgram(p, dir.path(), alerts, {"--quit-when-done", "--format", format, "Taken"});
        QVERIFY(p.waitForFinished(180000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), CommandLine::kExists);
        QCOMPARE(alertsIn(alerts), QStringList{QStringLiteral(
                                       "Window1: Compressed file or folder already exists !!")});
        QFile::remove(alerts);
        QCOMPARE(tree(dir.path()), before);
    }

    // With a window: the start's own window, and a running window that a
    // second start hands the items to. The toolbar has no item for the
    // format; the items are made in it all the same.
    void aWindowTakesTheFormatForTheItems_data()
    {
        QTest::addColumn<bool>("handedOver");
        QTest::newRow("a start's own window makes ITEM.tar.xz") << false;
        QTest::newRow("a running window handed the items makes ITEM.tar.xz") << true;
    }
    void aWindowTakesTheFormatForTheItems()
    {
        QFETCH(bool, handedOver);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeTestFile(dir.filePath(QStringLiteral("Photos/a.txt")), workData(64 * 1024));
        const QString alerts = dir.filePath(QStringLiteral(".alerts"));
        const QStringList arguments{"--format", "xz", "Photos"};

        QProcess window;
        const auto end = qScopeGuard([&window] {
            window.kill();
            window.waitForFinished();
        });
        startProgram(window, dir.path(), alerts, handedOver ? QStringList{} : arguments);
        QVERIFY(window.waitForStarted());
        if (handedOver) {
            // Once the window listens, a second start hands it the items
            // and ends.
            QTRY_VERIFY_WITH_TIMEOUT(listening(), 60000);
            QProcess second;
            startProgram(second, dir.path(), alerts, arguments);
            QVERIFY(second.waitForFinished(60000));
            QCOMPARE(second.exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.exitCode(), 0);
        }
        const QString archive = dir.filePath(QStringLiteral("Photos.tar.xz"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(archive), 120000);
        // The program runs on; its job is over once the archive is there,
        // which ditto puts in place only when it is whole.
        QVERIFY(window.state() == QProcess::Running);
        checkArchive(archive, QStringLiteral("xz"), dir.filePath(QStringLiteral("Photos")));
        QCOMPARE(alertsIn(alerts), QStringList());
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("Photos.zip"))));
        ::kill(static_cast<pid_t>(window.processId()), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(window.state() == QProcess::NotRunning, 60000);
    }
};

int main(int argc, char** argv)
{
    if (const std::optional<int> status = runAsProgram(argc, argv, [] { pressOkOnEveryAlert(); }))
        return *status;
    PrivateHome home;
    if (!home.isValid())
        return 1;
    QCoreApplication app(argc, argv);
    TestFormatZstdXz test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_formatzstdxz.moc"
