// SPDX-License-Identifier: MIT
#include "app/App.h"
#include "app/tavrelWindow.h"
#include "common/JobsDone.h"
#include "common/PrivateHome.h"
#include "common/Tree.h"
#include "jobs/Job.h"

#include <QAction>
#include <QDir>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <pwd.h>
#include <unistd.h>

namespace {
PrivateHome* g_home = nullptr;

// Delivers a drop the way the window system does: enter, then drop.
void drop(QWidget* target, const QList<QUrl>& urls)
{
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent dropped(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &dropped);
    delete mime;
}

} // namespace

class TestDrop : public QObject
{
    Q_OBJECT
private slots:
    void fileTypesInTheirOrder()
    {
        QStringList rows;
        for (const App::FileType& t : App::fileTypes())
            rows << QStringList({t.name, t.creator, t.type, t.extension}).join(QLatin1Char('|'));
        QCOMPARE(rows, QStringList({"application/zip|TVRL |ZIP |.zip", "special/any|????|????|",
                                    "special/folder|MACS|fold|"}));
    }

    void currentUserAndSupportFolder()
    {
        const QString support = g_home->filePath(QStringLiteral("data/Tavrel"));
        {
            tavrelWindow w;
            passwd* pw = ::getpwuid(::getuid());
            QCOMPARE(w.currentUser, QString::fromLocal8Bit(pw->pw_name));
            QCOMPARE(w.supportFolder(), support);
            QVERIFY(w.Location.isEmpty());
            // Made through the window's session, parents and all.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(support).isDir(), 20000);
        }
        writeTestFile(support + QStringLiteral("/keep"), "k");
        const QDateTime before = QFileInfo(support).lastModified();
        {
            tavrelWindow again;
            QTRY_VERIFY_WITH_TIMEOUT(!again.aShell->IsRunning(), 20000);
        }
        QCOMPARE(QDir(support).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList({QStringLiteral("keep")}));
        QCOMPARE(QFileInfo(support).lastModified(), before);
    }

    // Every local item of a drop goes to its job in the drop's order, with
    // its shell path; archives are expanded, everything else compressed.
    void dropDispatchesEachItemInOrder()
    {
        QTemporaryDir dir;
        writeTestFile(dir.filePath(QStringLiteral("src/data/x.txt")), "x");
        QCOMPARE(QProcess::execute("bsdtar", {"-c", "-z", "-f", dir.filePath("data.tgz"), "-C",
                                              dir.filePath("src"), "data"}),
                 0);
        writeTestFile(dir.filePath(QStringLiteral("My Photos/p.jpg")), "jpg");
        writeTestFile(dir.filePath(QStringLiteral("report.tar.gz")), "not expanded");
        tavrelWindow w;
        QSignalSpy compressed(&w, &tavrelWindow::compressionStarted);
        QSignalSpy expanded(&w, &tavrelWindow::decompressionStarted);
        drop(&w, {QUrl::fromLocalFile(dir.filePath("data.tgz")),
                  QUrl(QStringLiteral("https://example.org/not-a-file")),
                  QUrl::fromLocalFile(dir.filePath("My Photos")),
                  QUrl::fromLocalFile(dir.filePath("report.tar.gz"))});
        QTRY_COMPARE(compressed.count(), 2);
        QCOMPARE(expanded.count(), 1);
        QCOMPARE(expanded.at(0).at(0).toString(), FolderItem(dir.filePath("data.tgz")).ShellPath());
        QCOMPARE(compressed.at(0).at(0).toString(),
                 FolderItem(dir.filePath("My Photos")).ShellPath());
        QVERIFY(compressed.at(0).at(0).toString().endsWith(QStringLiteral("/My\\ Photos")));
        QCOMPARE(w.Location, FolderItem(dir.filePath("report.tar.gz")).ShellPath());
        QCOMPARE(w.file, FolderItem(dir.filePath("report.tar.gz")));
        QCOMPARE(Job::liveJobs(), 3);
        QVERIFY(jobsDone());
        QVERIFY(QFile::exists(dir.filePath("data/data/x.txt")));
        QVERIFY(QFile::exists(dir.filePath("My Photos.zip")));
        QVERIFY(QFile::exists(dir.filePath("report.tar.gz.zip")));
    }

    void aDropWithoutItemsStartsNothing()
    {
        tavrelWindow w;
        QSignalSpy compressed(&w, &tavrelWindow::compressionStarted);
        auto* mime = new QMimeData;
        mime->setUrls({QUrl(QStringLiteral("https://example.org/a"))});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &enter);
        QVERIFY(!enter.isAccepted());
        w.DropObject({QUrl(QStringLiteral("https://example.org/a"))});
        QTest::qWait(100);
        QCOMPARE(compressed.count(), 0);
        QVERIFY(w.Location.isEmpty());
        QCOMPARE(Job::liveJobs(), 0);
        delete mime;
    }

    // The format is the one selected at the drop; a later click changes
    // only the next job.
    void theSelectionAtTheDropDecidesTheFormat()
    {
        QTemporaryDir dir;
        writeTestFile(dir.filePath(QStringLiteral("Photos/a.txt")), "a");
        tavrelWindow w;
        QTest::mouseClick(w.Toolbar->widgetForAction(w.bzipToolbar), Qt::LeftButton);
        drop(&w, {QUrl::fromLocalFile(dir.filePath("Photos"))});
        QTRY_COMPARE(Job::liveJobs(), 1);
        QTest::mouseClick(w.Toolbar->widgetForAction(w.gzipToolbar), Qt::LeftButton);
        QVERIFY(jobsDone());
        QVERIFY(QFile::exists(dir.filePath("Photos.tbz2")));
        QVERIFY(!QFile::exists(dir.filePath("Photos.tgz")));
    }

    void commandLineDropsItsItemsAndQuits_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("status");
        QTest::newRow("a folder in the compress format")
            << QStringList({"--format", "compress", "--quit-when-done", "Photos"}) << "Photos.tar.Z"
            << 0;
        QTest::newRow("an archive is expanded")
            << QStringList({"--quit-when-done", "old.zip"}) << "old/old/a.txt" << 0;
        QTest::newRow("an unknown format is refused")
            << QStringList({"--format", "rar", "--quit-when-done", "Photos"}) << "" << 2;
    }
    void commandLineDropsItsItemsAndQuits()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, result);
        QFETCH(int, status);
        QTemporaryDir dir;
        writeTestFile(dir.filePath(QStringLiteral("Photos/a.txt")), "a");
        writeTestFile(dir.filePath(QStringLiteral("src/old/a.txt")), "a");
        QCOMPARE(QProcess::execute(
                     "sh", {"-c", "cd " + dir.filePath("src") + " && zip -qr ../old.zip old"}),
                 0);
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(qEnvironmentVariable("TAVREL_BIN"), arguments);
        QVERIFY(p.waitForFinished(120000));
        QCOMPARE(p.exitCode(), status);
        if (!result.isEmpty())
            QVERIFY(QFile::exists(dir.filePath(result)));
        else {
            QStringList left = QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
            left.sort();
            QCOMPARE(left, QStringList({"Photos", "old.zip", "src"}));
        }
    }
};

int main(int argc, char** argv)
{
    PrivateHome home;
    if (!home.isValid())
        return 1;
    g_home = &home;
    App app(argc, argv);
    Job::setTickForTesting(kTestTick);
    TestDrop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_drop.moc"
