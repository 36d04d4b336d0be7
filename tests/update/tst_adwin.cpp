// SPDX-License-Identifier: MIT
#include "common/ModalRun.h"
#include "common/UrlCatcher.h"
#include "gui/LinkLabel.h"
#include "gui/Picture.h"
#include "help/AboutWin.h"
#include "update/adWin.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

// Checks the announcement window adWin: its look, its controls, its fade and the ways it ends the
// application. Tests that show it use the shared adWin::instance(), while those that only inspect
// controls build a private adWin on the stack. The `_data` slots supply the rows for the slot of
// the same name. Addresses opened during a test land in `urls`, which is registered once for the
// run and emptied before each test and row. After each one the shared window is closed and must be
// gone before the next starts.
class tst_adWin : public QObject
{
    Q_OBJECT
    UrlCatcher urls;

    // Shows `w` the way the main window does, running `whileShown` once it is
    // up.
    template <typename F> static void showAndRun(adWin* w, bool modal, F whileShown)
    {
        // Both ways of showing end in whileShown, but only the non-modal branch waits for exposure
        // here. If that wait fails, QVERIFY returns from this function alone and whileShown does
        // not run.
        QPointer<adWin> guard(w);
        if (!modal) {
            w->Show();
            QVERIFY(QTest::qWaitForWindowExposed(w));
            whileShown();
            return;
        }
        runModal(
            w, [w] { w->ShowModal(); }, whileShown);
    }

private slots:
    // QDesktopServices::openUrl() now calls the `open` slot of `urls` for http addresses, so no
    // browser starts.
    void initTestCase() { QDesktopServices::setUrlHandler("http", &urls, "open"); }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("http"); }
    // One `urls` object serves the whole run, so an address left from an earlier row would break
    // the check that nothing was opened.
    void init() { urls.opened.clear(); }
    void cleanup()
    {
        if (QPointer<adWin> w = adWin::instance()) {
            // The QPointer turns null only when the window is destroyed, so the wait shows that
            // close() deletes the window and does not merely hide it.
            w->close();
            QTRY_VERIFY(w.isNull());
        }
    }

    void theWindowIsAFramelessCentredPicture()
    {
        QPointer<adWin> w = adWin::instance();
        QCOMPARE(adWin::instance(), w.data());
        QVERIFY(w->windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(w->centralWidget()->size(), QSize(401, 323));
        QCOMPARE(w->size(), QSize(401, 323));
        w->Show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
        // manhattanLength() adds the x and y distances, so one pixel of rounding in one direction
        // passes, while one pixel in both gives 2 and fails.
        QVERIFY((w->geometry().center() - centre).manhattanLength() <= 1);
        const QBrush backdrop = w->centralWidget()->palette().brush(QPalette::Window);
        QVERIFY(!backdrop.texture().isNull());
        // Equal cache keys mean that both pixmaps share the same data, so this tells the shared
        // picture from a separately loaded copy.
        QCOMPARE(backdrop.texture().cacheKey(), Picture(QStringLiteral("ad1")).cacheKey());
        // A plain child widget paints its palette's Window brush only with this flag set; without
        // it the right brush could be there and never show.
        QVERIFY(w->centralWidget()->autoFillBackground());
    }

    void controls_data()
    {
        // The name is the Qt object name, by which controls() finds the widget.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("underline");

        QTest::addRow("the Close button sits at the bottom")
            << "PushButton1" << QRect(172, 278, 69, 20) << "Close" << false << false;
        QTest::addRow("the link shows the maker's address in bold, underlined")
            << "url" << QRect(128, 257, 146, 16) << "www.maker.test.example" << true << true;
    }

    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(bool, bold);
        QFETCH(bool, underline);
        adWin w;
        auto* control = w.centralWidget()->findChild<QWidget*>(name);
        QVERIFY(control);
        QCOMPARE(control->geometry(), geometry);
        // Reading the text as a property lets one line serve both the button and the link,
        // whatever their classes.
        QCOMPARE(control->property("text").toString(), text);
        // pixelSize() is -1 for a font sized in points, so this also requires a size set in
        // pixels.
        QCOMPARE(control->font().pixelSize(), 12);
        QCOMPARE(control->font().bold(), bold);
        QCOMPARE(control->font().underline(), underline);
    }

    void theLinkIsACentredLinkLabelWithTheSharedHelpTag()
    {
        adWin w;
        QCOMPARE(w.url->alignment(), Qt::AlignCenter);
        QCOMPARE(w.url->textColor(), QColor(24, 34, 205));
        QCOMPARE(w.url->toolTip(), aboutBox_url_BalloonHelp);
        QVERIFY(w.PushButton1->isDefault());
    }

    void barsAndLines_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QColor>("colour");

        // The bars reach past the 401 by 323 window, whose edge clips them: this one ends at x =
        // 412 and y = 327.
        QTest::addRow("the lower bar runs along the bottom")
            << "Canvas4" << QRect(0, 307, 412, 20) << "LowerBar1" << QColor();
        QTest::addRow("the upper bar reaches past the top corners")
            << "Canvas5" << QRect(-13, -3, 439, 21) << "UpperBar" << QColor();
        // A QRect holds a width, not an end point: the last pixel is at -3 + 413 - 1 = 409, and
        // for Line2 at -3 + 423 - 1 = 419.
        QTest::addRow("a grey line runs from (-3, 17) to (409, 17)")
            << "Line1" << QRect(-3, 17, 413, 1) << QString() << QColor(144, 144, 144);
        QTest::addRow("a grey line runs from (-3, 306) to (419, 306)")
            << "Line2" << QRect(-3, 306, 423, 1) << QString() << QColor(140, 140, 140);
    }

    void barsAndLines()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, picture);
        QFETCH(QColor, colour);
        adWin w;
        auto* control = w.centralWidget()->findChild<QWidget*>(name);
        QVERIFY(control);
        QCOMPARE(control->geometry(), geometry);
        // Rows without a picture name are the lines, which are one-pixel-high widgets filled with
        // their palette colour.
        if (!picture.isEmpty()) {
            const QPixmap shown = qobject_cast<QLabel*>(control)->pixmap();
            QVERIFY(!shown.isNull());
            // Loaded once and shared, not loaded again for this window.
            QCOMPARE(shown.cacheKey(), Picture(picture).cacheKey());
        } else {
            QVERIFY(control->autoFillBackground());
            QCOMPARE(control->palette().color(QPalette::Window), colour);
        }
    }

    void itFadesInToOpaqueThenSettlesAt085()
    {
        QPointer<adWin> w = adWin::instance();
        QList<qreal> seen;
        w->Show();
        // The native window exists only once the widget has been shown, so the opacity can be
        // watched only from here on.
        QVERIFY(w->windowHandle());
        connect(w->windowHandle(), &QWindow::opacityChanged, this,
                [&seen](qreal o) { seen.append(o); });
        QTRY_VERIFY_WITH_TIMEOUT(!w->Timer1->isActive(), 10000);
        QCOMPARE(w->Transparency(), 0.85f);
        QVERIFY2(seen.size() >= 2, qPrintable(QString::number(seen.size())));
        // The value has passed through a float: qreal(0.85f) differs from 0.85 by about 2e-8,
        // which is too much for QCOMPARE on doubles.
        QCOMPARE(seen.last(), qreal(0.85f));
        // Full opacity comes directly before the final value, so the window drops from 1.0 to 0.85
        // in one step.
        QCOMPARE(seen.at(seen.size() - 2), 1.0);
        // It stays there: neither the fade nor the timer touches it again.
        QSignalSpy later(w->windowHandle(), &QWindow::opacityChanged);
        QVERIFY(!later.wait(700));
        QCOMPARE(w->Transparency(), 0.85f);
    }

    void endingTheAnnouncement_data()
    {
        QTest::addColumn<bool>("modal");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("quits");
        QTest::addColumn<bool>("opens");

        // Two ways of showing times four actions give eight rows.
        for (bool modal : {false, true}) {
            const char* how = modal ? "shown modally" : "shown non-modally";
            QTest::addRow("clicking Close quits, %s", how) << modal << "click" << true << false;
            QTest::addRow("Return presses Close, %s", how) << modal << "return" << true << false;
            QTest::addRow("a click on the link opens the address and quits, %s", how)
                << modal << "link" << true << true;
            QTest::addRow("dragging off the link and releasing outside does nothing, %s", how)
                << modal << "link-outside" << false << false;
        }
    }

    void endingTheAnnouncement()
    {
        QFETCH(bool, modal);
        QFETCH(QString, action);
        QFETCH(bool, quits);
        QFETCH(bool, opens);

        // Runs in the application's own event loop, so that quitting really
        // ends it: exec() returns 0 after a quit, 7 when the test ends it.
        QObject rowScope;
        // Another window stays open, so no automatic quit on the last window
        // closing can stand in for the window's own quit.
        QWidget bystander;
        bystander.show();
        QPointer<adWin> w = adWin::instance();
        QPointer<LinkLabel> link = w->url;
        // Ends a loop that nothing else ended. Code 9 is neither 0 nor 7, so the row fails instead
        // of hanging. With rowScope as context, a timer still pending dies with the row and cannot
        // end a later row's loop.
        QTimer::singleShot(30000, &rowScope, [] { QCoreApplication::exit(9); });
        // Starts the work only once exec() is running, since a quit requested before that would
        // have no effect.
        QTimer::singleShot(0, &rowScope, [&] {
            showAndRun(w, modal, [&] {
                if (action == QLatin1String("click")) {
                    QTest::mouseClick(w->PushButton1, Qt::LeftButton);
                } else if (action == QLatin1String("return")) {
                    QTest::keyClick(w, Qt::Key_Return);
                } else if (action == QLatin1String("link")) {
                    QTest::mousePress(w->url, Qt::LeftButton, {}, QPoint(70, 8));
                    QTest::mouseRelease(w->url, Qt::LeftButton, {}, QPoint(70, 8));
                } else {
                    // The label is 146 by 16, so (70, 8) is near its middle and (0, 8) is on its
                    // left edge. The release must count as off the link although it is still
                    // inside the widget.
                    QTest::mousePress(w->url, Qt::LeftButton, {}, QPoint(70, 8));
                    QTest::mouseMove(w->url, QPoint(0, 8));
                    QTest::mouseRelease(w->url, Qt::LeftButton, {}, QPoint(0, 8));
                }
                if (!quits) {
                    // Give a wrong quit time to happen before ending the loop.
                    QTimer::singleShot(300, &rowScope, [] { QCoreApplication::exit(7); });
                }
            });
        });
        const int code = QCoreApplication::exec();

        QCOMPARE(code, quits ? 0 : 7);
        if (opens)
            QCOMPARE(urls.opened, QList<QUrl>{QUrl("http://www.maker.test.example")});
        else
            QVERIFY(urls.opened.isEmpty());
        if (quits) {
            QTRY_VERIFY(w.isNull());
        } else {
            // A cancelled click must leave the window open and the link back in its released
            // colour; cleanup() closes the window afterwards.
            QVERIFY(w && w->isVisible());
            QCOMPARE(link->textColor(), LinkLabel::releasedColor);
        }
    }
};

QTEST_MAIN(tst_adWin)
#include "tst_adwin.moc"
