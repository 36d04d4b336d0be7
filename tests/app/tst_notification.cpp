// SPDX-License-Identifier: MIT
// Jobs that ran long tell the desktop when they end, through a notification
// service on a session bus of the test's own (dbus-run-session); the service
// and the file manager here are small recording objects on that bus.
#include "base/FileName.h"
#include "base/FolderItem.h"
#include "common/AsProgram.h"
#include "common/JobsDone.h"
#include "common/PrivateHome.h"
#include "common/Tree.h"
#include "jobs/Compression.h"
#include "jobs/Decompression.h"
#include "jobs/FormatToolbar.h"
#include "jobui/newProgress.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kShowKey = QStringLiteral("show-in-folder");

struct Notice
{
    uint id;
    uint replaces; // the notification this one takes the place of; 0: none
    QString summary;
    QString body;
    QStringList actions;
};

// Whether the process `pid` runs (is there and has not ended).
bool running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}

class FakeNotifications : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<Notice> notices;
    int capabilityQuestions = 0;
    // A service that takes its calls and never answers: none, the Notify
    // calls, or every call.
    enum class Silent { No, OnNotify, Always } silent = Silent::No;
    // A program whose life is noted as each Notify call comes in.
    qint64 watched = 0;
    QList<bool> watchedRan;

public slots:
    QStringList GetCapabilities()
    {
        ++capabilityQuestions;
        if (silent == Silent::Always)
            setDelayedReply(true);
        return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")};
    }
    uint Notify(const QString&, uint replaces, const QString&, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap&, int)
    {
        if (silent != Silent::No)
            setDelayedReply(true);
        // A replacement keeps the id of what it replaces.
        const uint id = replaces ? replaces : uint(notices.size()) + 1;
        notices << Notice{id, replaces, summary, body, actions};
        if (watched)
            watchedRan << running(watched);
        return id;
    }
    QString GetServerInformation(QString& vendor, QString& version, QString& protocolVersion)
    {
        vendor = version = protocolVersion = QStringLiteral("test");
        return QStringLiteral("test");
    }
};

class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList calls; // method name, then the URLs

public slots:
    void ShowItems(const QStringList& uris, const QString&)
    {
        calls << QStringLiteral("ShowItems ") + uris.join(QLatin1Char(' '));
    }
    void ShowFolders(const QStringList& uris, const QString&)
    {
        calls << QStringLiteral("ShowFolders ") + uris.join(QLatin1Char(' '));
    }
};

struct Selection : FormatToolbar
{
    QString selected;
    bool formatItemChosen(const QString& item) const override { return item == selected; }
};

// Names are bytes: the rows include one that is not UTF-8.
// Runs the jobs to their disposal, pressing "Ok" on every alert; the texts
// of the alerts are noted. `onProgress` sees the progress windows.
QStringList runJobs(const std::function<void(newProgress*)>& onProgress = {})
{
    QStringList alerts;
    QDeadlineTimer deadline(120000);
    while (Job::liveJobs() > 0 && !deadline.hasExpired()) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            if (auto* p = qobject_cast<newProgress*>(w); p && onProgress)
                onProgress(p);
            const QString name = w->objectName();
            if (name != "Window1" && name != "Window2" && name != "jobAlert")
                continue;
            if (auto* box = qobject_cast<QMessageBox*>(w))
                alerts << box->text();
            else
                alerts << w->findChild<QLabel*>(QStringLiteral("StaticText1"))->text();
            QTest::mouseClick(w->findChildren<QPushButton*>().first(), Qt::LeftButton);
        }
        QTest::qWait(10);
    }
    return alerts;
}

void compress(const QString& path, const QString& format)
{
    Selection toolbar;
    toolbar.selected = format + QStringLiteral("Toolbar");
    const FolderItem item(path);
    (new Compression)->Compress(item.ShellPath(), item, toolbar.selectedFormat());
}

void expand(const QString& path)
{
    const FolderItem item(path);
    (new Decompression)->Decompress(item.ShellPath(), item);
}

} // namespace

Q_DECLARE_METATYPE(FakeNotifications::Silent)

class TestNotification : public QObject
{
    Q_OBJECT

    QDBusConnection m_bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake desktop"));
    FakeNotifications m_notifications;
    FakeFileManager m_fileManager;

    // The user picks the action of the last notification; the file manager's
    // last call is what it was asked.
    void pickAction()
    {
        const Notice& n = m_notifications.notices.last();
        QDBusMessage invoked =
            QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.Notifications"),
                                       QStringLiteral("ActionInvoked"));
        invoked << n.id << kShowKey;
        m_bus.send(invoked);
        const qsizetype before = m_fileManager.calls.size();
        QTRY_VERIFY_WITH_TIMEOUT(m_fileManager.calls.size() > before, 20000);
    }

    // A job with the time lowered to nothing, so that every job counts as
    // long, then one more: the bus keeps the order of one sender's calls,
    // so once the last one is there, nothing from the first is on its way.
    void finishWithMarker(const QTemporaryDir& dir)
    {
        Job::setNotifyAfterForTesting(std::chrono::milliseconds(0));
        writeTestFile(dir.filePath(QStringLiteral("marker/m.txt")), "m");
        const qsizetype before = m_notifications.notices.size();
        compress(dir.filePath(QStringLiteral("marker")), QStringLiteral("zip"));
        runJobs();
        QTRY_COMPARE_WITH_TIMEOUT(m_notifications.notices.size(), before + 1, 20000);
        QCOMPARE(m_notifications.notices.last().summary,
                 QStringLiteral("\u201Cmarker.zip\u201D was made"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_bus.isConnected());
        QVERIFY(m_bus.registerObject(kPath, &m_notifications, QDBusConnection::ExportAllSlots));
        QVERIFY(m_bus.registerService(kService));
        QVERIFY(m_bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"),
                                     &m_fileManager, QDBusConnection::ExportAllSlots));
        QVERIFY(m_bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    }

    void init() { Job::setNotifyAfterForTesting(std::chrono::milliseconds(0)); }
    void cleanupTestCase() { Job::setNotifyAfterForTesting(Job::kNotifyAfter); }

    // What was made is named; the action shows it in its folder, by a URL
    // that keeps the name's bytes.
    void aFinishedJobTellsWhatItMade_data()
    {
        QTest::addColumn<QByteArray>("item"); // the dropped item's name, as bytes
        QTest::addColumn<QString>("format");  // empty: the item is an archive to expand
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("urlEnd"); // the URL of what was made, after the folder's
        QTest::newRow("a folder archived in zip")
            << QByteArray("Photos") << "zip" << QStringLiteral("\u201CPhotos.zip\u201D was made")
            << "/Photos.zip";
        QTest::newRow("an emoji name archived in gzip")
            << QByteArray("\xF0\x9F\x93\xB7 Trip") << "gzip"
            << QStringLiteral("\u201C\U0001F4F7 Trip.tgz\u201D was made")
            << "/%F0%9F%93%B7%20Trip.tgz";
        QTest::newRow("a name that is not UTF-8 archived in bzip2")
            << QByteArray("caf\xE9") << "bzip"
            << QStringLiteral("\u201Ccaf\uFFFD.tbz2\u201D was made") << "/caf%E9.tbz2";
        QTest::newRow("a zip archive expanded into a folder")
            << QByteArray("old.zip") << "" << QStringLiteral("\u201Cold\u201D was made") << "/old";
    }
    void aFinishedJobTellsWhatItMade()
    {
        QFETCH(QByteArray, item);
        QFETCH(QString, format);
        QFETCH(QString, summary);
        QFETCH(QString, urlEnd);
        QTemporaryDir dir;
        // Qt cannot remove a name that is not UTF-8; rm takes bytes.
        const auto removal = qScopeGuard([&dir] {
            QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), dir.path()});
        });
        // The folder's name is read as markup by the service unless escaped.
        const QString folder = dir.filePath(QStringLiteral("R&D <new>"));
        const QString path = folder + QLatin1Char('/') + FileName::decode(item);
        if (format.isEmpty()) {
            writeTestFile(folder + QStringLiteral("/src/old/a.txt"), "a");
            QCOMPARE(QProcess::execute(
                         QStringLiteral("sh"),
                         {QStringLiteral("-c"),
                          QStringLiteral("cd '%1/src' && zip -qr ../old.zip old").arg(folder)}),
                     0);
            expand(path);
        } else {
            writeTestFile(path + QStringLiteral("/a.txt"), "a");
            compress(path, format);
        }
        const qsizetype before = m_notifications.notices.size();
        QVERIFY(runJobs().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(m_notifications.notices.size(), before + 1, 20000);
        const Notice n = m_notifications.notices.last();
        QCOMPARE(n.summary, summary);
        QCOMPARE(n.body, QStringLiteral("In %1").arg(folder).toHtmlEscaped());
        QCOMPARE(n.actions, QStringList({kShowKey, QStringLiteral("Show in Folder")}));
        const QString folderUrl = QStringLiteral("file://") + dir.path() + "/R%26D%20%3Cnew%3E";
        pickAction();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(m_fileManager.calls.last(), QStringLiteral("ShowItems ") + folderUrl + urlEnd);
        // The capabilities are asked once, however many notifications follow.
        QCOMPARE(m_notifications.capabilityQuestions, 1);
    }

    // A failure says what failed with the alert's complaint; the action
    // shows the item, or the folder it lay in when it is gone.
    void aFailedJobTellsWhy_data()
    {
        QTest::addColumn<QString>("drop");
        QTest::addColumn<bool>("present"); // whether the item is there at all
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("shown"); // what the action asks, after the folder's URL
        QTest::newRow("a damaged zip archive")
            << "broken.zip" << true << QStringLiteral("Could not expand \u201Cbroken.zip\u201D")
            << "ShowItems %1/broken.zip";
        QTest::newRow("an item that is gone")
            << "gone" << false << QStringLiteral("Could not archive \u201Cgone\u201D")
            << "ShowFolders %1";
    }
    void aFailedJobTellsWhy()
    {
        QFETCH(QString, drop);
        QFETCH(bool, present);
        QFETCH(QString, summary);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        const QString path = dir.filePath(drop);
        if (present)
            writeTestFile(path, QByteArray("PK\x03\x04 this is no zip at all", 27));
        if (drop.endsWith(QLatin1String(".zip")))
            expand(path);
        else
            compress(path, QStringLiteral("zip"));
        const qsizetype before = m_notifications.notices.size();
        const QStringList alerts = runJobs();
        QCOMPARE(alerts.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_notifications.notices.size(), before + 1, 20000);
        const Notice n = m_notifications.notices.last();
        QCOMPARE(n.summary, summary);
        // The alert shows the same complaint, with room to break long words.
        const QString alert = QString(alerts.first()).remove(QChar(0x200B));
        const QString head = summary + QStringLiteral(":\n");
        QVERIFY2(alert.startsWith(head), qPrintable(alert));
        QVERIFY(alert.size() > head.size());
        QCOMPARE(n.body, alert.mid(head.size()).toHtmlEscaped());
        pickAction();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(m_fileManager.calls.last(), shown.arg(QStringLiteral("file://") + dir.path()));
    }

    // An expansion that fails part way (an entry of a compression method
    // nothing reads) says it failed, and never that it made anything, even
    // when it has run long only by the time its alert is answered.
    void aFailedExpansionNeverTellsItMadeSomething()
    {
        QTemporaryDir dir;
        QCOMPARE(
            QProcess::execute(
                QStringLiteral("python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import struct, sys, zipfile\n"
                                "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                                "z.writestr('secret/a.txt', 'hidden')\n"
                                "z.writestr('secret/b.txt', 'odd')\n"
                                "z.close()\n"
                                "b = bytearray(open(sys.argv[1], 'rb').read())\n"
                                "second = zipfile.ZipFile(sys.argv[1]).infolist()[1]\n"
                                "struct.pack_into('<H', b, second.header_offset + 8, 97)\n"
                                "struct.pack_into('<H', b, b.rfind(b'PK\\x01\\x02') + 10, 97)\n"
                                "open(sys.argv[1], 'wb').write(b)\n"),
                 dir.filePath(QStringLiteral("secret.zip"))}),
            0);
        Job::setNotifyAfterForTesting(std::chrono::hours(1));
        const qsizetype before = m_notifications.notices.size();
        expand(dir.filePath(QStringLiteral("secret.zip")));
        QStringList alerts;
        QDeadlineTimer deadline(120000);
        while (Job::liveJobs() > 0 && !deadline.hasExpired()) {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible() || box->objectName() != "jobAlert")
                    continue;
                alerts << box->text();
                // Long by now: the end of the job is past the time.
                Job::setNotifyAfterForTesting(std::chrono::milliseconds(0));
                QTest::mouseClick(box->findChildren<QPushButton*>().first(), Qt::LeftButton);
            }
            QTest::qWait(10);
        }
        QCOMPARE(alerts.size(), 1);
        QVERIFY2(
            alerts.first().startsWith(QStringLiteral("Could not expand \u201Csecret.zip\u201D")),
            qPrintable(alerts.first()));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("secret"))));
        finishWithMarker(dir);
        QCOMPARE(m_notifications.notices.size(), before + 1);
    }

    // A job shorter than the time says nothing.
    void aShortJobSaysNothing()
    {
        QTemporaryDir dir;
        writeTestFile(dir.filePath(QStringLiteral("quick/a.txt")), "a");
        Job::setNotifyAfterForTesting(std::chrono::hours(1));
        const qsizetype before = m_notifications.notices.size();
        compress(dir.filePath(QStringLiteral("quick")), QStringLiteral("zip"));
        QVERIFY(runJobs().isEmpty());
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("quick.zip"))));
        finishWithMarker(dir);
        QCOMPARE(m_notifications.notices.size(), before + 1);
    }

    // A run that quits when done tells what its long job made before it
    // ends; a service that never answers holds its end up only briefly (the
    // bus itself would wait 25 s for an answer).
    void aRunThatQuitsWhenDoneTellsBeforeItEnds_data()
    {
        QTest::addColumn<FakeNotifications::Silent>("silent");
        QTest::newRow("a service that answers") << FakeNotifications::Silent::No;
        QTest::newRow("a service that never answers a notification")
            << FakeNotifications::Silent::OnNotify;
        QTest::newRow("a service that never answers at all") << FakeNotifications::Silent::Always;
    }
    void aRunThatQuitsWhenDoneTellsBeforeItEnds()
    {
        QFETCH(FakeNotifications::Silent, silent);
        QTemporaryDir dir;
        writeTestFile(dir.filePath(QStringLiteral("Photos/a.txt")), "a");
        m_notifications.silent = silent;
        m_notifications.watchedRan.clear();
        const auto restore = qScopeGuard([this] {
            m_notifications.silent = FakeNotifications::Silent::No;
            m_notifications.watched = 0;
        });
        const qsizetype before = m_notifications.notices.size();
        QProcess program;
        startAsProgram(program, dir.path(), {QStringLiteral("--quit-when-done"), "Photos"});
        QVERIFY(program.waitForStarted());
        m_notifications.watched = program.processId();
        QSignalSpy ended(&program, &QProcess::finished);
        const QString archive = dir.filePath(QStringLiteral("Photos.zip"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(archive) || !ended.isEmpty(), 120000);
        QElapsedTimer sinceMade;
        sinceMade.start();
        QVERIFY(!ended.isEmpty() || ended.wait(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        if (silent != FakeNotifications::Silent::No)
            QVERIFY2(sinceMade.elapsed() < 20000, qPrintable(QString::number(sinceMade.elapsed())));
        if (silent == FakeNotifications::Silent::Always) {
            QCOMPARE(m_notifications.notices.size(), before);
            return;
        }
        QCOMPARE(m_notifications.notices.size(), before + 1);
        QCOMPARE(m_notifications.notices.last().summary,
                 QStringLiteral("\u201CPhotos.zip\u201D was made"));
        QCOMPARE(m_notifications.watchedRan, QList<bool>{true});
    }

    // A button that is shown works: it is answered by the program that sent
    // it, so it is shown only while that program runs. A batch ends with its
    // job and sends none; a window's run that ends takes it back from what
    // it still shows (the same notification, in its place, without it).
    void theButtonIsShownOnlyWhileItsProgramRuns_data()
    {
        QTest::addColumn<bool>("batch");
        QTest::newRow("a file manager's action, a batch: no button") << true;
        QTest::newRow("a window's run: the button, taken back when it ends") << false;
    }
    void theButtonIsShownOnlyWhileItsProgramRuns()
    {
        QFETCH(bool, batch);
        QTemporaryDir dir;
        writeTestFile(dir.filePath(QStringLiteral("Photos/a.txt")), "a");
        const qsizetype before = m_notifications.notices.size();
        QProcess program;
        const auto end = qScopeGuard([&program] {
            program.kill();
            program.waitForFinished();
        });
        QStringList arguments{QStringLiteral("--format"), QStringLiteral("zip"),
                              QStringLiteral("Photos")};
        if (batch)
            arguments.prepend(QStringLiteral("--quit-when-done"));
        startAsProgram(program, dir.path(), arguments);
        QVERIFY(program.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(m_notifications.notices.size(), before + 1, 120000);
        const Notice made = m_notifications.notices.last();
        QCOMPARE(made.summary, QStringLiteral("\u201CPhotos.zip\u201D was made"));
        QCOMPARE(made.replaces, 0u);
        if (batch) {
            QCOMPARE(made.actions, QStringList());
            QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 60000);
            QCOMPARE(program.exitCode(), 0);
            QCOMPARE(m_notifications.notices.size(), before + 1);
            return;
        }
        QCOMPARE(made.actions, QStringList({kShowKey, QStringLiteral("Show in Folder")}));
        // While the window runs, the button works.
        pickAction();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(m_fileManager.calls.last(),
                 QStringLiteral("ShowItems file://") + dir.path() + QStringLiteral("/Photos.zip"));
        ::kill(pid_t(program.processId()), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 60000);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(m_notifications.notices.size(), before + 2);
        const Notice after = m_notifications.notices.last();
        QCOMPARE(after.replaces, made.id);
        QCOMPARE(after.summary, made.summary);
        QCOMPARE(after.body, made.body);
        QCOMPARE(after.actions, QStringList());
    }

    // A cancelled job says nothing, however long it ran.
    void aCancelledJobSaysNothing()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 24; ++i)
            writeTestFile(dir.filePath(QStringLiteral("big/f%1.bin").arg(i)), workData(3 << 20));
        const qsizetype before = m_notifications.notices.size();
        compress(dir.filePath(QStringLiteral("big")), QStringLiteral("zip"));
        bool pressed = false;
        const QStringList alerts = runJobs([&](newProgress* p) {
            if (!pressed && p->StaticText1->text().startsWith(QLatin1String("Archiving"))) {
                pressed = true;
                QTest::mouseClick(p->cancelButton, Qt::LeftButton);
            }
        });
        QVERIFY(pressed);
        QVERIFY(alerts.isEmpty());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("big.zip"))));
        finishWithMarker(dir);
        QCOMPARE(m_notifications.notices.size(), before + 1);
    }
};

int main(int argc, char** argv)
{
    // Every job of the program counts as long.
    if (const std::optional<int> status = runAsProgram(
            argc, argv, [] { Job::setNotifyAfterForTesting(std::chrono::milliseconds(0)); }))
        return *status;
    // The test brings its own session bus, so that no desktop's service
    // (or a bus that is missing) has a say.
    if (qEnvironmentVariableIsEmpty("TAVREL_TEST_OWN_BUS")) {
        qputenv("TAVREL_TEST_OWN_BUS", "1");
        std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("dbus-run-session", args.data());
        std::fprintf(stderr, "SKIP: dbus-run-session is not installed\n");
        return 77;
    }
    PrivateHome home;
    if (!home.isValid())
        return 1;
    QApplication app(argc, argv);
    Job::setTickForTesting(kTestTick);
    TestNotification test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_notification.moc"
