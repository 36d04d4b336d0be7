// SPDX-License-Identifier: MIT
#include "appearance/FadingWindow.h"
#include "appearance/FadingWindowTimer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>

namespace {
// The opacity after each step of the window's fade timer, read right after
// the step ran (the recorder is connected after the step itself).
struct StepRecorder
{
    // Each timeout appends one entry to both lists, so the same index in values and stillFading
    // describes the same step.
    QList<float> values;
    QList<bool> stillFading;
    explicit StepRecorder(FadingWindow& window)
    {
        // The lambda stores the recorder's address, so the recorder must stay where it was built
        // while the timer can fire. Passing the timer as context ends the connection when the
        // timer is destroyed.
        FadingWindowTimer* timer = window.FadeTimer();
        QObject::connect(timer, &QTimer::timeout, timer, [this, &window, timer] {
            values << window.Transparency();
            stillFading << timer->isActive();
        });
    }
};

bool sameAlpha(float a, float b)
{
    // Steps such as 0.6 + 0.25 need not land on the exact float written as 0.85f, hence the
    // tolerance. A NaN on either side makes the comparison false, so it cannot pass as equal.
    return std::fabs(a - b) < 1e-6f;
}
} // namespace

// Qt Test runs initTestCase first and then the other private slots as tests. A slot whose name
// ends in _data fills the table for the slot of the same name, which then runs once per row and
// picks up its cells with QFETCH.
class TestFadingWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", (m_home.path() + QStringLiteral("/data")).toLocal8Bit());
    }

    void writingClampsToTheOpacityRange_data()
    {
        QTest::addColumn<float>("written");
        QTest::addColumn<float>("read");
        QTest::newRow("below zero becomes invisible") << -0.3f << 0.0f;
        QTest::newRow("above one becomes opaque") << 1.5f << 1.0f;
        QTest::newRow("a value inside is kept") << 0.42f << 0.42f;
        QTest::newRow("zero stays zero") << 0.0f << 0.0f;
        QTest::newRow("one stays one") << 1.0f << 1.0f;
        // Comparisons with NaN are false, so a clamp made of plain less-than tests could let it
        // through; this row fixes the result at 0.
        QTest::newRow("not a number becomes invisible") << std::nanf("") << 0.0f;
    }
    void writingClampsToTheOpacityRange()
    {
        QFETCH(float, written);
        QFETCH(float, read);
        FadingWindow window;
        // Without a native window the opacity reads 0, which would make the rows that expect 0
        // pass for the wrong reason.
        window.show();
        QVERIFY(window.windowHandle());
        // 0.5 is not the expected result of any row, so a second write that was ignored would show
        // up.
        window.setTransparency(0.5f);
        window.setTransparency(written);
        QVERIFY2(sameAlpha(window.Transparency(), read),
                 qPrintable(QString::number(window.Transparency())));
    }

    void withoutANativeWindowReadsZeroAndKeepsTheWrite()
    {
        FadingWindow window;
        QVERIFY(!window.windowHandle());
        // The write is held until there is a native window to take it: the read gives 0 now, and
        // 0.6 after show() without a second write.
        window.setTransparency(0.6f);
        QCOMPARE(window.Transparency(), 0.0f);
        window.show();
        QVERIFY(sameAlpha(window.Transparency(), 0.6f));
    }

    void aNewWindowStartsInvisibleWithItsTimerOff()
    {
        FadingWindow window;
        // Qt's own show() leaves the fade timer off; the fade belongs to Show() with a capital S.
        window.show();
        QCOMPARE(window.Transparency(), 0.0f);
        QVERIFY(!window.FadeTimer()->isActive());
        QCOMPARE(window.FadeTimer()->interval(), 25);
        QCOMPARE(window.FadeTimer()->CallerWindow(), &window);
        QCOMPARE(window.FadeVelocity(), 0.25);
    }

    void showFadesInStepByStep_data()
    {
        QTest::addColumn<float>("start");
        QTest::addColumn<double>("velocity");
        QTest::addColumn<QList<float>>("steps");
        // The tick that reaches 1 does not stop the timer. One more tick finds the window opaque
        // and stops it, which is why 1 stands twice at the end.
        QTest::newRow("a new window goes 0.25, 0.5, 0.75, 1 and stops at the fifth tick")
            << 0.0f << 0.25 << QList<float>{0.25f, 0.5f, 0.75f, 1.0f, 1.0f};
        // The second step would reach 0.85 + 0.25 = 1.10 and is held at 1.
        QTest::newRow("a window at 0.6 goes via 0.85 to 1 and stops at the next tick")
            << 0.6f << 0.25 << QList<float>{0.85f, 1.0f, 1.0f};
        QTest::newRow("an opaque window runs one tick and stops")
            << 1.0f << 0.25 << QList<float>{1.0f};
        QTest::newRow("a faster velocity takes bigger steps")
            << 0.0f << 0.5 << QList<float>{0.5f, 1.0f, 1.0f};
    }
    void showFadesInStepByStep()
    {
        QFETCH(float, start);
        QFETCH(double, velocity);
        QFETCH(QList<float>, steps);
        FadingWindow window;
        window.setFadeVelocity(velocity);
        QCOMPARE(window.FadeTimer()->FadeUpVelocity, velocity);
        window.setTransparency(start);
        // The recorder has to be connected before the event loop runs again, or the first step
        // would be missing from its lists.
        StepRecorder recorder(window);
        window.Show();
        QVERIFY(window.isVisible());
        QVERIFY(window.FadeTimer()->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(!window.FadeTimer()->isActive(), 10000);
        QCOMPARE(recorder.values.size(), steps.size());
        for (qsizetype i = 0; i < steps.size(); ++i)
            QVERIFY2(sameAlpha(recorder.values[i], steps[i]),
                     qPrintable(QStringLiteral("step %1: %2").arg(i).arg(recorder.values[i])));
        // With five steps the expected list is true, true, true, true, false: the timer may stop
        // in the last recorded tick and no earlier.
        QList<bool> fading(steps.size(), true);
        fading.last() = false;
        QCOMPARE(recorder.stillFading, fading);
    }

    void aValueWrittenDuringTheFadeIsOvertaken()
    {
        FadingWindow window;
        StepRecorder recorder(window);
        window.Show();
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.values.isEmpty(), 10000);
        // At least one step has run by now and the timer goes on, so the fade still ends at 1
        // rather than resting at 0.3.
        window.setTransparency(0.3f);
        QTRY_VERIFY_WITH_TIMEOUT(!window.FadeTimer()->isActive(), 10000);
        QCOMPARE(window.Transparency(), 1.0f);
    }

    void aValueWrittenAfterTheFadeStays()
    {
        FadingWindow window;
        window.Show();
        QTRY_VERIFY_WITH_TIMEOUT(!window.FadeTimer()->isActive(), 10000);
        window.setTransparency(0.85f);
        QVERIFY(sameAlpha(window.Transparency(), 0.85f));
        QVERIFY(!window.FadeTimer()->isActive());
    }

    void closingStopsTheFadeAtOnce()
    {
        FadingWindow window;
        StepRecorder recorder(window);
        window.Show();
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.values.isEmpty(), 10000);
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
        QVERIFY(!window.FadeTimer()->isActive());
        // Taken after close() so that the event pass below can show whether a timeout still
        // waiting in the queue would run another step.
        const float atClose = window.Transparency();
        const qsizetype steps = recorder.values.size();
        QCoreApplication::processEvents();
        QCOMPARE(recorder.values.size(), steps);
        QCOMPARE(window.Transparency(), atClose);
    }

    void makeVisibleIsOpaqueAtOnce()
    {
        FadingWindow window;
        window.show();
        window.MakeVisible();
        QCOMPARE(window.Transparency(), 1.0f);
        QVERIFY(!window.FadeTimer()->isActive());
    }

    void showModalFadesWhileUpAndEndsWhenHidden()
    {
        FadingWindow window;
        bool wasModal = false;
        // Dismisses the window once it is fully faded in.
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, &window, [&] {
            if (window.isVisible() && window.Transparency() >= 1.0f) {
                // The modality has to be read before hide(), because the window is no longer modal
                // once it is hidden.
                wasModal = window.isModal();
                window.hide();
            }
        });
        // Started ahead of ShowModal, so the window would be dismissed even if that call ran an
        // event loop of its own.
        watcher.start(10);
        window.ShowModal();
        QCOMPARE(window.windowModality(), Qt::ApplicationModal);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 10000);
        QVERIFY(wasModal);
        QVERIFY(!window.isModal());
        QCOMPARE(window.Transparency(), 1.0f);
    }

    void showModalWithinIsModalToItsParent()
    {
        FadingWindow parent;
        parent.show();
        // ShowModalWithin makes parent the owner. If a check below returns early, parent deletes
        // the sheet; otherwise the explicit delete comes first and takes it off the parent's child
        // list.
        auto* sheet = new FadingWindow;
        Qt::WindowModality seen = Qt::NonModal;
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, sheet, [&] {
            if (sheet->isVisible() && sheet->Transparency() >= 1.0f) {
                seen = sheet->windowModality();
                sheet->close();
            }
        });
        watcher.start(10);
        sheet->ShowModalWithin(&parent);
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->isVisible(), 10000);
        QCOMPARE(seen, Qt::WindowModal);
        QCOMPARE(sheet->windowModality(), Qt::NonModal);
        // Closing takes back the modality but keeps the parent, and the sheet is still a top-level
        // window rather than a widget embedded in it.
        QCOMPARE(sheet->parentWidget(), &parent);
        QVERIFY(sheet->isWindow());
        delete sheet;
    }

    void showWithinFadesInAttachedToItsParent()
    {
        FadingWindow parent;
        parent.show();
        auto* sheet = new FadingWindow;
        sheet->ShowWithin(&parent, 0);
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->parentWidget(), &parent);
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->FadeTimer()->isActive(), 10000);
        QCOMPARE(sheet->Transparency(), 1.0f);
        delete sheet;
    }
};

// The class with Q_OBJECT is defined in this source, so the moc output has to be included after
// it.
QTEST_MAIN(TestFadingWindow)
#include "tst_fadingwindow.moc"
