// SPDX-License-Identifier: MIT
#include "app/App.h"
#include "common/UrlCatcher.h"
#include "help/AboutWin.h"
#include "help/HelpBook.h"

#include <QAbstractButton>
#include <QAction>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Checks that start-up puts the help item into Help menus made before and after it, that the item
// opens the installed book, and that a missing book does not stop the application. main() makes a
// window with a menu bar before the event loop has run and hands it to the test object. The first
// test then waits for the application's Open to fill that bar. The menus are compared as lists of
// texts, with a dash for each separator and the mnemonic ampersands removed.
QMenu* helpMenu(QMenuBar* bar)
{
    for (QAction* a : bar->actions()) {
        if (a->menu() && QString(a->text()).remove(QLatin1Char('&')) == QLatin1String("Help"))
            return a->menu();
    }
    return nullptr;
}

QStringList itemTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* a : menu->actions())
        texts.append(a->isSeparator() ? QStringLiteral("-")
                                      : QString(a->text()).remove(QLatin1Char('&')));
    return texts;
}

} // namespace

// Start-up registers the help book through the application object's Open.
class tst_AppHelp : public QObject
{
    Q_OBJECT
    UrlCatcher catcher;

public:
    // Made before the event loop first runs, so before the application's Open.
    QPointer<QWidget> earlyWindow;

private slots:
    void initTestCase() { QDesktopServices::setUrlHandler("file", &catcher, "open"); }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("file"); }

    void startUpPutsTavrelHelpAtTheTopOfEveryHelpMenu()
    {
        QVERIFY(earlyWindow);
        QMenuBar* early = earlyWindow->findChild<QMenuBar*>();
        QVERIFY(early && helpMenu(early));
        const QStringList expected{"Tavrel Help", "-", "About Tavrel", "Check for Updates.."};
        // Polled because the item arrives only once the event loop has run the application's Open.
        QTRY_COMPARE(itemTexts(helpMenu(early)), expected);

        QWidget late;
        QMenuBar* bar = App::instance()->createMenuBar(&late);
        // Compared without waiting: a bar made after registration must have the item from the
        // beginning.
        QCOMPARE(itemTexts(helpMenu(bar)), expected);
        // The same shared item in both bars.
        QCOMPARE(helpMenu(bar)->actions().first(), helpMenu(early)->actions().first());
    }

    void tavrelHelpOpensTheInstalledBookInTheBrowser()
    {
        QMenuBar* early = earlyWindow->findChild<QMenuBar*>();
        QTRY_VERIFY(helpMenu(early) && !helpMenu(early)->actions().isEmpty());
        QAction* item = helpMenu(early)->actions().first();
        QCOMPARE(item->text(), QStringLiteral("Tavrel Help"));
        QVERIFY(item->isEnabled());
        item->trigger();
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(HelpBook::indexPath())});
    }

    void theAboutWindowCarriesTheMenuBarAboveItsContent()
    {
        AboutWin w;
        // Restricted to direct children, since the bar belongs to the window and not to its
        // content.
        auto* bar = w.findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(bar);
        QVERIFY(helpMenu(bar));
        // The bar pushes the content down and the window grows by the same height, so the content
        // keeps its 263 by 363.
        QCOMPARE(w.content->geometry(), QRect(0, bar->height(), 263, 363));
        QCOMPARE(w.size(), QSize(263, 363 + bar->height()));
    }

    void withoutTheBookStartUpBeepsOnceShowsTheMessageAndGoesOn()
    {
        // Kept so that the variable can be put back below; the help book is looked for in the
        // folder it names.
        const QByteArray installed = qgetenv("TAVREL_DATADIR");
        QTemporaryDir empty;
        qputenv("TAVREL_DATADIR", QFile::encodeName(empty.path()));
        QWidget window;
        QMenuBar* bar = App::instance()->createMenuBar(&window);
        // Taken before the failing start-up, as the measure that it neither adds to nor removes
        // from the menu.
        const QStringList before = itemTexts(helpMenu(bar));

        QSignalSpy beeps(HelpBook::instance(), &HelpBook::beeping);
        QStringList messages;
        QTimer poll;
        // The message box holds up Open until it is answered. waitFor keeps the event loop
        // running, so this timer can still fire and press OK; without it the wait would not end.
        connect(&poll, &QTimer::timeout, this, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                // A box already dismissed may still exist for a while, and the visibility check
                // keeps it from being counted twice.
                if (box && box->isVisible()) {
                    messages.append(box->text());
                    box->button(QMessageBox::Ok)->click();
                }
            }
        });
        poll.start(10);
        QCoro::waitFor(App::instance()->Open());
        poll.stop();
        qputenv("TAVREL_DATADIR", installed);

        QCOMPARE(beeps.count(), 1);
        QCOMPARE(messages, QStringList{"There was a problem registering Apple Help."});
        QCOMPARE(itemTexts(helpMenu(bar)), before);
    }
};

int main(int argc, char** argv)
{
    // The application object has to exist before any widget is made.
    App app(argc, argv);
    tst_AppHelp test;
    // Destroyed before the test object, whose QPointer to it then turns null instead of dangling.
    QWidget early;
    App::instance()->createMenuBar(&early);
    test.earlyWindow = &early;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_apphelp.moc"
