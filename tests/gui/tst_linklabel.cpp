// SPDX-License-Identifier: MIT
#include "common/UrlCatcher.h"
#include "gui/LinkLabel.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

using Points = QList<QPoint>;

// QTest reads the point (0, 0) as "the widget's centre", so a press there is
// made by hand; every other point goes through QTest's own mouse events.
void pressAt(QWidget* w, QPoint p)
{
    if (!p.isNull()) {
        QTest::mousePress(w, Qt::LeftButton, {}, p);
        return;
    }
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(p), w->mapToGlobal(QPointF(p)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

class tst_LinkLabel : public QObject
{
    Q_OBJECT
    UrlCatcher catcher;

private slots:
    void initTestCase()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    }
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    void init() { catcher.opened.clear(); }

    void aNewLabelRestsInItsOwnColour()
    {
        LinkLabel label(QStringLiteral("www.tavrel.example"));
        QCOMPARE(label.textColor(), QColor(24, 34, 205));
        QVERIFY(label.font().underline());
    }

    void clickSequence_data()
    {
        QTest::addColumn<bool>("realMouse");
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<Points>("drags");
        QTest::addColumn<QPoint>("release");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QColor>("afterPress");
        QTest::addColumn<QColor>("afterDrags");
        QTest::addColumn<QColor>("atEnd");
        QTest::addColumn<bool>("opens");

        const QColor resting(24, 34, 205), red(255, 0, 0), blue(0, 0, 255);
        // The label is 146 x 16: inside is 1..145 x 1..15.
        struct Row
        {
            const char* name;
            QPoint press;
            Points drags;
            QPoint release;
            bool taken;
            QColor afterPress, afterDrags, atEnd;
            bool opens;
        };
        const Row rows[] = {
            {"a click in the middle opens the address and ends blue",
             {73, 8},
             {},
             {73, 8},
             true,
             red,
             red,
             blue,
             true},
            {"a click at the first inside point (1, 1) opens",
             {1, 1},
             {},
             {1, 1},
             true,
             red,
             red,
             blue,
             true},
            {"a click at the last inside point (145, 15) opens",
             {145, 15},
             {},
             {145, 15},
             true,
             red,
             red,
             blue,
             true},
            {"a press on the leftmost column is not taken",
             {0, 8},
             {{73, 8}},
             {73, 8},
             false,
             resting,
             resting,
             resting,
             false},
            {"a press on the top row is not taken",
             {73, 0},
             {{73, 8}},
             {73, 8},
             false,
             resting,
             resting,
             resting,
             false},
            {"a press on the top-left corner is not taken",
             {0, 0},
             {},
             {73, 8},
             false,
             resting,
             resting,
             resting,
             false},
            {"a press on the right edge column (x = width) is not taken",
             {146, 8},
             {},
             {73, 8},
             false,
             resting,
             resting,
             resting,
             false},
            {"a press on the bottom edge row (y = height) is not taken",
             {73, 16},
             {},
             {73, 8},
             false,
             resting,
             resting,
             resting,
             false},
            {"dragging out turns it blue and releasing outside opens nothing",
             {73, 8},
             {{200, 8}},
             {200, 8},
             true,
             red,
             blue,
             blue,
             false},
            {"dragging onto the leftmost column counts as outside",
             {73, 8},
             {{0, 8}},
             {0, 8},
             true,
             red,
             blue,
             blue,
             false},
            {"dragging onto the top row counts as outside",
             {73, 8},
             {{73, 0}},
             {73, 0},
             true,
             red,
             blue,
             blue,
             false},
            {"dragging out and back in turns it red again and a release inside opens",
             {73, 8},
             {{73, 40}, {72, 9}},
             {72, 9},
             true,
             red,
             red,
             blue,
             true},
            {"dragging in and out several times follows the pointer",
             {10, 5},
             {{-5, 5}, {10, 5}, {10, -5}},
             {10, -5},
             true,
             red,
             blue,
             blue,
             false},
        };
        for (bool realMouse : {true, false}) {
            for (const Row& r : rows) {
                QTest::addRow("%s (%s)", r.name, realMouse ? "mouse events" : "handler calls")
                    << realMouse << r.press << r.drags << r.release << r.taken << r.afterPress
                    << r.afterDrags << r.atEnd << r.opens;
            }
        }
    }

    void clickSequence()
    {
        QFETCH(bool, realMouse);
        QFETCH(QPoint, press);
        QFETCH(Points, drags);
        QFETCH(QPoint, release);
        QFETCH(bool, taken);
        QFETCH(QColor, afterPress);
        QFETCH(QColor, afterDrags);
        QFETCH(QColor, atEnd);
        QFETCH(bool, opens);

        QWidget window;
        window.resize(401, 323);
        LinkLabel label(QStringLiteral("www.tavrel.example"), &window);
        label.setGeometry(128, 257, 146, 16);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy followed(&label, &LinkLabel::followed);

        if (realMouse) {
            pressAt(&label, press);
            QCOMPARE(label.textColor(), afterPress);
            for (const QPoint& p : drags)
                QTest::mouseMove(&label, p);
            QCOMPARE(label.textColor(), afterDrags);
            QTest::mouseRelease(&label, Qt::LeftButton, {}, release);
        } else {
            QCOMPARE(label.url_MouseDown(press.x(), press.y()), taken);
            QCOMPARE(label.textColor(), afterPress);
            // The framework sends the drag and release only for a taken press.
            if (taken) {
                for (const QPoint& p : drags)
                    label.url_MouseDrag(p.x(), p.y());
            }
            QCOMPARE(label.textColor(), afterDrags);
            if (taken)
                label.url_MouseUp(release.x(), release.y());
        }

        QCOMPARE(label.textColor(), atEnd);
        QCOMPARE(followed.count(), opens ? 1 : 0);
        if (opens)
            QCOMPARE(catcher.opened,
                     QList<QUrl>{QUrl(QStringLiteral("http://www.tavrel.example"))});
        else
            QVERIFY(catcher.opened.isEmpty());
    }

    void theLabelStaysBlueAfterACompletedPress()
    {
        LinkLabel label(QStringLiteral("www.tavrel.example"));
        label.resize(146, 16);
        QVERIFY(label.url_MouseDown(5, 5));
        label.url_MouseUp(5, 5);
        // A press on the edge afterwards is not taken and changes nothing.
        QVERIFY(!label.url_MouseDown(0, 5));
        QCOMPARE(label.textColor(), QColor(0, 0, 255));
    }

    void theOpenedAddressIsTheCurrentText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QUrl>("opened");
        QTest::addRow("a bare host name is opened over http")
            << "www.tavrel.example" << QUrl("http://www.tavrel.example");
        QTest::addRow("a host with a port and a path keeps both")
            << "127.0.0.1:8080/velmo/index.html" << QUrl("http://127.0.0.1:8080/velmo/index.html");
        QTest::addRow("an address with its own scheme is opened as it is")
            << "https://www.tavrel.example/news" << QUrl("https://www.tavrel.example/news");
        QTest::addRow("blanks around the text are not part of the address")
            << "  www.tavrel.example " << QUrl("http://www.tavrel.example");
    }

    void theOpenedAddressIsTheCurrentText()
    {
        QFETCH(QString, text);
        QFETCH(QUrl, opened);
        LinkLabel label(QStringLiteral("www.before.example"));
        label.resize(146, 16);
        label.setText(text);
        QVERIFY(label.url_MouseDown(5, 5));
        label.url_MouseUp(5, 5);
        QCOMPARE(catcher.opened, QList<QUrl>{opened});
    }
};

QTEST_MAIN(tst_LinkLabel)
#include "tst_linklabel.moc"
