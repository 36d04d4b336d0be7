// SPDX-License-Identifier: MIT
// Built-in pictures are drawn for the screen's pixels. Run twice: as is,
// and with QT_SCALE_FACTOR=2, where the application's ratio is 2.
#include "gui/Picture.h"

#include <QApplication>
#include <QLabel>
#include <QSvgRenderer>
#include <QTest>
#include <QtMath>

namespace {
// Checks that built-in pictures come out as pixmaps with the pixels their ratio calls for, and
// that labels and icons show them sharp. The expected sizes are worked out here from the default
// size of the SVG resource, apart from the class under test. That reading depends on initTestCase
// having run first, since it makes the resources available. Most tests pass a ratio themselves;
// the label test takes the application's, so it checks something different in each of the two
// runs.
QSize logicalSize(const QString& name)
{
    return QSvgRenderer(QStringLiteral(":/pictures/%1.svg").arg(name)).defaultSize();
}
} // namespace

class TestPicture : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Loads the resources before the renderer above reads them.
        QVERIFY(!Picture(QStringLiteral("Zip"), 1.0).isNull());
    }

    void pictureHoldsThePixelsOfItsRatio_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("a drop-area picture at 1") << "Zip" << 1.0;
        QTest::newRow("a drop-area picture at 2") << "Bzip" << 2.0;
        QTest::newRow("the bottom bar at 2") << "LowerBar1" << 2.0;
        QTest::newRow("the announcement backdrop at 2") << "ad1" << 2.0;
        QTest::newRow("the about picture at 1.5 rounds its pixels up") << "TavrelPic" << 1.5;
        QTest::newRow("a ratio that is no ratio is taken as 1") << "Gzip" << 0.0;
    }
    void pictureHoldsThePixelsOfItsRatio()
    {
        QFETCH(QString, name);
        QFETCH(qreal, ratio);
        const QSize logical = logicalSize(name);
        QVERIFY(!logical.isEmpty());
        const QPixmap p = Picture(name, ratio);
        // Mirrors the rule for unusable ratios: the row with 0.0 must give a pixmap whose ratio is
        // 1.0, not 0.
        const qreal expected = ratio > 0 ? ratio : 1.0;
        QCOMPARE(p.devicePixelRatio(), expected);
        // A partial pixel counts as a whole one: a logical width of 75 at 1.5 is 112.5, so 113
        // pixels are expected.
        QCOMPARE(p.size(),
                 QSize(qCeil(logical.width() * expected), qCeil(logical.height() * expected)));
        // Dividing the rounded-up pixels by the ratio gives a fraction, such as 113 / 1.5 = 75.33,
        // so toSize() rounds it back to the logical 75.
        QCOMPARE(p.deviceIndependentSize().toSize(), logical);
        // Kept for the run: the same pixmap each time.
        QCOMPARE(Picture(name, ratio).cacheKey(), p.cacheKey());
    }

    // At 2 the picture is rendered at that resolution, not its 1x pixels
    // doubled.
    void aSharpPictureIsNoDoubledOne()
    {
        const QImage one = Picture(QStringLiteral("Zip"), 1.0).toImage();
        const QImage two = Picture(QStringLiteral("Zip"), 2.0).toImage();
        QCOMPARE(two.size(), one.size() * 2);
        // The fast transformation only repeats pixels, turning each into a block of 2 by 2. The
        // format is matched because images of different formats compare as unequal, which would
        // let the next check pass without looking at the pixels.
        const QImage doubled = one.scaled(two.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                   .convertToFormat(two.format());
        QVERIFY(two != doubled);
        QVERIFY(Picture(QStringLiteral("Zip"), 1.0).cacheKey() !=
                Picture(QStringLiteral("Zip"), 2.0).cacheKey());
    }

    // Without a ratio the picture takes the application's; a label shows it
    // pixel for pixel, its logical size unchanged.
    void aLabelShowsThePictureAtTheScreensPixels()
    {
        const qreal ratio = qApp->devicePixelRatio();
        // The caller of the run can name the ratio it expects, which catches a scale factor that
        // did not take effect. Without the variable this check is skipped.
        if (qEnvironmentVariableIsSet("TAVREL_EXPECT_RATIO"))
            QCOMPARE(ratio, qEnvironmentVariable("TAVREL_EXPECT_RATIO").toDouble());
        const QPixmap p = Picture(QStringLiteral("Zip"));
        QCOMPARE(p.devicePixelRatio(), ratio);
        QCOMPARE(p.cacheKey(), Picture(QStringLiteral("Zip"), ratio).cacheKey());

        QLabel label;
        label.setPixmap(p);
        label.setContentsMargins(0, 0, 0, 0);
        // With no margins and exactly the logical size, pixel x, y of the grab lies over pixel x,
        // y of the picture.
        label.setFixedSize(logicalSize(QStringLiteral("Zip")));
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        const QImage shown = label.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage drawn = p.toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(shown.size(), drawn.size());
        int opaque = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb d = drawn.pixel(x, y);
                if (qAlpha(d) != 255)
                    continue; // the label's backdrop shows through
                ++opaque;
                QCOMPARE(shown.pixel(x, y), d);
            }
        }
        // Keeps the loop from passing on a picture that is mostly see-through, where few pixels
        // would have been compared.
        QVERIFY(opaque > drawn.width() * drawn.height() / 2);
    }

    void iconsStaySharpAtEveryRatio()
    {
        const QIcon icon = PictureIcon(QStringLiteral("dropBox"));
        QVERIFY(!icon.isNull());
        // The size is logical: 32 at a ratio of 2 makes 64 pixels a side.
        const QPixmap big = icon.pixmap(QSize(32, 32), 2.0);
        QCOMPARE(big.devicePixelRatio(), 2.0);
        QCOMPARE(big.size(), QSize(64, 64));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestPicture test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_picture.moc"
