#include "appearance/FadingWindow.h"
#include "appearance/Prefs.h"
#include "appearance/TransWindow.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>

namespace {
bool sameAlpha(float a, float b)
{
    return std::fabs(a - b) < 1e-6f;
}

QByteArray contentsOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}
} // namespace

class TestTransWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;

    QString supportFolder(const QTemporaryDir& dir) const
    {
        return dir.path() + QStringLiteral("/Tavrel");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", (m_home.path() + QStringLiteral("/data")).toLocal8Bit());
    }

    // What the preferences file gives at start: the number read, then what
    // the slider makes of it.
    void readingRules_data()
    {
        QTest::addColumn<bool>("hasUser");
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("slider");
        QTest::newRow("no file gives the default 100") << true << QByteArray() << 100 << 100;
        QTest::newRow("the line 75 gives 75") << true << QByteArray("75\n") << 75 << 75;
        QTest::newRow("the lines 60 and 80 give the last, 80")
            << true << QByteArray("60\n80\n") << 80 << 80;
        QTest::newRow("75.9 is truncated to 75") << true << QByteArray("75.9\n") << 75 << 75;
        QTest::newRow("20 is brought up to 50") << true << QByteArray("20\n") << 20 << 50;
        QTest::newRow("text without a number gives 0, brought up to 50")
            << true << QByteArray("opaque\n") << 0 << 50;
        QTest::newRow("text after the number is ignored")
            << true << QByteArray("90 percent\n") << 90 << 90;
        QTest::newRow("a number above the range is brought down to 100")
            << true << QByteArray("250\n") << 250 << 100;
        QTest::newRow("a last line without a line end counts")
            << true << QByteArray("60\n70") << 70 << 70;
        QTest::newRow("lines ended by carriage returns")
            << true << QByteArray("60\r85\r") << 85 << 85;
        QTest::newRow("an empty last line gives 0, brought up to 50")
            << true << QByteArray("80\n\n") << 0 << 50;
        QTest::newRow("an empty file has no lines and gives 0, brought up to 50")
            << true << QByteArray("") << 0 << 50;
        QTest::newRow("no user gives 100 whatever the file holds")
            << false << QByteArray("60\n") << 100 << 100;
    }
    void readingRules()
    {
        QFETCH(bool, hasUser);
        QFETCH(QByteArray, content);
        QFETCH(int, number);
        QFETCH(int, slider);
        QTemporaryDir dir;
        const QString support = supportFolder(dir);
        QVERIFY(QDir().mkpath(support));
        if (!content.isNull())
            writeFile(Prefs::filePath(support), content);
        const QString path = hasUser ? Prefs::filePath(support) : Prefs::filePath(QString());
        QCOMPARE(Prefs::readValue(path), number);

        FadingWindow target;
        TransWindow trans(&target, hasUser ? support : QString());
        trans.Slider1->setValue(Prefs::readValue(path));
        QCOMPARE(trans.Slider1->value(), slider);
    }

    void aFolderStandingForTheFileReadsAsUnreadable()
    {
        QTemporaryDir dir;
        const QString support = supportFolder(dir);
        QVERIFY(QDir().mkpath(Prefs::filePath(support)));
        QCOMPARE(Prefs::valueText(Prefs::filePath(support)), QStringLiteral("100"));
    }

    void builtHiddenWithItsControls()
    {
        FadingWindow target;
        TransWindow trans(&target, QString());
        QVERIFY(!trans.isVisible());
        QCOMPARE(trans.windowTitle(), QStringLiteral("Untitled"));
        QCOMPARE(trans.size(), QSize(234, 112));
        QCOMPARE(trans.StaticText3->text(), QStringLiteral("Transparency"));
        QCOMPARE(trans.StaticText1->text(), QStringLiteral("Max"));
        QCOMPARE(trans.StaticText2->text(), QStringLiteral("Min"));
        QCOMPARE(trans.PushButton1->text(), QStringLiteral("Done"));
        QCOMPARE(trans.Slider1->geometry(), QRect(15, 46, 205, 20));
        QCOMPARE(trans.PushButton1->geometry(), QRect(89, 78, 57, 20));
        QCOMPARE(trans.Slider1->minimum(), 50);
        QCOMPARE(trans.Slider1->maximum(), 100);
        QCOMPARE(trans.Slider1->value(), 100);
        QCOMPARE(trans.Slider1->singleStep(), 1);
        QCOMPARE(trans.Slider1->pageStep(), 20);
        QVERIFY(trans.StaticText1->geometry().center().x() < trans.StaticText2->geometry().x());
    }

    void everyValueChangeSetsTheOpacityAtOnce()
    {
        FadingWindow target;
        target.show();
        target.setTransparency(1.0f);
        TransWindow trans(&target, QString());
        trans.show();
        trans.Slider1->setValue(63);
        QVERIFY(sameAlpha(target.Transparency(), 0.63f));
        // While the thumb is held, each position applies before the release.
        trans.Slider1->setSliderDown(true);
        trans.Slider1->setSliderPosition(71);
        QVERIFY(sameAlpha(target.Transparency(), 0.71f));
        trans.Slider1->setSliderPosition(50);
        QVERIFY(sameAlpha(target.Transparency(), 0.5f));
        trans.Slider1->setSliderDown(false);
        // The keyboard moves it by one.
        QTest::keyClick(trans.Slider1, Qt::Key_Right);
        QCOMPARE(trans.Slider1->value(), 51);
        QVERIFY(sameAlpha(target.Transparency(), 0.51f));
    }

    void updateTransAppliesTheSliderValue()
    {
        FadingWindow target;
        target.show();
        TransWindow trans(&target, QString());
        const QSignalBlocker quiet(trans.Slider1);
        trans.Slider1->setValue(77);
        QCOMPARE(target.Transparency(), 0.0f);
        trans.UpdateTrans();
        QVERIFY(sameAlpha(target.Transparency(), 0.77f));
    }

    void doneStoresTheValueAndTheNextStartReadsIt_data()
    {
        QTest::addColumn<QByteArray>("before"); // null: no file; "-": no support folder
        QTest::newRow("no file stored yet") << QByteArray();
        QTest::newRow("a leftover file is replaced") << QByteArray("90\n");
        QTest::newRow("a missing support folder is made") << QByteArray("-");
    }
    void doneStoresTheValueAndTheNextStartReadsIt()
    {
        QFETCH(QByteArray, before);
        QTemporaryDir dir;
        const QString support = supportFolder(dir);
        if (before != "-")
            QVERIFY(QDir().mkpath(support));
        if (!before.isNull() && before != "-")
            writeFile(Prefs::filePath(support), before);

        FadingWindow target;
        target.show();
        TransWindow trans(&target, support);
        trans.show();
        trans.Slider1->setValue(50);
        QSignalSpy done(&trans, &TransWindow::done);
        QTest::mouseClick(trans.PushButton1, Qt::LeftButton);
        QCOMPARE(done.size(), 1);
        QVERIFY(!trans.isVisible());
        QCOMPARE(contentsOf(Prefs::filePath(support)), QByteArray("50\n"));
        // Nothing but the file is left behind in the folder.
        QCOMPARE(QDir(support).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("Prefs")});

        // The next run: a new window set from the file ends at 0.5.
        FadingWindow nextTarget;
        nextTarget.show();
        nextTarget.setTransparency(0.6f);
        TransWindow next(&nextTarget, support);
        next.Slider1->setValue(Prefs::readValue(Prefs::filePath(support)));
        QCOMPARE(next.Slider1->value(), 50);
        nextTarget.setTransparency(0.6f);
        next.UpdateTrans();
        QVERIFY(sameAlpha(nextTarget.Transparency(), 0.5f));
    }

    void doneWithoutAnAccountStoresNothingAndStillFinishes()
    {
        FadingWindow target;
        TransWindow trans(&target, QString());
        trans.show();
        QSignalSpy done(&trans, &TransWindow::done);
        trans.PushButton1_Action();
        QCOMPARE(done.size(), 1);
        QVERIFY(!trans.isVisible());
        QVERIFY(!QDir(m_home.path() + QStringLiteral("/data/Tavrel")).exists());
    }

    // Quitting first closes every window and gives up if one refuses: the
    // open transparency window must not keep the run from ending.
    void theRunEndsWhileTheWindowIsUp()
    {
        FadingWindow target;
        TransWindow trans(&target, QString());
        trans.show();
        trans.Slider1->setValue(64);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QTimer giveUp;
        giveUp.setSingleShot(true);
        connect(&giveUp, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
        giveUp.start(20000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!trans.isVisible());
        QCOMPARE(trans.Slider1->value(), 64);
    }
};

QTEST_MAIN(TestTransWindow)
#include "tst_transwindow.moc"
