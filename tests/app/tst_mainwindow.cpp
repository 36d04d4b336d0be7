// SPDX-License-Identifier: MIT
#include "app/App.h"
#include "app/tavrelWindow.h"
#include "appearance/Prefs.h"
#include "appearance/TransWindow.h"
#include "common/AppPalette.h"
#include "common/JobsDone.h"
#include "common/PrivateHome.h"
#include "common/Tree.h"
#include "gui/Picture.h"
#include "help/AboutWin.h"
#include "jobs/FormatToolbar.h"
#include "jobs/Job.h"
#include "update/adWin.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The test's home; the support folder's path holds a blank and a "$", which
// no reading of it as a shell word may take apart.
PrivateHome* g_home = nullptr;

// Reads g_home at each call, so main must have set it before a test runs. The "data $dir" part is
// spelled again in main, where PrivateHome receives it; the two have to stay the same, or the
// tests would look in a folder the application does not use.
QString supportFolder()
{
    return g_home->path() + QStringLiteral("/data $dir/Tavrel");
}

QString prefsFile()
{
    return supportFolder() + QStringLiteral("/Prefs");
}

// The two sides come from different arithmetic, such as float(70 / 100.0) against 0.7f, so exact
// equality could fail on rounding. The tolerance is far below one slider step of 0.01, so
// neighbouring settings are still told apart.
bool sameAlpha(float a, float b)
{
    return std::fabs(a - b) < 1e-6f;
}

// A null array means "no file": whatever file is there goes and nothing is written. An empty array
// that is not null would still create an empty file. Call it before building a window, which takes
// its slider value from the file. A QVERIFY that fails here ends this helper alone, not the test
// that called it.
void storePrefs(const QByteArray& content)
{
    // This must come before the null check, since for a null array the removal is the whole job.
    // It does not take away a folder of that name; the test that makes one tidies up itself.
    QFile::remove(prefsFile());
    if (content.isNull())
        return;
    QVERIFY(QDir().mkpath(supportFolder()));
    QFile f(prefsFile());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// QImage's equality also compares the pixel format, so this and picture() both convert to ARGB32;
// without that, equal pixels held in different formats would count as different.
QImage imageOf(const QLabel* canvas)
{
    return canvas->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Tests that have a local variable named picture must call this as ::picture, because the local
// name hides the function.
QImage picture(const char* name)
{
    return Picture(QLatin1String(name)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Sends a real mouse click to the centre of the item's toolbar widget rather than calling
// trigger(), so a disabled button ignores it as it would for a user.
void click(tavrelWindow& w, QAction* item)
{
    QWidget* button = w.Toolbar->widgetForAction(item);
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

// The title is compared with its ampersand, so the caller passes "F&ormat", not "Format". Returns
// null when no menu matches, which the caller has to check.
QMenu* menuTitled(QMenuBar* bar, const QString& title)
{
    for (QAction* a : bar->actions()) {
        if (a->menu() && a->text() == title)
            return a->menu();
    }
    return nullptr;
}

// Hidden dialogs are passed over, as one that has been closed may still exist as an object. That
// lets the tests use a null result as proof that the chooser has gone.
QFileDialog* openChooser()
{
    for (QWidget* t : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QFileDialog*>(t); d && d->isVisible())
            return d;
    }
    return nullptr;
}

// Shows `front` if need be and makes it the active window.
void bringToFront(QWidget& front)
{
    front.show();
    front.activateWindow();
    // Activation arrives through the event loop, so it is waited for. On a timeout the macro
    // returns from this helper only, which is why callers ask QTest::currentTestFailed() straight
    // afterwards and leave.
    QTRY_COMPARE(QApplication::activeWindow(), &front);
}

// The format items that are chosen (checked), as a compression job reads
// them; each is also enabled, never shown as unavailable.
QStringList chosenFormats(const tavrelWindow& w)
{
    // Works as a check as well as a query. In a sound window the list is one name, such as
    // "bzipToolbar". A disabled item, or one whose check mark disagrees with formatItemChosen,
    // adds a further string like "disabled gzipToolbar", so a comparison with a single name fails
    // and its message says why.
    QStringList names;
    for (QAction* item : {w.zipToolbar, w.compressToolbar, w.bzipToolbar, w.gzipToolbar}) {
        if (!item->isEnabled())
            names << QStringLiteral("disabled ") + item->objectName();
        if (item->isChecked() != w.formatItemChosen(item->objectName()))
            names << QStringLiteral("told apart ") + item->objectName();
        if (item->isChecked())
            names << item->objectName();
    }
    return names;
}

// The toolbar item whose button has the keyboard, by name.
QString focusedItem(const tavrelWindow& w)
{
    for (QAction* a : w.Toolbar->actions()) {
        if (QWidget* button = w.Toolbar->widgetForAction(a); button && button->hasFocus())
            return a->objectName();
    }
    // With the keyboard outside the toolbar, the name of the widget that does have it is returned,
    // so a failed comparison shows where the focus went.
    return QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                       : QStringLiteral("nothing");
}
} // namespace

// Each test builds its own tavrelWindow on the stack and loses it at the end of the slot. What
// outlives a test is the one App and the Prefs file under g_home, so a test that starts background
// work on that file has to wait for it before it returns.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and after each data row. Without it, a setting
    // stored by one row would be read by the window of the next.
    void cleanup() { storePrefs(QByteArray()); }

    void builtWindowHasItsControls()
    {
        tavrelWindow w;
        QVERIFY(w.isVisible());
        QCOMPARE(w.windowTitle(), QStringLiteral("Tavrel"));
        // The central widget leaves out the menu bar and the toolbar, whose height depends on
        // style and font, so for the window as a whole only the width is compared.
        QCOMPARE(w.centralWidget()->size(), QSize(358, 273));
        QCOMPARE(w.width(), 358);
        QCOMPARE(w.minimumSize(), w.maximumSize()); // cannot be resized
        QVERIFY(w.menuBar());
        QVERIFY(w.acceptDrops());

        QCOMPARE(w.StaticText1->text(), QStringLiteral("Drag & Drop File(s) or Folder(s) Here..."));
        QCOMPARE(
            w.StaticText2->text(),
            QStringLiteral("Files & Folders will be shrunk or expanded in the same destination."));
        QVERIFY(w.StaticText1->font().bold());
        QVERIFY(w.StaticText2->font().bold());
        QCOMPARE(w.StaticText1->font().pixelSize(), 11);
        QCOMPARE(w.StaticText2->font().pixelSize(), 10);
        QCOMPARE(w.StaticText1->palette().color(QPalette::WindowText), QColor(43, 43, 43));
        QCOMPARE(w.StaticText2->palette().color(QPalette::WindowText), QColor(36, 36, 36));
        QVERIFY(w.StaticText2->alignment() & Qt::AlignHCenter);
        QVERIFY(w.StaticText2->wordWrap());

        QCOMPARE(w.Canvas1->geometry(), QRect(120, 63, 118, 129));
        QCOMPARE(w.ListBox1->geometry(), QRect(266, 90, 68, 42));
        QCOMPARE(w.StaticText2->geometry(), QRect(38, 219, 275, 29));
        // The strip and the line above it deliberately run past both window edges: -27 + 386 = 359
        // and -10 + 371 = 361, each beyond the 358 of the window's width, so no gap shows at
        // either side.
        QCOMPARE(w.Canvas2->geometry(), QRect(-27, 255, 386, 19));
        QCOMPARE(w.Line1->geometry(), QRect(-10, 254, 371, 1));
        QCOMPARE(w.Line1->palette().color(QPalette::Window), QColor(140, 140, 140));
        // The first label keeps its place; it only grows about its centre
        // when the system font is wider than its box, and never leaves the
        // window.
        const QRect t1 = w.StaticText1->geometry();
        QCOMPARE(t1.top(), 25);
        QCOMPARE(t1.height(), 19);
        QVERIFY(t1.width() >= 217);
        // The given box runs from x = 71 to 287, so its centre is 179. Growing by an odd number of
        // pixels moves the rounded centre, hence the tolerance of one.
        QVERIFY(std::abs(t1.center().x() - QRect(71, 25, 217, 19).center().x()) <= 1);
        // QRect::right() is left + width - 1, the last column covered, so "less than 358" still
        // lets the label touch the window's edge.
        QVERIFY(t1.left() >= 0 && t1.right() < 358);
        QVERIFY(w.StaticText1->fontMetrics().horizontalAdvance(w.StaticText1->text()) <=
                t1.width());

        // isVisible() would also be false if just a parent were hidden; isHidden() shows that the
        // list box itself is hidden.
        QVERIFY(!w.ListBox1->isVisible());
        QVERIFY(w.ListBox1->isHidden());
        QCOMPARE(w.ListBox1->font().pixelSize(), 12);
        QVERIFY(w.Canvas1->isVisible());
        QCOMPARE(imageOf(w.Canvas1), picture("Zip"));
        QVERIFY(!w.Canvas2->pixmap().isNull());
        // The test has not waited for anything, so the timer that raises Count has had no turn
        // yet.
        QCOMPARE(w.Count, 0);
    }

    void toolbarItemsInOrder()
    {
        tavrelWindow w;
        QStringList names, captions;
        QList<bool> enabled, checked;
        for (QAction* a : w.Toolbar->actions()) {
            names << a->objectName();
            captions << a->iconText();
            enabled << a->isEnabled();
            checked << a->isChecked();
        }
        // The four lists are filled in one loop, so an index means the same item in each: index 11
        // is ToolbarItem12, captioned "Transparency", enabled and not checked. The parentheses
        // round the list keep the commas inside the braces from splitting the macro's arguments.
        QCOMPARE(names, (QStringList{"zipToolbar", "ToolbarItem2", "compressToolbar",
                                     "ToolbarItem4", "bzipToolbar", "ToolbarItem6", "gzipToolbar",
                                     "ToolbarItem8", "ToolbarItem9", "ToolbarItem10",
                                     "ToolbarItem11", "ToolbarItem12", "ToolbarItem1"}));
        QCOMPARE(captions, (QStringList{"Zip", "", "Compress", "", "Bzip2", "", "Gzip", "", "", "",
                                        "", "Transparency", ""}));
        // Every format item can be pressed; the chosen one is checked.
        QCOMPARE(enabled, (QList<bool>{true, false, true, false, true, false, true, false, false,
                                       false, false, true, false}));
        QCOMPARE(checked, (QList<bool>{true, false, false, false, false, false, false, false, false,
                                       false, false, false, false}));
        // What the buttons show is the caption, without the menu's mnemonic.
        for (QAction* a : w.Toolbar->actions()) {
            // The cast gives null for the spacers, whose widgets are not buttons, so only items
            // with a caption on show are compared.
            if (auto* button = qobject_cast<QToolButton*>(w.Toolbar->widgetForAction(a)))
                QCOMPARE(button->text(), a->iconText());
        }
        for (QAction* a :
             {w.zipToolbar, w.compressToolbar, w.bzipToolbar, w.gzipToolbar, w.ToolbarItem12})
            QVERIFY2(!a->icon().isNull(), qPrintable(a->objectName()));
        // Every item is on show, none pushed into an overflow menu.
        for (QAction* a : w.Toolbar->actions()) {
            // A toolbar that runs out of room hides the widgets it moves to its extension menu, so
            // visibility of each widget proves that all of them fit.
            QWidget* button = w.Toolbar->widgetForAction(a);
            QVERIFY2(button && button->isVisible(), qPrintable(a->objectName()));
        }
        QVERIFY(!w.Toolbar->isMovable());
        QCOMPARE(w.Toolbar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    }

    void spacersCanNeverBeClicked()
    {
        tavrelWindow w;
        for (QAction* spacer : {w.ToolbarItem2, w.ToolbarItem4, w.ToolbarItem6, w.ToolbarItem8,
                                w.ToolbarItem9, w.ToolbarItem10, w.ToolbarItem11, w.ToolbarItem1}) {
            // Two routes are tried below: a click on the widget, and trigger(), which emits
            // nothing on a disabled action. The spy must stay empty for both.
            QSignalSpy triggered(spacer, &QAction::triggered);
            click(w, spacer);
            spacer->trigger();
            QCOMPARE(triggered.size(), 0);
            QVERIFY(!spacer->isEnabled());
            // Empty room: no button, and nothing the keyboard can reach.
            QWidget* room = w.Toolbar->widgetForAction(spacer);
            QVERIFY(room);
            QVERIFY(!qobject_cast<QAbstractButton*>(room));
            QCOMPARE(room->focusPolicy(), Qt::NoFocus);
        }
        // Nor can the toolbar be taken away.
        QVERIFY(!w.createPopupMenu());
    }

    // Each row starts from a fresh window with Zip chosen, and "clicks" may be empty, in which
    // case just that start is checked. The column names and types have to match the QFETCH lines
    // of the test. The picture name for Compress is in lower case, unlike the others.
    void formatClicksLeaveExactlyOneSelected_data()
    {
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("picture");
        QTest::newRow("after start Zip is selected") << QStringList{} << "zipToolbar"
                                                     << "Zip";
        QTest::newRow("Bzip2 selects bzip and shows its picture")
            << QStringList{"bzipToolbar"} << "bzipToolbar"
            << "Bzip";
        // Traced: the first click moves the check from Zip to Gzip, the second from Gzip to
        // Compress, so chosenFormats gives the single name "compressToolbar".
        QTest::newRow("Gzip then Compress leaves only Compress selected")
            << QStringList{"gzipToolbar", "compressToolbar"} << "compressToolbar"
            << "compress";
        QTest::newRow("Bzip2, Gzip, then Compress")
            << QStringList{"bzipToolbar", "gzipToolbar", "compressToolbar"} << "compressToolbar"
            << "compress";
        QTest::newRow("back to Zip after Gzip")
            << QStringList{"gzipToolbar", "zipToolbar"} << "zipToolbar"
            << "Zip";
        QTest::newRow("clicking the selected item again changes nothing")
            << QStringList{"gzipToolbar", "gzipToolbar"} << "gzipToolbar"
            << "Gzip";
        QTest::newRow("clicking the chosen Zip at start changes nothing")
            << QStringList{"zipToolbar"} << "zipToolbar"
            << "Zip";
    }
    void formatClicksLeaveExactlyOneSelected()
    {
        QFETCH(QStringList, clicks);
        QFETCH(QString, selected);
        QFETCH(QString, picture);
        tavrelWindow w;
        for (const QString& name : clicks) {
            // Looks the item up by object name; a misspelt name in a data row gives null and fails
            // on the next line instead of crashing in click().
            auto* item = w.findChild<QAction*>(name);
            QVERIFY(item);
            click(w, item);
        }
        // What a compression job reads when it is set up.
        const FormatToolbar& toolbar = w;
        // The choice is read in three ways here: through the check marks, through formatItemChosen
        // and through selectedFormat. They have to agree, since a job goes by the last two while
        // the user sees the first.
        QCOMPARE(chosenFormats(w), QStringList{selected});
        QVERIFY(toolbar.formatItemChosen(selected));
        QCOMPARE(toolbar.selectedFormat().toolbarItem, selected);
        // The temporary from toLatin1() lives to the end of the whole expression, so the pointer
        // from constData() is still good while ::picture reads it. Do not store that pointer in a
        // variable.
        QCOMPARE(imageOf(w.Canvas1), ::picture(picture.toLatin1().constData()));
        // The Transparency item is not part of the selection.
        QVERIFY(w.ToolbarItem12->isEnabled());
    }

    void triggeringFormatItemsAsTheCommandLineDoes()
    {
        tavrelWindow w;
        w.bzipToolbar->trigger();
        QCOMPARE(chosenFormats(w), QStringList{"bzipToolbar"});
        // Pressing the chosen one again does nothing: it stays chosen, and
        // its action does not run again.
        w.Canvas1->clear();
        w.bzipToolbar->trigger();
        QCOMPARE(chosenFormats(w), QStringList{"bzipToolbar"});
        // The canvas was emptied just before the second trigger. Choosing a format draws its
        // picture, so a pixmap that is still null shows that the action's handler did not run.
        QVERIFY(w.Canvas1->pixmap().isNull());
        w.zipToolbar->trigger();
        QCOMPARE(chosenFormats(w), QStringList{"zipToolbar"});
        QCOMPARE(imageOf(w.Canvas1), picture("Zip"));
    }

    // The toolbar from the keyboard: the window comes up with the keyboard
    // on its first item; Tab and the arrow keys go round the five items that
    // can be pressed, passing over the spacers, and choose nothing.
    void toolbarItemsAreReachedByTabAndArrowKeys_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("focused");
        QTest::newRow("the keyboard starts on Zip") << QList<int>{} << "zipToolbar";
        QTest::newRow("Tab moves on to Compress") << QList<int>{Qt::Key_Tab} << "compressToolbar";
        // Four steps from Zip: Compress, Bzip2, Gzip, Transparency. The round parentheses matter:
        // QList<int>(4, key) is four copies of the key, while braces would make a list of two
        // numbers, 4 and the key code.
        QTest::newRow("four Tabs reach Transparency")
            << QList<int>(4, Qt::Key_Tab) << "ToolbarItem12";
        QTest::newRow("a fifth Tab comes back to Zip")
            << QList<int>(5, Qt::Key_Tab) << "zipToolbar";
        // Qt reports Shift+Tab as a key of its own, Key_Backtab, so no modifier is given.
        QTest::newRow("Shift+Tab from Zip goes round to Transparency")
            << QList<int>{Qt::Key_Backtab} << "ToolbarItem12";
        QTest::newRow("the right arrow moves on to Compress")
            << QList<int>{Qt::Key_Right} << "compressToolbar";
        QTest::newRow("three right arrows reach Gzip")
            << QList<int>(3, Qt::Key_Right) << "gzipToolbar";
        QTest::newRow("the left arrow steps back")
            << QList<int>{Qt::Key_Right, Qt::Key_Right, Qt::Key_Left} << "compressToolbar";
        QTest::newRow("the left arrow from Zip goes round to Transparency")
            << QList<int>{Qt::Key_Left} << "ToolbarItem12";
    }
    void toolbarItemsAreReachedByTabAndArrowKeys()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QString, focused);
        tavrelWindow w;
        bringToFront(w);
        if (QTest::currentTestFailed())
            return;
        // The focus settles a little after the window becomes active. Keys sent earlier would
        // start from an unknown place, so the walk waits for Zip to have the keyboard.
        QTRY_COMPARE(focusedItem(w), QStringLiteral("zipToolbar"));
        // The focus widget is asked for anew at each step, because each key moves the focus and
        // QTest delivers the key to exactly the widget it is given.
        for (int key : keys)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QCOMPARE(focusedItem(w), focused);
        QCOMPARE(chosenFormats(w), QStringList{"zipToolbar"});
        QVERIFY(!w.transWindow()->isVisible());
    }

    // Space presses the item that has the keyboard.
    void spacePressesTheItemThatHasTheKeyboard_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<bool>("transparency"); // the transparency window opens
        QTest::newRow("Space on Gzip chooses Gzip") << "gzipToolbar"
                                                    << "gzipToolbar"
                                                    << "Gzip" << false;
        QTest::newRow("Space on Compress chooses Compress") << "compressToolbar"
                                                            << "compressToolbar"
                                                            << "compress" << false;
        QTest::newRow("Space on the chosen Zip changes nothing") << "zipToolbar"
                                                                 << "zipToolbar"
                                                                 << "Zip" << false;
        // Zip stays the expected format and picture here: the Transparency item opens its window
        // without taking part in the choice of format.
        QTest::newRow("Space on Transparency opens the transparency window") << "ToolbarItem12"
                                                                             << "zipToolbar"
                                                                             << "Zip" << true;
    }
    void spacePressesTheItemThatHasTheKeyboard()
    {
        QFETCH(QString, item);
        QFETCH(QString, chosen);
        QFETCH(QString, picture);
        QFETCH(bool, transparency);
        tavrelWindow w;
        bringToFront(w);
        if (QTest::currentTestFailed())
            return;
        auto* action = w.findChild<QAction*>(item);
        QVERIFY(action);
        QWidget* button = w.Toolbar->widgetForAction(action);
        // A widget counts as having the focus only in the active window, so this relies on
        // bringToFront having succeeded above.
        button->setFocus(Qt::TabFocusReason);
        QVERIFY(button->hasFocus());
        QTest::keyClick(button, Qt::Key_Space);
        QCOMPARE(chosenFormats(w), QStringList{chosen});
        QCOMPARE(imageOf(w.Canvas1), ::picture(picture.toLatin1().constData()));
        QCOMPARE(w.transWindow()->isVisible(), transparency);
        // The item is disabled while its window is up, so the window cannot be asked for a second
        // time; the two states are opposites in each row.
        QCOMPARE(w.ToolbarItem12->isEnabled(), !transparency);
        // The removal of the stored setting runs on past the window's end;
        // it must not meet the next test's file.
        QTRY_VERIFY_WITH_TIMEOUT(!w.aShell->IsRunning(), 20000);
    }

    // The Format menu offers the four formats, the chosen one checked, and
    // "Transparency…"; Alt+O opens it and a letter chooses.
    void theFormatMenuChoosesFromTheKeyboard_data()
    {
        QTest::addColumn<QString>("before"); // chosen on the toolbar first
        // The key travels as an int, and the rows cast it, because a test row checks that the type
        // of each value streamed in is exactly that of its column.
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("transparency");
        QTest::newRow("B chooses Bzip2")
            << "zipToolbar" << int(Qt::Key_B) << "bzipToolbar" << false;
        QTest::newRow("C chooses Compress")
            << "zipToolbar" << int(Qt::Key_C) << "compressToolbar" << false;
        QTest::newRow("G chooses Gzip") << "zipToolbar" << int(Qt::Key_G) << "gzipToolbar" << false;
        QTest::newRow("Z goes back to Zip after Gzip")
            << "gzipToolbar" << int(Qt::Key_Z) << "zipToolbar" << false;
        QTest::newRow("Z on the chosen Zip changes nothing")
            << "zipToolbar" << int(Qt::Key_Z) << "zipToolbar" << false;
        // Starts from Bzip2 rather than the default Zip, so a choice that was reset by opening the
        // transparency window would be noticed.
        QTest::newRow("T opens the transparency window")
            << "bzipToolbar" << int(Qt::Key_T) << "bzipToolbar" << true;
    }
    void theFormatMenuChoosesFromTheKeyboard()
    {
        QFETCH(QString, before);
        QFETCH(int, key);
        QFETCH(QString, chosen);
        QFETCH(bool, transparency);
        tavrelWindow w;
        bringToFront(w);
        if (QTest::currentTestFailed())
            return;
        // For rows that begin with "zipToolbar" this does nothing, as Zip is already chosen; for
        // the others it moves the check before the menu is looked at.
        w.findChild<QAction*>(before)->trigger();

        QMenu* menu = menuTitled(w.menuBar(), QStringLiteral("F&ormat"));
        QCOMPARE(menu, w.FormatMenu);
        QStringList texts;
        for (QAction* a : menu->actions()) {
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
            if (a->isCheckable()) {
                // Menu entries are matched by the same object names as the toolbar items. Any
                // checkable entry has to belong to formatGroup as well, so a checkable
                // Transparency entry would fail here.
                QCOMPARE(a->isChecked(), a->objectName() == before);
                // A mark shows the chosen one, not a picture in its place.
                QVERIFY(!a->isIconVisibleInMenu());
                QCOMPARE(a->actionGroup(), w.formatGroup);
            }
        }
        QCOMPARE(texts,
                 (QStringList{"&Zip", "&Compress", "&Bzip2", "&Gzip", "-", "&Transparency\u2026"}));

        // Alt goes with the letter that opens the menu from the window. Once the menu is open the
        // letter alone chooses, so the next key is sent to the menu itself and without a modifier.
        QTest::keyClick(&w, Qt::Key_O, Qt::AltModifier);
        QTRY_VERIFY(menu->isVisible());
        QTest::keyClick(menu, Qt::Key(key));
        QTRY_VERIFY(!menu->isVisible());
        QCOMPARE(chosenFormats(w), QStringList{chosen});
        QCOMPARE(w.transWindow()->isVisible(), transparency);
        // Offered once at a time, from the menu as from the toolbar.
        QCOMPARE(w.FormatTransparency->isEnabled(), !transparency);
        QCOMPARE(w.ToolbarItem12->isEnabled(), !transparency);
        if (transparency) {
            // The slider is addressed directly, as it has the keyboard when the window opens.
            // Leaving by Escape must enable the menu entry and the toolbar item again, with no
            // wait in between.
            QTest::keyClick(w.transWindow()->Slider1, Qt::Key_Escape);
            QVERIFY(w.FormatTransparency->isEnabled());
            QVERIFY(w.ToolbarItem12->isEnabled());
        }
        // The shell may still be at work on the stored setting after the window has opened. Ending
        // the test earlier could let that work reach into the next row.
        QTRY_VERIFY_WITH_TIMEOUT(!w.aShell->IsRunning(), 20000);
    }

    // Escape in the transparency window, opened from the keyboard: the
    // stored setting comes back (the file the opening removed too), and no
    // new value is stored; "Done" still keeps one.
    void escapeInTheTransparencyWindowPutsTheStoredSettingBack_data()
    {
        QTest::addColumn<QByteArray>("stored"); // null: no file
        QTest::addColumn<int>("slider");
        // The slider column is where the slider starts and where Escape must bring it back. With
        // 75 stored, five steps down show 70 and an alpha of 0.70, then 75 and 0.75 return.
        QTest::newRow("a stored 75 is 75 again, and kept") << QByteArray("75\n") << 75;
        QTest::newRow("nothing stored: opaque again, and nothing kept") << QByteArray() << 100;
    }
    void escapeInTheTransparencyWindowPutsTheStoredSettingBack()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, slider);
        storePrefs(stored);
        tavrelWindow w;
        // The shell has to be idle before the transparency window is opened: with a command still
        // running the stored file is left in place, as aBusySessionLeavesTheStoredSettingInPlace
        // shows, and the check below that it has gone would fail.
        QTRY_VERIFY_WITH_TIMEOUT(!w.aShell->IsRunning(), 20000); // the folder command ended
        // Both timer firings have to be over as well, because each sets the window's alpha from
        // the stored setting and would muddle the values compared after the slider moves.
        QTRY_COMPARE_WITH_TIMEOUT(w.Count, 2, 10000);
        bringToFront(w);
        if (QTest::currentTestFailed())
            return;
        TransWindow* trans = w.transWindow();
        QTRY_COMPARE(focusedItem(w), QStringLiteral("zipToolbar"));
        // Zip is the first item, so one step back wraps round to Transparency, the last one that
        // can be reached.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(focusedItem(w), QStringLiteral("ToolbarItem12"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_COMPARE(QApplication::activeWindow(), trans);
        QTRY_VERIFY_WITH_TIMEOUT(!w.aShell->IsRunning(), 20000); // the removal ended
        QVERIFY(!QFile::exists(prefsFile()));

        // The slider has the keyboard; five steps down make the window more
        // transparent at once.
        QCOMPARE(QApplication::focusWidget(), trans->Slider1);
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(trans->Slider1, Qt::Key_Left);
        // Each arrow key is one unit, so the value is 70 for the row with 75 stored and 95 for the
        // row with nothing stored.
        QCOMPARE(trans->Slider1->value(), slider - 5);
        QVERIFY(sameAlpha(w.Transparency(), float((slider - 5) / 100.0)));

        QTest::keyClick(trans->Slider1, Qt::Key_Escape);
        QVERIFY(!trans->isVisible());
        QVERIFY(w.ToolbarItem12->isEnabled());
        // Nothing is waited for after Escape: the slider, the alpha and the file have to be back
        // by the time the key has been handled.
        QCOMPARE(trans->Slider1->value(), slider);
        QVERIFY(sameAlpha(w.Transparency(), float(slider / 100.0)));
        // Null and not null decide the case here, as in storePrefs. A file that was there has to
        // return byte for byte, its newline included; where there was none, none may appear.
        if (stored.isNull()) {
            QVERIFY(!QFile::exists(prefsFile()));
        } else {
            QFile f(prefsFile());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), stored);
        }

        // "Done" stays the way to keep a new value: Tab from the slider
        // reaches it, Space presses it.
        // (As a window manager would, the main window gets the keyboard back;
        // the offscreen platform leaves it with the hidden window.)
        bringToFront(w);
        QVERIFY(w.FormatTransparency->isEnabled());
        w.FormatTransparency->trigger();
        QTRY_COMPARE(QApplication::activeWindow(), trans);
        // "Done" must not store before the removal has ended, or a late removal could take the new
        // file with it.
        QTRY_VERIFY_WITH_TIMEOUT(!w.aShell->IsRunning(), 20000);
        QTest::keyClick(trans->Slider1, Qt::Key_Left);
        QTest::keyClick(trans->Slider1, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), trans->PushButton1);
        QTest::keyClick(trans->PushButton1, Qt::Key_Space);
        QVERIFY(!trans->isVisible());
        QVERIFY(w.ToolbarItem12->isEnabled());
        QFile f(prefsFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Escape put the slider back first, so a single step down is counted from the start value:
        // 75 gives "74\n", and 100, with nothing stored, gives "99\n".
        QCOMPARE(f.readAll(), QByteArray::number(slider - 1) + '\n');
    }

    // The window shows at 0.6; Timer1 applies the stored setting at its two
    // firings and then stops for good.
    void timerAppliesTheStoredSettingTwiceThenStops_data()
    {
        QTest::addColumn<QByteArray>("stored"); // null: no file
        QTest::addColumn<int>("slider");
        QTest::addColumn<float>("alpha");
        QTest::newRow("no stored setting ends opaque") << QByteArray() << 100 << 1.0f;
        QTest::newRow("a stored 70 ends at 0.7") << QByteArray("70\n") << 70 << 0.7f;
        // A value below the slider's lowest is raised to 50 and not refused, so both the slider
        // and the alpha follow from 50: 50 / 100 = 0.5.
        QTest::newRow("a stored 20 is brought to 50 and ends at 0.5")
            << QByteArray("20\n") << 50 << 0.5f;
    }
    void timerAppliesTheStoredSettingTwiceThenStops()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, slider);
        QFETCH(float, alpha);
        // The file has to be in place before the next line, because the slider is expected to show
        // its value as soon as the window is built.
        storePrefs(stored);
        tavrelWindow w;
        // This has to be checked before any wait. The first firing comes after 250 ms, and from
        // then on the alpha is the stored one.
        QVERIFY(sameAlpha(w.Transparency(), 0.6f));
        QCOMPARE(w.transWindow()->Slider1->value(), slider);
        QVERIFY(!w.transWindow()->isVisible());
        QCOMPARE(w.Timer1->interval(), 250);
        QCOMPARE(w.Timer1->timerType(), Qt::PreciseTimer);
        QVERIFY(w.Timer1->isActive());

        QList<float> seen;
        // Qt calls slots in the order in which they were connected. Whatever the window's
        // constructor connected runs before this one, so the alpha noted is the one after the
        // firing has been handled.
        connect(w.Timer1, &QTimer::timeout, &w, [&] { seen << w.Transparency(); });
        QTRY_COMPARE_WITH_TIMEOUT(w.Count, 2, 10000);
        QVERIFY(!w.Timer1->isActive());
        QCOMPARE(seen.size(), 2);
        QVERIFY(sameAlpha(seen[0], alpha));
        QVERIFY(sameAlpha(seen[1], alpha));

        // Later slider moves are the slider's own business; the timer is done.
        QSignalSpy fired(w.Timer1, &QTimer::timeout);
        // The new value must differ from the present one or the slider would report no change,
        // hence 80 for the row that already stands at 100.
        w.transWindow()->Slider1->setValue(slider == 100 ? 80 : 100);
        // 700 ms is more than two intervals of 250 ms, so a timer that was still running would
        // have fired within it. wait() returns false when no signal came.
        QVERIFY(!fired.wait(700));
        QCOMPARE(w.Count, 2);
    }

    void transparencyItemRemovesTheStoredSettingAndDoneStoresIt()
    {
        storePrefs("75\n");
        tavrelWindow w;
        QCOMPARE(w.transWindow()->Slider1->value(), 75);
        // As long as this command runs, a click on the item would leave the file alone, and the
        // wait for its removal further down would time out.
        QTRY_VERIFY_WITH_TIMEOUT(!w.aShell->IsRunning(), 20000); // the folder command ended
        click(w, w.ToolbarItem12);
        QVERIFY(!w.ToolbarItem12->isEnabled());
        QVERIFY(w.transWindow()->isVisible());
        // The removal runs in the shell, beside the event loop, so it is waited for. Only the file
        // may go: the folder around it is checked next.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(prefsFile()), 20000);
        QVERIFY(QDir(supportFolder()).exists());

        w.transWindow()->Slider1->setValue(55);
        QVERIFY(sameAlpha(w.Transparency(), 0.55f));
        QTest::mouseClick(w.transWindow()->PushButton1, Qt::LeftButton);
        QVERIFY(w.ToolbarItem12->isEnabled());
        QVERIFY(!w.transWindow()->isVisible());
        QFile f(prefsFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Read without a wait: by the time the click has been handled the file is complete. A
        // slider at 55 is written as the number and a newline.
        QCOMPARE(f.readAll(), QByteArray("55\n"));

        // The next start reads it back.
        tavrelWindow next;
        QCOMPARE(next.transWindow()->Slider1->value(), 55);
        // The first of the two firings already applies the stored value, so there is no need to
        // wait for the second.
        QTRY_COMPARE_WITH_TIMEOUT(next.Count, 1, 10000);
        QVERIFY(sameAlpha(next.Transparency(), 0.55f));
    }

    // Only a regular file named Prefs is the stored setting: a folder, a
    // named pipe or a link of that name stays, and so does what a link
    // leads to.
    void transparencyItemLeavesAnythingButAFileNamedPrefs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a folder named Prefs") << "folder";
        QTest::newRow("a named pipe named Prefs") << "pipe";
        QTest::newRow("a link named Prefs to a file of the user's") << "link";
    }
    void transparencyItemLeavesAnythingButAFileNamedPrefs()
    {
        QFETCH(QString, kind);
        storePrefs(QByteArray());
        QVERIFY(QDir().mkpath(supportFolder()));
        const QString theirs = g_home->path() + QStringLiteral("/theirs");
        // The system calls below take bytes and not a QString, so the path is encoded once in the
        // way Qt encodes file names.
        const QByteArray prefs = QFile::encodeName(prefsFile());
        if (kind == QLatin1String("folder")) {
            // The inner folder lets the test notice a removal of the contents as well as of the
            // folder itself.
            QVERIFY(QDir().mkpath(prefsFile() + QStringLiteral("/inside")));
        } else if (kind == QLatin1String("pipe")) {
            QCOMPARE(::mkfifo(prefs.constData(), 0600), 0);
        } else {
            QFile f(theirs);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("75\n");
            f.close();
            // The link is made at the Prefs path and leads to the other file, which must survive
            // with its content.
            QVERIFY(QFile::link(theirs, prefsFile()));
        }
        // Runs on each way out, a failed check included. Each line suits one kind: the folder,
        // then the pipe or the link, then the link's target. The shared cleanup() could not take
        // away a folder. Being declared before the window, the guard runs after the window has
        // been destroyed.
        const auto tidy = qScopeGuard([&] {
            QDir(prefsFile()).removeRecursively();
            ::unlink(prefs.constData());
            QFile::remove(theirs);
        });
        struct stat before
        {
        };
        // lstat looks at the link itself; stat would follow it and report on the file it leads to,
        // so a link that had been replaced could go unnoticed.
        QCOMPARE(::lstat(prefs.constData(), &before), 0);
        // The window looks for its stored setting while it is being built. For the pipe, which has
        // no writer, an ordinary blocking read would hang here, so getting past this line is part
        // of the test.
        tavrelWindow w;
        QTRY_VERIFY_WITH_TIMEOUT(!w.aShell->IsRunning(), 20000);
        click(w, w.ToolbarItem12);
        QVERIFY(w.transWindow()->isVisible());
        struct stat after
        {
        };
        QCOMPARE(::lstat(prefs.constData(), &after), 0);
        // The same inode and the same type show that this is still the entry made above, and not a
        // new one under the old name.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir(prefsFile() + QStringLiteral("/inside")).exists());
        if (kind == QLatin1String("link"))
            QCOMPARE(contentOf(theirs), QByteArray("75\n"));
    }

    void aBusySessionLeavesTheStoredSettingInPlace()
    {
        storePrefs("80\n");
        tavrelWindow w;
        QTRY_VERIFY_WITH_TIMEOUT(!w.aShell->IsRunning(), 20000);
        // Keeps the shell busy for a second, so that the click below falls while a command is
        // running. Execute has to return at once for that, which the next line checks.
        w.aShell->Execute(QStringLiteral("sleep 1"));
        QVERIFY(w.aShell->IsRunning());
        click(w, w.ToolbarItem12);
        QVERIFY(w.transWindow()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!w.aShell->IsRunning(), 20000);
        // Checked after the shell has gone idle, so a removal that was merely put off until then
        // would be caught too.
        QVERIFY(QFile::exists(prefsFile()));
        // "Done" stores the new value over the old file all the same.
        w.transWindow()->Slider1->setValue(90);
        // Calls the button's handler directly; the mouse route is covered in
        // transparencyItemRemovesTheStoredSettingAndDoneStoresIt.
        w.transWindow()->PushButton1_Action();
        QFile f(prefsFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("90\n"));
    }

    void aboutIsEnabledOnlyWithTheMainWindowInFront()
    {
        tavrelWindow w;
        QAction* about = App::instance()->menuItem(QStringLiteral("AppleAbout"));
        QVERIFY(about);
        // value(0) gives null on an empty list where an index would be an error, so a window
        // without menus fails the check below instead of crashing.
        QMenu* menu = w.menuBar()->findChildren<QMenu*>().value(0);
        QVERIFY(menu);

        w.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &w);
        // The enabled states are worked out when a menu is about to show. Emitting the signal by
        // hand brings that about without a popup, which would itself change what is in front.
        emit menu->aboutToShow();
        QVERIFY(about->isEnabled());

        // Another window in front: only the automatic items are enabled.
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &other);
        emit menu->aboutToShow();
        QVERIFY(!about->isEnabled());
        QVERIFY(App::instance()->menuItem(QStringLiteral("FileQuit"))->isEnabled());
        QVERIFY(App::instance()->menuItem(QStringLiteral("Update"))->isEnabled());
    }

    void menuHandlersReturnFalse_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("stillShown");
        // The odd letter case here and in the Quit row is deliberate: item names have to be
        // matched whatever their case.
        QTest::newRow("About, in any letter case") << "appleabout" << true;
        QTest::newRow("Check for Updates") << "Update" << true;
        // An item that nobody handles must give the same false as the handled ones and leave the
        // window up.
        QTest::newRow("an item without a handler") << "EditCopy" << true;
        QTest::newRow("Quit closes the main window") << "FILEQUIT" << false;
    }
    void menuHandlersReturnFalse()
    {
        QFETCH(QString, item);
        QFETCH(bool, stillShown);
        tavrelWindow w;
        QVERIFY(!w.handleMenuItem(item));
        QCOMPARE(w.isVisible(), stillShown);
        // The about window and the announcement window are left up in a
        // modal show.
        for (QWidget* t : QApplication::topLevelWidgets()) {
            // These windows have to be closed here. An application-modal window left up would keep
            // input from the windows of the tests that follow.
            if (t->isVisible() && (qobject_cast<AboutWin*>(t) || qobject_cast<adWin*>(t))) {
                QCOMPARE(t->windowModality(), Qt::ApplicationModal);
                t->close();
            }
        }
    }

    // About and Quit leave their window in a modal show and return: no
    // event loop of the window's own runs, so a coroutine that waited from
    // before resumes from the application's loop, at that loop's level,
    // while the window is up.
    void modalWindowsRunNoLoopOfTheirOwn_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("window");
        QTest::newRow("About") << "AppleAbout"
                               << "AboutWin";
        QTest::newRow("Quit, with the announcement") << "FileQuit"
                                                     << "adWin";
    }
    void modalWindowsRunNoLoopOfTheirOwn()
    {
        QFETCH(QString, item);
        QFETCH(QString, window);
        tavrelWindow w;
        QStringList order;
        QList<int> levels;
        // The closure has a name and lives to the end of the test because the coroutine reaches
        // its captures through it after the sleep; a temporary lambda would be gone by then.
        const auto waiting = [&]() -> QCoro::Task<> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(200));
            // loopLevel() rises by one for each nested event loop, so a loop started by the modal
            // window would show here as levelAtStart + 1.
            levels << QThread::currentThread()->loopLevel();
            order << QStringLiteral("waiting coroutine resumed");
        };
        // A QPointer turns null when the window is deleted, which the last check uses to see that
        // closing also destroys it.
        QPointer<QWidget> shown;
        int levelAtStart = -1;
        // Started from a timer so that the handler runs inside an event loop turn, as it does for
        // a real menu choice, and the level noted is that of the loop in which the coroutine
        // should resume.
        QTimer::singleShot(0, &w, [&] {
            levelAtStart = QThread::currentThread()->loopLevel();
            // The returned task is dropped on purpose. A QCoro task starts at once and goes on by
            // itself after its handle has gone, so it is already asleep when the handler is
            // called.
            waiting();
            QVERIFY(!w.handleMenuItem(item));
            order << QStringLiteral("handler returned");
            shown = QApplication::activeModalWidget();
        });
        QTRY_VERIFY_WITH_TIMEOUT(order.contains(QStringLiteral("waiting coroutine resumed")),
                                 10000);
        QVERIFY(shown);
        QCOMPARE(shown->objectName(), window);
        QVERIFY(shown->isVisible());
        QCOMPARE(levels, QList<int>{levelAtStart});
        // If the handler had waited in a loop, the sleep of 200 ms would have ended inside it and
        // the two entries would stand the other way round.
        QCOMPARE(order, (QStringList{"handler returned", "waiting coroutine resumed"}));
        shown->close();
        QTRY_VERIFY(shown.isNull());
    }

    // A dark theme turns the two dark grey texts into the theme's text
    // colour; back in a light one they are the given greys again.
    void aDarkPaletteKeepsTheTextsReadable()
    {
        tavrelWindow w;
        QPalette dark(QColor(50, 50, 50));
        dark.setColor(QPalette::Window, QColor(50, 50, 50));
        dark.setColor(QPalette::WindowText, QColor(235, 235, 235));
        {
            // The dark palette holds for as long as this object lives. The braces end it before
            // the light colours are checked at the bottom of the test.
            const AppPalette night(dark);
            for (QLabel* label : {w.StaticText1, w.StaticText2})
                QTRY_COMPARE(label->palette().color(QPalette::WindowText), QColor(235, 235, 235));
            // What is drawn: the lightest pixel of the first label is the
            // theme's text, not the dark grey.
            const QImage shown = w.StaticText1->grab().toImage();
            int lightest = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    lightest = std::max(lightest, qGray(shown.pixel(x, y)));
            // Text left in its grey of 43 on the ground of 50 would stay far below 200. The
            // theme's 235 lies well above it, which leaves room for edges softened by
            // antialiasing.
            QVERIFY2(lightest > 200, qPrintable(QString::number(lightest)));
            // A window made while the theme is dark starts readable.
            tavrelWindow late;
            QCOMPARE(late.StaticText2->palette().color(QPalette::WindowText),
                     QColor(235, 235, 235));
        }
        QTRY_COMPARE(w.StaticText1->palette().color(QPalette::WindowText), QColor(43, 43, 43));
        QCOMPARE(w.StaticText2->palette().color(QPalette::WindowText), QColor(36, 36, 36));
    }

    void menusCarryMnemonics()
    {
        tavrelWindow w;
        QStringList titles;
        for (QAction* a : w.menuBar()->actions())
            titles << a->text();
        QCOMPARE(titles, (QStringList{"&File", "&Edit", "F&ormat", "&Help"}));
        QCOMPARE(QKeySequence::mnemonic(titles.first()), QKeySequence(Qt::ALT | Qt::Key_F));

        QMenu* file = menuTitled(w.menuBar(), QStringLiteral("&File"));
        QVERIFY(file);
        const QList<QAction*> items = file->actions();
        // The separator counts as an action too: Open, Expand, the separator and Quit make four.
        QCOMPARE(items.size(), 4);
        QCOMPARE(items[0]->objectName(), QStringLiteral("FileOpen"));
        QCOMPARE(items[0]->text(), QStringLiteral("&Open\u2026"));
        QCOMPARE(items[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
        QCOMPARE(items[1]->objectName(), QStringLiteral("FileExpand"));
        QCOMPARE(items[1]->text(), QStringLiteral("E&xpand\u2026"));
        QVERIFY(items[2]->isSeparator());
        QCOMPARE(items[3]->objectName(), QStringLiteral("FileQuit"));
        QCOMPARE(items[3]->text(), QStringLiteral("&Quit"));

        // Shown as before, and no two items of a menu, nor two menus, share a
        // mnemonic.
        QStringList shown;
        QList<QKeySequence> menuKeys;
        for (QAction* title : w.menuBar()->actions()) {
            const QKeySequence menuKey = QKeySequence::mnemonic(title->text());
            // Titles are held to a stricter rule than items: each menu must have a mnemonic. An
            // item may lack one, and only a letter used twice within its own menu fails.
            QVERIFY2(!menuKey.isEmpty() && !menuKeys.contains(menuKey), qPrintable(title->text()));
            menuKeys << menuKey;
            // Begun anew for each menu, since a letter need be unique only among the items that
            // are open together.
            QList<QKeySequence> keys;
            for (QAction* a : title->menu()->actions()) {
                if (a->isSeparator())
                    continue;
                shown << QString(a->text()).remove(QLatin1Char('&'));
                const QKeySequence key = QKeySequence::mnemonic(a->text());
                if (key.isEmpty())
                    continue;
                QVERIFY2(!keys.contains(key), qPrintable(a->text()));
                keys << key;
            }
        }
        // That entry may or may not be there by now, depending on the search for the book, so it
        // is taken out if present and the list compares equal either way.
        shown.removeAll(QStringLiteral("Tavrel Help")); // added once the book is found
        QCOMPARE(shown, (QStringList{"Open\u2026", "Expand\u2026", "Quit", "Undo", "Cut", "Copy",
                                     "Paste", "Clear", "Zip", "Compress", "Bzip2", "Gzip",
                                     "Transparency\u2026", "About Tavrel", "Check for Updates.."}));
    }

    // "Open…" chooses items in a dialog and hands them on as a drop does:
    // a compression job, its archive beside the item. It is enabled with
    // any window in front and always works on the main window.
    void openArchivesTheChosenItemAsADropDoes_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("archive");
        QTest::addColumn<bool>("otherInFront");
        QTest::newRow("a file") << "notes.txt"
                                << "notes.txt.zip" << false;
        QTest::newRow("a folder, another window in front") << "My Photos"
                                                           << "My Photos.zip" << true;
    }
    void openArchivesTheChosenItemAsADropDoes()
    {
        QFETCH(QString, item);
        QFETCH(QString, archive);
        QFETCH(bool, otherInFront);
        QTemporaryDir dir;
        // The folder's name has a blank in it, so the path handed to the job has to survive as one
        // piece.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("My Photos")));
        for (const QString& name :
             {QStringLiteral("notes.txt"), QStringLiteral("My Photos/p.jpg")}) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("some bytes to archive\n");
        }
        tavrelWindow w;
        QSignalSpy compressed(&w, &tavrelWindow::compressionStarted);
        QWidget other;
        bringToFront(otherInFront ? other : w);
        if (QTest::currentTestFailed())
            return;

        QAction* open = App::instance()->menuItem(QStringLiteral("fileopen"));
        QVERIFY(open);
        QMenu* file = menuTitled(w.menuBar(), QStringLiteral("&File"));
        // As the menu is never opened here, the signal is what has the items' enabled states
        // worked out for the window now in front.
        emit file->aboutToShow();
        QVERIFY(open->isEnabled());
        open->trigger();
        QFileDialog* chooser = nullptr;
        // The assignment is part of the condition, which is evaluated again at each poll, so
        // chooser holds the dialog from the first poll that finds it. The outer parentheses mark
        // the assignment as meant.
        QTRY_VERIFY((chooser = openChooser()) != nullptr);
        QCOMPARE(chooser->parentWidget(), &w);
        QCOMPARE(chooser->fileMode(), QFileDialog::ExistingFiles);
        // Choosing again brings the same dialog forward.
        open->trigger();
        QCOMPARE(openChooser(), chooser);

        // The directory comes before the selection, because selectFile is given a bare name that
        // is looked up in the directory the dialog shows.
        chooser->setDirectory(dir.path());
        chooser->selectFile(item);
        // A button box can be found only in the dialog Qt draws itself; with a native one there
        // would be no child widgets to press.
        auto* buttons = chooser->findChild<QDialogButtonBox*>();
        QVERIFY(buttons);
        QPushButton* choose = buttons->button(QDialogButtonBox::Open);
        QVERIFY(choose);
        // The dialog reads the folder in the background and enables the button once the name is
        // known to it, so a click sent at once could be lost.
        QTRY_VERIFY(choose->isEnabled());
        QTest::mouseClick(choose, Qt::LeftButton);
        QTRY_COMPARE(compressed.count(), 1);
        QCOMPARE(compressed.at(0).at(0).toString(), FolderItem(dir.filePath(item)).ShellPath());
        QCOMPARE(w.file, FolderItem(dir.filePath(item)));
        QVERIFY(jobsDone());
        // QFileInfo gives a size of 0 for a file that does not exist, so this one check covers
        // both a missing archive and an empty one. The ".zip" ending comes from Zip being the
        // format chosen at start.
        QVERIFY(QFileInfo(dir.filePath(archive)).size() > 0);
        QVERIFY(!openChooser());
    }

    // "Expand…" chooses files alone in the same dialog and expands each as
    // --expand does, whatever its name: "Open" on a folder opens it. It is
    // enabled with any window in front and always works on the main window.
    void expandExpandsTheChosenFileWhateverItsName_data()
    {
        QTest::addColumn<bool>("otherInFront");
        QTest::newRow("the main window in front") << false;
        QTest::newRow("another window in front") << true;
    }
    void expandExpandsTheChosenFileWhateverItsName()
    {
        QFETCH(bool, otherInFront);
        QTemporaryDir dir;
        // The name gives no hint of an archive, and the file lies one folder down, so that the
        // dialog must first be walked into "folder".
        const QString archive = QStringLiteral("folder/backup.bin");
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("src/docs")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("folder")));
        QFile f(dir.filePath(QStringLiteral("src/docs/hello.txt")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("hello\n");
        // Closed before the archiver runs, as bytes still in the buffer would be missing from the
        // archive.
        f.close();
        // Waits for the program and gives its exit code; a bsdtar that cannot be started gives a
        // negative number and fails too. With -C the entries are stored from "docs" downwards, so
        // "src" does not appear in the expanded tree.
        QCOMPARE(QProcess::execute(QStringLiteral("bsdtar"),
                                   {"-c", "-z", "-f", dir.filePath(archive), "-C",
                                    dir.filePath(QStringLiteral("src")), "docs"}),
                 0);
        tavrelWindow w;
        // Both signals are watched, so that a file wrongly taken for something to compress is
        // noticed along with a missing expansion.
        QSignalSpy expanded(&w, &tavrelWindow::decompressionStarted);
        QSignalSpy compressed(&w, &tavrelWindow::compressionStarted);
        QWidget other;
        bringToFront(otherInFront ? other : w);
        if (QTest::currentTestFailed())
            return;

        QAction* expand = App::instance()->menuItem(QStringLiteral("fileexpand"));
        QVERIFY(expand);
        emit menuTitled(w.menuBar(), QStringLiteral("&File"))->aboutToShow();
        QVERIFY(expand->isEnabled());
        expand->trigger();
        QFileDialog* chooser = nullptr;
        QTRY_VERIFY((chooser = openChooser()) != nullptr);
        QCOMPARE(chooser->parentWidget(), &w);
        QCOMPARE(chooser->fileMode(), QFileDialog::ExistingFiles);
        expand->trigger();
        QCOMPARE(openChooser(), chooser);

        auto* buttons = chooser->findChild<QDialogButtonBox*>();
        QVERIFY(buttons);
        QPushButton* choose = buttons->button(QDialogButtonBox::Open);
        QVERIFY(choose);
        // A folder is opened, never chosen.
        chooser->setDirectory(dir.path());
        chooser->selectFile(QStringLiteral("folder"));
        QTRY_VERIFY(choose->isEnabled());
        QTest::mouseClick(choose, Qt::LeftButton);
        // Canonical paths are compared because the temporary folder may itself be reached through
        // a link, which would make equal places differ in spelling.
        QTRY_COMPARE(QDir(chooser->directory()).canonicalPath(),
                     QDir(dir.filePath(QStringLiteral("folder"))).canonicalPath());
        QCOMPARE(openChooser(), chooser);
        // Opening the folder must have started neither kind of job, hence the sum.
        QCOMPARE(expanded.count() + compressed.count(), 0);

        // The dialog now stands inside "folder", so the bare file name is enough.
        chooser->selectFile(QStringLiteral("backup.bin"));
        QTRY_VERIFY(choose->isEnabled());
        QTest::mouseClick(choose, Qt::LeftButton);
        QTRY_COMPARE(expanded.count(), 1);
        QCOMPARE(expanded.at(0).at(0).toString(), FolderItem(dir.filePath(archive)).ShellPath());
        QVERIFY(jobsDone());
        QCOMPARE(compressed.count(), 0);
        // The contents go into a new folder beside the archive, named after the whole file name:
        // "backup.bin" becomes "backup.bin.expanded", with "docs" from the archive below it.
        QFile made(dir.filePath(QStringLiteral("folder/backup.bin.expanded/docs/hello.txt")));
        QVERIFY(made.open(QIODevice::ReadOnly));
        QCOMPARE(made.readAll(), QByteArray("hello\n"));
        QVERIFY(!openChooser());
    }

    void closingIsNeverVetoed()
    {
        tavrelWindow w;
        // False means that the close goes ahead; it has to be the answer for both values of the
        // argument.
        QVERIFY(!w.CancelClose(false));
        QVERIFY(!w.CancelClose(true));
    }
};

// The order matters: the private home must exist before App and the windows look for their
// folders, and g_home must be set before the first test. Locals are destroyed in reverse, so the
// home outlives the application and the tests that use it.
int main(int argc, char** argv)
{
    // No Desktop folder: the account is then the home folder's owner. The
    // data folder's name holds characters a shell would act on.
    PrivateHome home(false, QStringLiteral("data $dir"));
    // Leaves before App is created, so without a private home no test can write to the real
    // account's settings.
    if (!home.isValid())
        return 1;
    g_home = &home;
    App app(argc, argv);
    Job::setTickForTesting(kTestTick);
    TestMainWindow test;
    // qExec returns the number of failed tests, so the exit status is zero only if all passed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
