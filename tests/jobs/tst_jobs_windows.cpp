// SPDX-License-Identifier: MIT
// A job's windows: one progress window per item, an alert per refusal, and
// only a whole press of Cancel or Escape cancels; a progress window deleted
// all the same stops its job.

#include "JobCase.h"

class TestJobsWindows : public JobTest
{
    Q_OBJECT
private slots:
    void init() { pickTheTick(); }

    void threeItemsRunAsThreeJobsWithThreeWindows()
    {
        QTemporaryDir dir;
        for (const char* n : {"one", "two", "three"})
            writeTestFile(dir.filePath(QLatin1String(n) + QStringLiteral("/f")), n);
        for (const char* n : {"one", "two", "three"})
            compress(dir.filePath(QLatin1String(n)), QStringLiteral("gzip"));
        QCOMPARE(Job::liveJobs(), 3);
        const QList<newProgress*> windows = progressWindows();
        QCOMPARE(windows.size(), 3);
        QStringList titles;
        QSet<int> places;
        for (newProgress* p : windows) {
            titles << p->windowTitle();
            places << p->x() * 10000 + p->y();
        }
        titles.sort();
        QCOMPARE(titles, QStringList({"one", "three", "two"}));
        QCOMPARE(places.size(), 3);
        Watch w;
        QVERIFY(w.run());
        for (const char* n : {"one", "two", "three"})
            QVERIFY(QFile::exists(dir.filePath(QLatin1String(n) + QStringLiteral(".tgz"))));
        QVERIFY(progressWindows().isEmpty());
    }

    // Each refusal has its alert: two at once stand as two windows, and an
    // "Ok" ends only the job it belongs to. cancelAll answers the rest.
    void twoRefusalsGetTwoAlerts_data()
    {
        QTest::addColumn<bool>("expanding");
        QTest::addColumn<QString>("alert");
        QTest::newRow("archives that exist") << false << "Window1";
        QTest::newRow("folders that exist") << true << "Window2";
    }

    void twoRefusalsGetTwoAlerts()
    {
        QFETCH(bool, expanding);
        QFETCH(QString, alert);
        QTemporaryDir dir;
        const Recorded fake({}, 0);
        QList<Job*> jobs;
        for (const char* n : {"one", "two"}) {
            const QString name = QLatin1String(n);
            writeTestFile(dir.filePath(name + QStringLiteral("/f")), n);
            if (expanding) {
                QCOMPARE(QProcess::execute("sh", {"-c", "cd " + dir.path() + " && zip -qr " + name +
                                                            ".zip " + name}),
                         0);
                jobs << startJob(dir.filePath(name + QStringLiteral(".zip")), QString());
            } else {
                writeTestFile(dir.filePath(name + QStringLiteral(".zip")), "there");
                jobs << startJob(dir.filePath(name), QStringLiteral("zip"));
            }
        }
        Heard first(jobs[0]);
        Heard second(jobs[1]);
        QTRY_COMPARE(shownAlerts(alert).size(), 2);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        for (QWidget* a : shownAlerts(alert))
            QVERIFY((a->geometry().center() - screen.center()).manhattanLength() <= 1);
        QTest::mouseClick(shownAlerts(alert).first()->findChild<QPushButton*>("PushButton1"),
                          Qt::LeftButton);
        // One of the two ends, refused; the other waits on its own alert.
        QTRY_COMPARE(first.ended.count() + second.ended.count(), 1);
        QCOMPARE(shownAlerts(alert).size(), 1);
        // Once the refused one is disposed of, all it did is done: the other
        // still waits.
        QTRY_COMPARE(Job::liveJobs(), 1);
        QCOMPARE(first.ended.count() + second.ended.count(), 1);
        QCOMPARE(shownAlerts(alert).size(), 1);
        Heard& waiting = first.ended.count() == 0 ? first : second;
        Job::cancelAll();
        QVERIFY(waiting.ended.count() == 1 || waiting.ended.wait(5000));
        QCOMPARE(*first.outcome, Job::Outcome::RefusedExisting);
        QCOMPARE(*second.outcome, Job::Outcome::RefusedExisting);
        QTRY_COMPARE(Job::liveJobs(), 0);
        QVERIFY(shownAlerts(alert).isEmpty());
    }

    // A job cancelled too late to stop its tool may still come to the alert
    // of the tool's failure. A quit (cancelAll) withdraws that question too,
    // as it withdraws any other: the job ends and nothing waits for the
    // user. The password such a tool asks for is not asked at all: the job
    // ends cancelled by itself.
    void aQuitWithdrawsTheQuestionOfAJobCancelledBefore_data()
    {
        QTest::addColumn<QString>("format"); // empty: an expansion of a zip
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("when");     // the caption at which Cancel is pressed
        QTest::addColumn<QString>("question"); // the window that asks
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("asks"); // whether the question comes up
        QTest::newRow("the alert of a failed archiving")
            << "bzip"
            << "ditto-failed.out" << 1 << "Finalizing archive:"
            << "jobAlert" << static_cast<int>(Job::Outcome::Failed) << true;
        QTest::newRow("the alert of a failed expansion")
            << ""
            << "untar-failed.out" << 1 << "Finalizing:"
            << "jobAlert" << static_cast<int>(Job::Outcome::Failed) << true;
        QTest::newRow("the password an expansion would ask for")
            << ""
            << "untar-zip.out" << Commands::kNeedsPassword << "Finalizing:"
            << "passwordAlert" << static_cast<int>(Job::Outcome::Cancelled) << false;
    }

    void aQuitWithdrawsTheQuestionOfAJobCancelledBefore()
    {
        QFETCH(QString, format);
        QFETCH(QString, fixture);
        QFETCH(int, status);
        QFETCH(QString, when);
        QFETCH(QString, question);
        QFETCH(int, outcome);
        QFETCH(bool, asks);
        QTemporaryDir dir;
        const QString drop = makePhotos(dir.path(), format.isEmpty());
        QVERIFY(!drop.isEmpty());
        const QStringList before = tree(dir.path());
        const Recorded fake(recorded(fixture), status);
        Job* job = startJob(drop, format);
        Heard heard(job);
        // "Cancel" once the tool has done its work: too late to stop it.
        bool pressed = false;
        connect(job, &Job::captionChanged, job, [&](const QString& caption) {
            if (pressed || caption != when)
                return;
            pressed = true;
            QTest::mouseClick(JobWindows::of(job)->progressWindow()->cancelButton, Qt::LeftButton);
        });
        if (asks) {
            QTRY_VERIFY_WITH_TIMEOUT(shownAlert(question), 10000);
            QVERIFY2(pressed, qPrintable(heard.captions.join('|')));
            QVERIFY(heard.ended.isEmpty());
            Job::cancelAll();
        }
        // A question left waiting would hold the job: it ends only without.
        QVERIFY(heard.ended.count() == 1 || heard.ended.wait(10000));
        QVERIFY2(pressed, qPrintable(heard.captions.join('|')));
        QCOMPARE(static_cast<int>(*heard.outcome), outcome);
        QVERIFY(!shownAlert(question));
        QTRY_COMPARE(Job::liveJobs(), 0);
        // Nothing of the job is left.
        QVERIFY(MadeItem::waitForRemovals(std::chrono::seconds(10)));
        QCOMPARE(tree(dir.path()), before);
    }

    // The progress window cannot be closed by the user; should it be deleted
    // all the same, the job stops as on "Cancel" (nothing left to show or
    // stop it), cleans up and is disposed of.
    void aJobWhoseProgressWindowIsDeletedStopsAsCancelled_data()
    {
        QTest::addColumn<bool>("expanding");
        QTest::newRow("archiving") << false;
        QTest::newRow("expanding") << true;
    }

    void aJobWhoseProgressWindowIsDeletedStopsAsCancelled()
    {
        QFETCH(bool, expanding);
        QTemporaryDir dir;
        const QString drop = makePhotos(dir.path(), expanding);
        QVERIFY(!drop.isEmpty());
        const QStringList before = tree(dir.path());
        // The tool prints its first lines and then works on until it is
        // stopped.
        const Recorded fake(recorded(expanding ? "untar-zip.out" : "ditto-gzip.out").mid(0, 2), 0,
                            true);
        Job* job = startJob(drop, expanding ? QString() : QStringLiteral("gzip"));
        Heard heard(job);
        QSignalSpy working(job, &Job::captionChanged);
        const QString following =
            expanding ? QStringLiteral("Unarchiving") : QStringLiteral("Archiving");
        while (heard.captions.isEmpty() || !heard.captions.last().startsWith(following))
            QVERIFY2(working.wait(10000), qPrintable(heard.captions.join('|')));
        delete JobWindows::of(job)->progressWindow();
        QVERIFY(heard.ended.wait(10000));
        QCOMPARE(*heard.outcome, Job::Outcome::Cancelled);
        QVERIFY(heard.captions.contains(QStringLiteral("Stopping:")));
        QTRY_COMPARE(Job::liveJobs(), 0);
        QVERIFY(progressWindows().isEmpty());
        // The expansion's folder is removed in its own session, after the job.
        QTRY_COMPARE_WITH_TIMEOUT(tree(dir.path()), before, 10000);
    }

    // No key that was pressed elsewhere, or is held down as a progress
    // window opens, cancels the job; a key pressed and released on "Cancel"
    // still does. (That the window does not take the keyboard on opening is
    // told to the window manager: tst_xopacity reads it from the X server.)
    void onlyAWholeKeyPressOnCancelCancels()
    {
        newProgress p;
        p.enableCancel();
        p.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p));
        p.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &p);
        p.cancelButton->setFocus();
        const auto send = [&p](QEvent::Type type, Qt::Key key, bool repeat) {
            QKeyEvent e(type, key, Qt::NoModifier, QString(), repeat);
            QApplication::sendEvent(p.cancelButton, &e);
        };
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
            send(QEvent::KeyRelease, key, false); // the press went elsewhere
            send(QEvent::KeyPress, key, true);    // a held key repeating
            send(QEvent::KeyRelease, key, true);
            send(QEvent::KeyRelease, key, false);
            QVERIFY(!p.cancelRequested());
        }
        QTest::keyClick(p.cancelButton, Qt::Key_Space);
        QVERIFY(p.cancelRequested());
    }

    // In a progress window that has the keyboard, Escape is "Cancel", on the
    // button's terms: only an Escape pressed and released there counts.
    // Keys: "press" and "release" of Escape, "repeat" a repeating press and
    // release of a key held down, "away" the keyboard going to another
    // window and coming back.
    void escapeIsCancelOnlyAsAWholePressInTheWindow_data()
    {
        QTest::addColumn<bool>("onCancel"); // the keyboard on "Cancel", else on the window
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<bool>("cancels");
        const QStringList whole{"press", "release"};
        QTest::newRow("Escape pressed and released in the window cancels")
            << false << true << whole << true;
        QTest::newRow("Escape pressed and released on Cancel cancels")
            << true << true << whole << true;
        QTest::newRow("an Escape held a while in the window cancels once let go")
            << false << true << QStringList{"press", "repeat", "repeat", "release"} << true;
        QTest::newRow("an Escape pressed elsewhere and let go here cancels nothing")
            << false << true << QStringList{"release"} << false;
        QTest::newRow("the same on Cancel cancels nothing")
            << true << true << QStringList{"release"} << false;
        QTest::newRow("an Escape held down elsewhere, repeating here, cancels nothing")
            << false << true << QStringList{"repeat", "repeat", "release"} << false;
        QTest::newRow("the same on Cancel cancels nothing either")
            << true << true << QStringList{"repeat", "repeat", "release"} << false;
        QTest::newRow("an Escape whose window lost the keyboard meanwhile cancels nothing")
            << false << true << QStringList{"press", "away", "release"} << false;
        QTest::newRow("Escape before Cancel is enabled cancels nothing")
            << false << false << whole << false;
    }

    void escapeIsCancelOnlyAsAWholePressInTheWindow()
    {
        QFETCH(bool, onCancel);
        QFETCH(bool, enabled);
        QFETCH(QStringList, keys);
        QFETCH(bool, cancels);
        newProgress p;
        if (enabled)
            p.enableCancel();
        QSignalSpy pressed(&p, &newProgress::cancelPressed);
        const auto activate = [](QWidget& window) {
            window.show();
            window.activateWindow();
            QTRY_COMPARE(QApplication::activeWindow(), &window);
        };
        activate(p);
        if (QTest::currentTestFailed())
            return;
        if (onCancel)
            p.cancelButton->setFocus();
        else if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        QWidget* target = onCancel ? static_cast<QWidget*>(p.cancelButton) : &p;
        QCOMPARE(QApplication::focusWidget(), onCancel ? target : nullptr);
        const auto send = [target](QEvent::Type type, bool repeat) {
            QKeyEvent e(type, Qt::Key_Escape, Qt::NoModifier, QString(), repeat);
            QApplication::sendEvent(target, &e);
        };
        QWidget elsewhere;
        for (const QString& key : keys) {
            if (key == QLatin1String("press")) {
                send(QEvent::KeyPress, false);
            } else if (key == QLatin1String("release")) {
                send(QEvent::KeyRelease, false);
            } else if (key == QLatin1String("repeat")) {
                send(QEvent::KeyRelease, true);
                send(QEvent::KeyPress, true);
            } else if (key == QLatin1String("away")) {
                activate(elsewhere);
                activate(p);
                if (onCancel)
                    p.cancelButton->setFocus();
            }
        }
        QCOMPARE(p.cancelRequested(), cancels);
        QCOMPARE(pressed.size(), cancels ? 1 : 0);
        QVERIFY(p.isVisible()); // Escape closes nothing: the job does
    }
};

QTEST_MAIN(TestJobsWindows)
#include "tst_jobs_windows.moc"
