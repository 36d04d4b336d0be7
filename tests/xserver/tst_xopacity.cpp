// SPDX-License-Identifier: MIT
// What the X server holds as a window's opacity: the _NET_WM_WINDOW_OPACITY
// property, read over a connection of the test's own. Qt's connection is
// never used for reading, and the server is polled without letting Qt handle
// any event meanwhile, so a value counts only if the program itself sent it
// out, as it must when nothing else happens on the screen.

#include "app/App.h"
#include "app/tavrelWindow.h"
#include "appearance/FadingWindow.h"
#include "appearance/FadingWindowTimer.h"
#include "common/PrivateHome.h"
#include "jobui/newProgress.h"
#include "update/adWin.h"
#include "xserver/XServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

namespace {
PrivateHome* g_home = nullptr;

QString prefsFile()
{
    return g_home->path() + QStringLiteral("/data/Tavrel/Prefs");
}

void storePrefs(const QByteArray& content)
{
    QFile::remove(prefsFile());
    if (content.isNull())
        return;
    QVERIFY(QDir().mkpath(QFileInfo(prefsFile()).path()));
    QFile f(prefsFile());
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(content), content.size());
}

// Reads the server after every step of a window's fade-in (the reader is
// connected after the step itself).
struct ServerFadeRecorder
{
    QStringList steps;
    ServerFadeRecorder(FadingWindow& window, const XServer& x)
    {
        FadingWindowTimer* timer = window.FadeTimer();
        QObject::connect(timer, &QTimer::timeout, timer, [this, &window, &x] {
            const QString local = QString::number(double(window.Transparency()), 'f', 3);
            steps << x.awaitOpacity(window.winId(), local);
        });
    }
};

const QStringList kFadeFromZero{"0.250", "0.500", "0.750", "1.000", "1.000"};
} // namespace

class TestXOpacity : public QObject
{
    Q_OBJECT
    std::unique_ptr<XServer> m_x;

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        m_x = std::make_unique<XServer>();
        QVERIFY(m_x->isValid());
    }

    void cleanup() { storePrefs(QByteArray()); }

    // The main window shows at 0.6 and its start-up timer applies the
    // stored setting at both its firings; each must reach the server.
    void mainWindowSettlesAtTheStoredOpacity_data()
    {
        QTest::addColumn<QByteArray>("prefs"); // null: no file
        QTest::addColumn<QString>("expected");
        QTest::newRow("without a stored setting the window ends opaque")
            << QByteArray() << QStringLiteral("1.000");
        QTest::newRow("a stored 75 ends at 0.75") << QByteArray("75\n") << QStringLiteral("0.750");
        QTest::newRow("a stored 50 ends at 0.5") << QByteArray("50\n") << QStringLiteral("0.500");
        QTest::newRow("a stored number beyond int ends opaque")
            << QByteArray("3000000000\n") << QStringLiteral("1.000");
    }
    void mainWindowSettlesAtTheStoredOpacity()
    {
        QFETCH(QByteArray, prefs);
        QFETCH(QString, expected);
        storePrefs(prefs);
        tavrelWindow w;
        QVERIFY(w.isVisible());
        QStringList atFirings;
        connect(w.Timer1, &QTimer::timeout, &w,
                [&] { atFirings << m_x->awaitOpacity(w.winId(), expected); });
        QTRY_VERIFY_WITH_TIMEOUT(!w.Timer1->isActive(), 10000);
        QCOMPARE(atFirings, QStringList({expected, expected}));
    }

    // The announcement fades in to opaque, step by step on the server, and
    // then settles at 0.85, whether shown on its own or modally while the
    // program quits.
    void announcementFadesInAndSettlesAt085_data()
    {
        QTest::addColumn<bool>("fromQuit");
        QTest::newRow("shown with its fading show") << false;
        QTest::newRow("shown modally by the quit item") << true;
    }
    void announcementFadesInAndSettlesAt085()
    {
        QFETCH(bool, fromQuit);
        // The main window comes first: the announcement's own timer runs
        // from its creation, and should find the fade-in over.
        std::unique_ptr<tavrelWindow> main;
        if (fromQuit)
            main = std::make_unique<tavrelWindow>();
        QPointer<adWin> ad = adWin::instance();
        ServerFadeRecorder fade(*ad, *m_x);
        QString settled;
        connect(ad->Timer1, &QTimer::timeout, ad,
                [&] { settled = m_x->awaitOpacity(ad->winId(), QStringLiteral("0.850")); });
        const auto settledDown = [&] {
            return ad && !ad->FadeTimer()->isActive() && !ad->Timer1->isActive();
        };
        if (fromQuit) {
            // Ends the modal show the quit item leaves up once all is done,
            // or, should that never come, after a generous grace.
            QTimer watcher;
            const QDeadlineTimer grace(30000);
            connect(&watcher, &QTimer::timeout, ad, [&] {
                if (settledDown() || grace.hasExpired())
                    ad->close();
            });
            watcher.start(20);
            QVERIFY(!main->FileQuit());
            QVERIFY(!main->isVisible());
            QTRY_VERIFY_WITH_TIMEOUT(!ad || !ad->isVisible(), 40000);
        } else {
            ad->Show();
            QTRY_VERIFY_WITH_TIMEOUT(settledDown(), 10000);
        }
        QCOMPARE(fade.steps, kFadeFromZero);
        QCOMPARE(settled, QStringLiteral("0.850"));
        if (ad) {
            ad->close();
            QTRY_VERIFY(ad.isNull());
        }
    }

    // A value written before the window has a native window is there on the
    // server once the window is shown.
    void aValueSetBeforeTheWindowExistsReachesTheServer_data()
    {
        QTest::addColumn<float>("alpha");
        QTest::addColumn<QString>("expected");
        QTest::newRow("0.3 is there once shown") << 0.3f << QStringLiteral("0.300");
        QTest::newRow("a new window's 0 is there once shown") << 0.0f << QStringLiteral("0.000");
    }
    void aValueSetBeforeTheWindowExistsReachesTheServer()
    {
        QFETCH(float, alpha);
        QFETCH(QString, expected);
        FadingWindow window;
        window.resize(200, 100);
        QVERIFY(!window.windowHandle());
        window.setTransparency(alpha);
        window.show();
        QCOMPARE(m_x->awaitOpacity(window.winId(), expected), expected);
    }

    // A fade-in from a value set before the show, and a value written after
    // the fade: each step and the value stay on the server.
    // A job's progress window, which the program opens by itself, tells the
    // window manager not to give it the keyboard (a user time of 0): the
    // user may be typing elsewhere. A window the user opens says nothing.
    void progressWindowsDoNotTakeTheKeyboard()
    {
        newProgress progress;
        QMainWindow plain;
        for (QWidget* w : {static_cast<QWidget*>(&progress), static_cast<QWidget*>(&plain)}) {
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w));
        }
        QCOMPARE(m_x->cardinal(progress.winId(), "_NET_WM_USER_TIME"), std::optional<quint32>(0));
        QVERIFY(m_x->cardinal(plain.winId(), "_NET_WM_USER_TIME") != std::optional<quint32>(0));
    }

    void aFadeAndALaterValueReachTheServer()
    {
        FadingWindow window;
        window.resize(200, 100);
        window.setTransparency(0.6f);
        ServerFadeRecorder fade(window, *m_x);
        window.Show();
        QTRY_VERIFY_WITH_TIMEOUT(!window.FadeTimer()->isActive(), 10000);
        QCOMPARE(fade.steps, QStringList({"0.850", "1.000", "1.000"}));
        window.setTransparency(0.42f);
        QCOMPARE(m_x->awaitOpacity(window.winId(), QStringLiteral("0.420")),
                 QStringLiteral("0.420"));
    }
};

int main(int argc, char** argv)
{
    PrivateHome home(false);
    if (!home.isValid())
        return 1;
    g_home = &home;
    App app(argc, argv);
    TestXOpacity test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_xopacity.moc"
