// SPDX-License-Identifier: MIT
#include "common/ModalRun.h"
#include "common/UrlCatcher.h"
#include "gui/LinkLabel.h"
#include "gui/Picture.h"
#include "help/AboutWin.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

// Checks the About window: its fixed layout and texts, the picture its windows share, and the ways
// it closes. Tests that only look at the window make one on the stack, while those that close it
// take AboutWin::instance() and run it modally. These hold it in a QPointer and wait for that to
// become null, which shows that the closed window was deleted. Web addresses go to a catcher for
// the whole run, emptied before each test, so no browser starts and every opened address can be
// compared.
class tst_AboutWin : public QObject
{
    Q_OBJECT
    UrlCatcher catcher;

    // Shows `w` as the About item does, modal to the application, running
    // `whileOpen` once it is up.
    template <typename F> static void runModal(AboutWin* w, F whileOpen)
    {
        ::runModal(
            w,
            [w] {
                // Only show() is called, so the modality compared next has to come from the window
                // itself.
                w->show();
                QCOMPARE(w->windowModality(), Qt::ApplicationModal);
            },
            whileOpen);
    }

private slots:
    void initTestCase() { QDesktopServices::setUrlHandler("http", &catcher, "open"); }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("http"); }
    void init() { catcher.opened.clear(); }

    void theWindowIsAFixedModalAboutBox()
    {
        AboutWin w;
        QCOMPARE(w.windowTitle(), QStringLiteral("About Tavrel"));
        QCOMPARE(w.content->size(), QSize(263, 363));
        // Nothing but the menu bar, when there is one, lies above the content.
        QCOMPARE(w.content->geometry().bottom(), w.height() - 1);
        // Equal limits are what keep the user from resizing the window.
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(w.isModal());
    }

    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        // A size of -1 means the font size is not compared, and an empty text is likewise passed
        // over.
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("underline");
        // Looked at for labels only. False means the alignment is not checked, not that it must be
        // something else.
        QTest::addColumn<bool>("mustBeCentred");

        QTest::addRow("the name and version head the window")
            << "StaticText1" << QRect(27, 6, 209, 20) << "Tavrel 2.3" << 12 << true << false
            << true;
        QTest::addRow("the picture well sits under the name")
            << "ImageWell1" << QRect(56, 24, 150, 135) << QString() << -1 << false << false << true;
        QTest::addRow("the description line names what Tavrel does")
            << "StaticText3" << QRect(34, 170, 194, 20) << "Compress and Decompress with Tavrel"
            << 10 << false << false << false;
        // The text is left out here because theAboutTextHasHeadingDescriptionAndCredit reads it
        // paragraph by paragraph.
        QTest::addRow("the about text field is under the description")
            << "EditField1" << QRect(46, 203, 170, 63) << QString() << 10 << false << false
            << false;
        QTest::addRow("the rights line is under the about text")
            << "StaticText2" << QRect(68, 277, 126, 20) << QString() << 10 << false << false
            << false;
        QTest::addRow("the link shows the maker's web address, underlined and centred")
            << "url" << QRect(46, 299, 171, 16) << "www.maker.test.example" << 10 << false << true
            << true;
        QTest::addRow("the OK button is at the bottom")
            << "PushButton1" << QRect(101, 322, 60, 21) << "OK" << 10 << false << false << false;
    }

    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(int, pixelSize);
        QFETCH(bool, bold);
        QFETCH(bool, underline);
        QFETCH(bool, mustBeCentred);

        AboutWin w;
        // Controls are found by object name, and only directly under the content, since the
        // geometry compared below is relative to the parent.
        auto* control = w.content->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
        QVERIFY2(control, qPrintable(name));
        QCOMPARE(control->geometry(), geometry);
        if (pixelSize > 0)
            QCOMPARE(control->font().pixelSize(), pixelSize);
        QCOMPARE(control->font().bold(), bold);
        QCOMPARE(control->font().underline(), underline);
        if (!text.isEmpty()) {
            // Reading the text as a property serves labels and buttons alike, without a cast for
            // each type.
            const QVariant shown = control->property("text");
            QCOMPARE(shown.toString(), text);
        }
        if (auto* label = qobject_cast<QLabel*>(control); label && mustBeCentred)
            QCOMPARE(label->alignment(), Qt::AlignCenter);
    }

    void theAboutTextHasHeadingDescriptionAndCredit()
    {
        AboutWin w;
        // A blank line divides the paragraphs, so none of them may hold one of its own, or the
        // count would exceed three.
        const QStringList paragraphs = w.EditField1->toPlainText().split(QStringLiteral("\n\n"));
        QCOMPARE(paragraphs.size(), 3);
        QVERIFY(paragraphs[0].contains(QStringLiteral("Tavrel 2.3")));
        // The comparison is literal, down to the two spaces before "is".
        QCOMPARE(paragraphs[1],
                 QStringLiteral("Tavrel can compress and decompress files and folders to or from a "
                                "number of compression formats. Compression and decompression  is "
                                "easy to do with Tavrels new drag and drop interface."));
        QVERIFY(!paragraphs[2].trimmed().isEmpty());
        // The credit has to stay on one line; its wording is left open.
        QVERIFY(!paragraphs[2].contains(QLatin1Char('\n')));
        QVERIFY(!w.StaticText2->text().trimmed().isEmpty());
    }

    void theButtonAndTheLinkCarryTheirHelpTags()
    {
        AboutWin w;
        // Without these two checks, a missing text and a missing tool tip would compare as equal.
        QVERIFY(!aboutBox_PushButton1_BalloonHelp.isEmpty());
        QVERIFY(!aboutBox_url_BalloonHelp.isEmpty());
        QCOMPARE(w.PushButton1->toolTip(), aboutBox_PushButton1_BalloonHelp);
        QCOMPARE(w.url->toolTip(), aboutBox_url_BalloonHelp);
    }

    void thePictureIsLoadedOnceForEveryWindow()
    {
        QVERIFY(!Picture(QStringLiteral("TavrelPic")).isNull());
        AboutWin first;
        AboutWin second;
        const QPixmap a = first.ImageWell1->pixmap();
        const QPixmap b = second.ImageWell1->pixmap();
        QVERIFY(!a.isNull());
        // Equal cache keys mean that both windows share one pixmap's data, not merely pixmaps that
        // look alike.
        QCOMPARE(a.cacheKey(), b.cacheKey());
        QCOMPARE(a.cacheKey(), Picture(QStringLiteral("TavrelPic")).cacheKey());
    }

    void okEndsTheModalWindowAndTheNextReferenceMakesANewOne()
    {
        QPointer<AboutWin> w = AboutWin::instance();
        // While the window exists, a second call must return the same one.
        QCOMPARE(AboutWin::instance(), w.data());
        // The lambda holds its own copy of the QPointer, which also turns null when the window
        // goes.
        runModal(w, [w] { QTest::mouseClick(w->PushButton1, Qt::LeftButton); });
        QTRY_VERIFY(w.isNull());
        AboutWin* next = AboutWin::instance();
        QVERIFY(next);
        // The new window's link starts in its resting colour, with nothing carried over from the
        // window before.
        QCOMPARE(next->url->textColor(), LinkLabel::restingColor);
        // Closed here so that the tests after this one do not meet it through instance().
        next->close();
        QVERIFY(catcher.opened.isEmpty());
    }

    void returnTriggersOk()
    {
        QPointer<AboutWin> w = AboutWin::instance();
        // The key goes to the window, not to the button, so OK has to react without being
        // addressed.
        runModal(w, [w] { QTest::keyClick(w, Qt::Key_Return); });
        QTRY_VERIFY(w.isNull());
    }

    void aClickOnTheLinkOpensTheAddressAndClosesTheWindow()
    {
        QPointer<AboutWin> w = AboutWin::instance();
        runModal(w, [w] {
            // The link is 171 by 16. The press is inside, the drag leaves it at y = 40 and
            // returns, and the release at 60, 5 is inside again. Leaving on the way must not
            // cancel the click.
            QTest::mousePress(w->url, Qt::LeftButton, {}, QPoint(85, 8));
            QTest::mouseMove(w->url, QPoint(85, 40));
            QTest::mouseMove(w->url, QPoint(60, 5));
            QTest::mouseRelease(w->url, Qt::LeftButton, {}, QPoint(60, 5));
        });
        QTRY_VERIFY(w.isNull());
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl("http://www.maker.test.example")});
    }

    void aReleaseOutsideTheLinkLeavesTheWindowOpen()
    {
        AboutWin w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::mousePress(w.url, Qt::LeftButton, {}, QPoint(85, 8));
        // Just one row too far: the link is 16 high, so its rows run from 0 to 15 and y = 16 is
        // outside.
        QTest::mouseMove(w.url, QPoint(85, 16));
        QTest::mouseRelease(w.url, Qt::LeftButton, {}, QPoint(85, 16));
        QCOMPARE(w.url->textColor(), LinkLabel::releasedColor);
        QVERIFY(w.isVisible());
        QVERIFY(catcher.opened.isEmpty());
    }
};

QTEST_MAIN(tst_AboutWin)
#include "tst_aboutwin.moc"
