// SPDX-License-Identifier: MIT
#include "lifecycle/Wake.h"

#include <QTest>

#include <functional>

namespace {
// Waits for `first` and then for `second`, counting each resumption. A wait
// on `first` resumed twice would carry the body past its wait on `second`,
// which only the test pokes, at the end.
QCoro::Task<> body(Wake* first, Wake* second, int* resumed)
{
    co_await first->wait();
    ++*resumed;
    co_await second->wait();
    ++*resumed;
}
} // namespace

class TestWake : public QObject
{
    Q_OBJECT
private slots:
    void resumesOnce_data()
    {
        QTest::addColumn<int>("period");
        QTest::addColumn<int>("pokes");
        QTest::newRow("poked three times in one turn") << -1 << 3;
        QTest::newRow("poked as its period ends") << 0 << 2;
        QTest::newRow("its period ends, nobody pokes") << 20 << 0;
    }

    void resumesOnce()
    {
        QFETCH(int, period);
        QFETCH(int, pokes);
        const Wake::Owned first(new Wake(std::chrono::milliseconds(period)));
        const Wake::Owned second(new Wake);
        int resumed = 0;
        QCoro::Task<> task = body(first.data(), second.data(), &resumed);
        QCOMPARE(resumed, 0);
        for (int i = 0; i < pokes; ++i)
            first->poke();
        QTRY_COMPARE_WITH_TIMEOUT(resumed, 1, 5000);
        // Every event the pokes and the period left behind is delivered.
        QTest::qWait(200);
        QCOMPARE(resumed, 1);
        second->poke();
        QTRY_COMPARE_WITH_TIMEOUT(resumed, 2, 5000);
        QVERIFY(task.isReady());
    }

    void aWakeThatHasComeIsNotAwaited()
    {
        const Wake::Owned wake(new Wake);
        wake->poke();
        QTest::qWait(50);
        int resumed = 0;
        const Wake::Owned never(new Wake);
        QCoro::Task<> task = body(wake.data(), never.data(), &resumed);
        QCOMPARE(resumed, 1);
        never->poke();
        QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), 5000);
    }

    void sleepEndsAtTheSendersFirstSignal()
    {
        QObject sender;
        int resumed = 0;
        const auto sleeper = [](QObject* from, int* count) -> QCoro::Task<> {
            co_await Wake::sleepUnless(std::chrono::seconds(60), from, &QObject::objectNameChanged);
            ++*count;
        };
        QCoro::Task<> task = sleeper(&sender, &resumed);
        sender.setObjectName(QStringLiteral("one"));
        sender.setObjectName(QStringLiteral("two"));
        QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), 5000);
        QTest::qWait(200);
        QCOMPARE(resumed, 1);
    }
};

QTEST_GUILESS_MAIN(TestWake)
#include "tst_wake.moc"
