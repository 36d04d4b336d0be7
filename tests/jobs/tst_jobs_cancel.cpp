// SPDX-License-Identifier: MIT
// A job cancelled at each of its steps leaves nothing of its own behind, and
// nothing of the user's is removed in its place.

#include "JobCase.h"

class TestJobsCancel : public JobTest
{
    Q_OBJECT
private slots:
    void init() { pickTheTick(); }

    // Cancel stops the tool and leaves nothing of the job behind; the item
    // and everything else in its folder stay as they were.
    void cancelLeavesNothingBehind_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("expanding");
        QTest::addColumn<QString>("when"); // the caption that the press waits for; empty: at once
        QTest::newRow("zip archiving") << "zip" << false << "Archiving";
        QTest::newRow("gzip archiving") << "gzip" << false << "Archiving";
        QTest::newRow("bzip2 archiving, while still preparing") << "bzip" << false << "";
        // Every archive is expanded while it is counted, and is still at work
        // after the count only when it holds much: the first row's zip holds
        // 100,000 empty entries, long to expand and quick to build.
        QTest::newRow("zip expanding") << "zip" << true << "Unarchiving";
        QTest::newRow("zip expanding, while it is counted")
            << "zip" << true << "Preparing to unarchive: ";
        QTest::newRow("bzip2 expanding, before it is counted") << "bzip" << true << "";
        // A bzip2 archive is counted from its expansion's own reading.
        QTest::newRow("bzip2 expanding, while it is counted")
            << "bzip" << true << "Preparing to unarchive: ";
        QTest::newRow("compress expanding, while it is counted")
            << "compress" << true << "Preparing to unarchive: ";
    }

    void cancelLeavesNothingBehind()
    {
        QFETCH(QString, format);
        QFETCH(bool, expanding);
        QFETCH(QString, when);
        QTemporaryDir dir;
        writeTestFile(dir.filePath(QStringLiteral("neighbour.txt")), "stays");
        QString drop = dir.filePath(QStringLiteral("big"));
        if (when == QLatin1String("Unarchiving")) {
            QVERIFY(makeZipOfManyEntries(dir.filePath(QStringLiteral("big.zip"))));
            drop = dir.filePath(QStringLiteral("big.zip"));
        } else {
            for (int i = 0; i < 40; ++i)
                writeTestFile(dir.filePath(QStringLiteral("big/f%1.bin").arg(i)),
                              randomBytes(2 << 20));
            if (expanding) {
                const QString ext = Formats::byName(format)->extension;
                QCOMPARE(QProcess::execute("bsdtar", {"-c", "-a", "-f", dir.filePath("big" + ext),
                                                      "-C", dir.path(), "big"}),
                         0);
                QVERIFY(QFile::rename(drop, dir.filePath(QStringLiteral("original"))));
                drop = dir.filePath("big" + ext);
            }
        }
        const QStringList before = tree(dir.path());
        if (expanding)
            expand(drop);
        else
            compress(drop, format);
        Watch w;
        bool pressed = false;
        w.onProgress = [&](newProgress* p) {
            // Cancel works from the window's opening on.
            QVERIFY(p->cancelButton->isEnabled());
            if (!pressed && p->StaticText1->text().startsWith(when)) {
                pressed = true;
                QTest::mouseClick(p->cancelButton, Qt::LeftButton);
            }
        };
        QVERIFY(w.run());
        QVERIFY(pressed);
        QVERIFY(w.alerts.isEmpty());
        QVERIFY2(w.captions.contains(QStringLiteral("Stopping:")),
                 qPrintable(w.captions.join('|')));
        // The removal runs on after the job is gone: once it has come to its
        // end, nothing of the job is left and nothing more comes or goes.
        QVERIFY(MadeItem::waitForRemovals(std::chrono::seconds(20)));
        QCOMPARE(tree(dir.path()), before);
    }

    // The folder being expanded into was moved away by the user while the
    // job worked, and something of the user's took its name: a cancel then
    // removes nothing of the user's, neither what took the name nor what a
    // link there leads to.
    void cancelLeavesWhatTookTheResultsName_data()
    {
        QTest::addColumn<bool>("link"); // a link to the user's folder, else a folder of theirs
        QTest::newRow("the folder replaced by a link to a folder of the user's") << true;
        QTest::newRow("the folder replaced by the user's own folder of that name") << false;
    }

    void cancelLeavesWhatTookTheResultsName()
    {
        QFETCH(bool, link);
        QTemporaryDir dir;
        const QString mine = dir.filePath(QStringLiteral("mine"));
        writeTestFile(mine + QStringLiteral("/keep.txt"), "mine");
        QVERIFY(makeZipOfManyEntries(dir.filePath(QStringLiteral("big.zip"))));
        const QString result = dir.filePath(QStringLiteral("big"));
        const QStringList minesBefore = tree(mine);
        expand(dir.filePath(QStringLiteral("big.zip")));
        Watch w;
        bool pressed = false;
        QStringList own;
        w.onProgress = [&](newProgress* p) {
            if (pressed || !p->StaticText1->text().startsWith(QStringLiteral("Unarchiving")))
                return;
            pressed = true;
            QVERIFY(QFile::rename(result, dir.filePath(QStringLiteral("moved away"))));
            if (link)
                QVERIFY(QFile::link(mine, result));
            else
                writeTestFile(result + QStringLiteral("/own.txt"), "own");
            own = tree(result);
            QTest::mouseClick(p->cancelButton, Qt::LeftButton);
        };
        QVERIFY(w.run());
        QVERIFY(pressed);
        QVERIFY2(w.captions.contains(QStringLiteral("Stopping:")),
                 qPrintable(w.captions.join('|')));
        // The removal, started as the job ended, has come to its end.
        QVERIFY(MadeItem::waitForRemovals(std::chrono::seconds(10)));
        QCOMPARE(tree(mine), minesBefore);
        if (link)
            QCOMPARE(QFile::symLinkTarget(result), mine);
        else
            QCOMPARE(tree(result), own);
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("big.zip"))));
    }
};

QTEST_MAIN(TestJobsCancel)
#include "tst_jobs_cancel.moc"
