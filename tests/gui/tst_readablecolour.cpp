// SPDX-License-Identifier: MIT
#include "common/AppPalette.h"
#include "gui/ReadableColour.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

namespace {
// Checks how a fixed text colour gives way to one from the palette when it cannot be read on a
// dark window. The choice is first tested as a plain function over a table of palettes, then on
// live labels while the application's palette changes. The light and dark palettes built here
// serve both parts, so expected colours are read from them rather than repeated. An AppPalette
// object sets the palette for its scope, and the tests rely on the earlier one coming back when it
// ends.
QPalette paletteOf(const QColor& window, const QColor& text, const QColor& link)
{
    // The constructor derives the remaining roles from the window colour. The three roles set
    // below then hold for the active, inactive and disabled groups alike.
    QPalette p(window);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Link, link);
    return p;
}

QPalette light()
{
    return paletteOf(QColor(239, 239, 239), QColor(0, 0, 0), QColor(0, 0, 255));
}

QPalette dark()
{
    return paletteOf(QColor(45, 45, 45), QColor(230, 230, 230), QColor(110, 170, 255));
}

QColor textOf(const QWidget* w)
{
    return w->palette().color(QPalette::WindowText);
}

} // namespace

class TestReadableColour : public QObject
{
    Q_OBJECT
private slots:
    void contrastRunsFromOneToTwentyOne()
    {
        // The ends of the scale follow from the WCAG formula: white on black is (1 + 0.05) / (0 +
        // 0.05) = 21, and a colour on itself is 1.
        QCOMPARE(ReadableColour::contrast(Qt::black, Qt::white), 21.0);
        QCOMPARE(ReadableColour::contrast(QColor(43, 43, 43), QColor(43, 43, 43)), 1.0);
        const double a = ReadableColour::contrast(QColor(24, 34, 205), QColor(45, 45, 45));
        // Swapping the two colours must not change the result, so callers need not know which one
        // is lighter.
        QCOMPARE(ReadableColour::contrast(QColor(45, 45, 45), QColor(24, 34, 205)), a);
        QVERIFY(a > 1.0 && a < 3.0);
    }

    void choose_data()
    {
        QTest::addColumn<QColor>("fixed");
        QTest::addColumn<QPalette>("palette");
        // The role travels as an int and is cast back to a ColorRole in choose().
        QTest::addColumn<int>("follow");
        QTest::addColumn<QColor>("expected");
        const QColor grey(43, 43, 43);
        const QColor blue(24, 34, 205);
        QTest::newRow("a light window keeps the fixed dark grey")
            << grey << light() << int(QPalette::WindowText) << grey;
        QTest::newRow("a dark window swaps dark grey for the palette's text colour")
            << grey << dark() << int(QPalette::WindowText) << dark().color(QPalette::WindowText);
        QTest::newRow("a colour readable on dark stays")
            << QColor(255, 200, 0) << dark() << int(QPalette::WindowText) << QColor(255, 200, 0);
        QTest::newRow("a link's blue on dark takes the palette's link colour")
            << blue << dark() << int(QPalette::Link) << dark().color(QPalette::Link);
        QPalette dimLink = dark();
        // Both candidates fail here: the fixed blue and the palette's 20, 20, 120 are too dark for
        // a window of 45, so the text colour is the last resort.
        dimLink.setColor(QPalette::Link, QColor(20, 20, 120));
        QTest::newRow("an unreadable link colour gives way to the text colour")
            << blue << dimLink << int(QPalette::Link) << dark().color(QPalette::WindowText);
        // The boundary case: grey 100 on grey 128 has little contrast, yet it stays, because the
        // swap is made for dark windows only.
        const QPalette mid = paletteOf(QColor(128, 128, 128), Qt::black, Qt::blue);
        QTest::newRow("a window of lightness 128 is light: nothing changes")
            << QColor(100, 100, 100) << mid << int(QPalette::WindowText) << QColor(100, 100, 100);
        QPalette picture = dark();
        QPixmap backdrop(8, 8);
        backdrop.fill(QColor(20, 20, 20));
        // A brush made from a pixmap reports black as its colour, whatever the pixmap holds.
        // Judging by that colour alone would swap the grey, so the texture has to be noticed
        // first.
        picture.setBrush(QPalette::Window, QBrush(backdrop));
        QTest::newRow("a picture backdrop keeps the colour chosen for it")
            << grey << picture << int(QPalette::WindowText) << grey;
    }
    void choose()
    {
        QFETCH(QColor, fixed);
        QFETCH(QPalette, palette);
        QFETCH(int, follow);
        QFETCH(QColor, expected);
        QCOMPARE(ReadableColour::choose(fixed, palette, QPalette::ColorRole(follow)), expected);
    }

    // The colour follows the application's palette both ways.
    void aFixedColourFollowsPaletteChanges()
    {
        const AppPalette start(light());
        QWidget window;
        auto* label = new QLabel(QStringLiteral("Drag"), &window);
        ReadableColour::setTextColour(label, QColor(43, 43, 43));
        window.show();
        // Setting a colour takes effect at once, so it is compared directly. Palette changes are
        // waited for with QTRY_COMPARE, as they may reach the label through the event loop.
        QCOMPARE(textOf(label), QColor(43, 43, 43));
        {
            const AppPalette night(dark());
            QTRY_COMPARE(textOf(label), dark().color(QPalette::WindowText));
        }
        QTRY_COMPARE(textOf(label), QColor(43, 43, 43));
        // Given a new colour while the window is dark, that colour counts.
        const AppPalette night(dark());
        QTRY_COMPARE(textOf(label), dark().color(QPalette::WindowText));
        ReadableColour::setTextColour(label, QColor(255, 200, 0));
        QCOMPARE(textOf(label), QColor(255, 200, 0));
    }

    // A window made while the palette is dark starts readable.
    void aWindowMadeDarkStartsReadable()
    {
        const AppPalette night(dark());
        QWidget window;
        auto* label = new QLabel(QStringLiteral("Files"), &window);
        ReadableColour::setTextColour(label, QColor(36, 36, 36));
        QCOMPARE(textOf(label), dark().color(QPalette::WindowText));
    }

    // A widget that changes its own colour, as a pressed link does, keeps
    // its colours where they are readable and gets a stand-in where not.
    void aWidgetsOwnColoursAreKeptReadable()
    {
        const AppPalette night(dark());
        QWidget window;
        auto* link = new QLabel(QStringLiteral("example.org"), &window);
        ReadableColour::keepReadable(link, QPalette::Link);
        const auto paint = [link](const QColor& c) {
            QPalette p = link->palette();
            p.setColor(QPalette::WindowText, c);
            link->setPalette(p);
        };
        paint(QColor(24, 34, 205));
        QCOMPARE(textOf(link), dark().color(QPalette::Link));
        // Red is readable on the dark window, so it must survive even though the colour before it
        // was replaced. Each change is judged afresh.
        paint(QColor(255, 0, 0));
        QCOMPARE(textOf(link), QColor(255, 0, 0));
        paint(QColor(0, 0, 255));
        QCOMPARE(textOf(link), dark().color(QPalette::Link));
        // Once the window is light, the blue painted last, 0, 0, 255, is readable and must show
        // again without another call to paint.
        QApplication::setPalette(light());
        QTRY_COMPARE(textOf(link), QColor(0, 0, 255));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestReadableColour test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_readablecolour.moc"
