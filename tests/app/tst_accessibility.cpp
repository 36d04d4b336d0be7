// SPDX-License-Identifier: MIT
#include "app/App.h"
#include "app/tavrelWindow.h"
#include "appearance/TransWindow.h"
#include "common/PrivateHome.h"
#include "help/AboutWin.h"
#include "jobui/Alert.h"
#include "jobui/PasswordDialog.h"
#include "jobui/newProgress.h"
#include "update/Download.h"
#include "update/adWin.h"

#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <memory>

// Each window as a screen reader finds it: its tree of accessible
// interfaces, walked as the accessibility bus walks it.
namespace {

// The roles of controls a user operates. A scroll bar is not among them: it
// is part of the view it scrolls and is read out by its value, as in every
// toolkit.
bool isInteractive(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::ButtonDropDown:
    case QAccessible::ButtonDropGrid:
    case QAccessible::ButtonMenu:
    case QAccessible::CheckBox:
    case QAccessible::ComboBox:
    case QAccessible::Dial:
    case QAccessible::EditableText:
    case QAccessible::HotkeyField:
    case QAccessible::Link:
    case QAccessible::MenuItem:
    case QAccessible::PageTab:
    case QAccessible::RadioButton:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
        return true;
    default:
        return false;
    }
}

QString describe(QAccessibleInterface* iface)
{
    QString what =
        QString::fromLatin1(QAccessible::staticMetaObject
                                .enumerator(QAccessible::staticMetaObject.indexOfEnumerator("Role"))
                                .valueToKey(iface->role()));
    if (QObject* object = iface->object())
        what += QLatin1Char(' ') + QLatin1String(object->metaObject()->className()) +
                QLatin1Char(' ') + object->objectName();
    return what;
}

// What a screen reader would get wrong, one line for each: a control that
// can be used but has no name, and a choice that is told as chosen and as
// unavailable at once. What is not shown (a hidden control, a closed menu)
// is passed over, as the bus marks it not showing.
QStringList faultsIn(QAccessibleInterface* iface, const QString& path = QString())
{
    QStringList faults;
    if (!iface)
        return faults;
    const QAccessible::State state = iface->state();
    if (state.invisible)
        return faults;
    const QString here =
        path.isEmpty() ? describe(iface) : path + QStringLiteral(" > ") + describe(iface);
    if (isInteractive(iface->role()) && iface->text(QAccessible::Name).trimmed().isEmpty())
        faults << QStringLiteral("no name: ") + here;
    if ((state.checked || state.selected) && state.disabled)
        faults << QStringLiteral("chosen but unavailable: ") + here;
    for (int i = 0; i < iface->childCount(); ++i)
        faults << faultsIn(iface->child(i), here);
    return faults;
}

QStringList faultsOf(QWidget* window)
{
    return faultsIn(QAccessible::queryAccessibleInterface(window));
}

// A window holds a thing; the test keeps it until the row is done.
using Held = std::unique_ptr<QWidget>;

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    // The walk finds what it looks for: a window made with both faults.
    void theWalkFindsUnnamedControlsAndUnavailableChoices()
    {
        QWidget window;
        auto* unnamed = new QToolButton(&window); // a picture, no text
        unnamed->setIcon(QIcon(QPixmap(8, 8)));
        auto* chosen = new QPushButton(QStringLiteral("Zip"), &window);
        chosen->setCheckable(true);
        chosen->setChecked(true);
        chosen->setEnabled(false);
        chosen->move(0, 40);
        auto* hidden = new QLineEdit(&window);
        hidden->hide();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QStringList faults = faultsOf(&window);
        QCOMPARE(faults.size(), 2);
        QVERIFY2(faults[0].startsWith(QStringLiteral("no name: ")), qPrintable(faults[0]));
        QVERIFY2(faults[1].startsWith(QStringLiteral("chosen but unavailable: ")),
                 qPrintable(faults[1]));
    }

    // Every window of the program, as it is shown: no control without a
    // name, no choice told as unavailable.
    void everyControlShownHasANameAndNoChoiceIsUnavailable_data()
    {
        QTest::addColumn<QString>("window");
        QTest::newRow("the main window, Zip chosen") << "main";
        QTest::newRow("the main window, Gzip chosen") << "main gzip";
        QTest::newRow("the main window's Format menu, open") << "format menu";
        QTest::newRow("the main window's File menu, open") << "file menu";
        QTest::newRow("the transparency window") << "transparency";
        QTest::newRow("a progress window before Cancel is enabled") << "progress";
        QTest::newRow("a progress window with Cancel enabled") << "progress cancel";
        QTest::newRow("the password dialog") << "password";
        QTest::newRow("the password dialog after a wrong password") << "password wrong";
        QTest::newRow("an alert") << "alert";
        QTest::newRow("the about window") << "about";
        QTest::newRow("the announcement window") << "announcement";
        QTest::newRow("the update download window") << "download";
    }
    void everyControlShownHasANameAndNoChoiceIsUnavailable()
    {
        QFETCH(QString, window);
        tavrelWindow main;
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        Held held;
        QWidget* shown = &main;
        if (window == QLatin1String("main gzip")) {
            main.gzipToolbar->trigger();
        } else if (window.endsWith(QLatin1String(" menu"))) {
            QMenu* menu = window.startsWith(QLatin1String("format"))
                              ? main.FormatMenu
                              : main.menuBar()->actions().first()->menu();
            menu->popup(main.geometry().topLeft());
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            shown = menu;
        } else if (window == QLatin1String("transparency")) {
            main.ToolbarItem12->trigger();
            shown = main.transWindow();
        } else if (window.startsWith(QLatin1String("progress"))) {
            auto* progress = new newProgress;
            held.reset(progress);
            progress->setWindowTitle(QStringLiteral("notes.txt"));
            if (window.endsWith(QLatin1String("cancel")))
                progress->enableCancel();
            shown = progress;
        } else if (window.startsWith(QLatin1String("password"))) {
            held = std::make_unique<PasswordDialog>(QStringLiteral("Tom & Jerry.zip"),
                                                    window.endsWith(QLatin1String("wrong")));
            shown = held.get();
        } else if (window == QLatin1String("alert")) {
            held.reset(Window1::make());
            shown = held.get();
        } else if (window == QLatin1String("about")) {
            shown = AboutWin::instance(&main);
        } else if (window == QLatin1String("announcement")) {
            shown = adWin::instance();
        } else if (window == QLatin1String("download")) {
            shown = Download::instance();
        }
        shown->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        const QStringList faults = faultsOf(shown);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        if (shown != &main)
            shown->hide();
    }

    // The format items: the chosen one is told (and drawn) as checked, none
    // as unavailable; the spacers between them are no controls at all.
    void theChosenFormatIsCheckedNotUnavailable_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::newRow("Zip, as at start") << "zipToolbar";
        QTest::newRow("Compress") << "compressToolbar";
        QTest::newRow("Bzip2") << "bzipToolbar";
        QTest::newRow("Gzip") << "gzipToolbar";
    }
    void theChosenFormatIsCheckedNotUnavailable()
    {
        QFETCH(QString, chosen);
        tavrelWindow w;
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.findChild<QAction*>(chosen)->trigger();
        for (QAction* item : {w.zipToolbar, w.compressToolbar, w.bzipToolbar, w.gzipToolbar}) {
            QWidget* button = w.Toolbar->widgetForAction(item);
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
            QVERIFY(iface);
            const QAccessible::State state = iface->state();
            const bool isChosen = item->objectName() == chosen;
            QVERIFY2(!state.disabled, qPrintable(item->objectName()));
            QVERIFY(state.checkable);
            QCOMPARE(bool(state.checked), isChosen);
            QCOMPARE(iface->text(QAccessible::Name), item->iconText());
            // Drawn as chosen: the button shows itself pressed in.
            QCOMPARE(static_cast<QToolButton*>(button)->isChecked(), isChosen);
        }
        int spacers = 0;
        for (QAction* spacer : {w.ToolbarItem2, w.ToolbarItem4, w.ToolbarItem6, w.ToolbarItem8,
                                w.ToolbarItem9, w.ToolbarItem10, w.ToolbarItem11, w.ToolbarItem1}) {
            QAccessibleInterface* iface =
                QAccessible::queryAccessibleInterface(w.Toolbar->widgetForAction(spacer));
            QVERIFY(iface);
            QVERIFY2(!isInteractive(iface->role()), qPrintable(describe(iface)));
            ++spacers;
        }
        QCOMPARE(spacers, 8);
        // What the toolbar offers a screen reader: the five items by name.
        QStringList named;
        QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(w.Toolbar);
        for (int i = 0; i < bar->childCount(); ++i) {
            QAccessibleInterface* child = bar->child(i);
            if (child && !child->state().invisible && isInteractive(child->role()))
                named << child->text(QAccessible::Name);
        }
        QCOMPARE(named, (QStringList{"Zip", "Compress", "Bzip2", "Gzip", "Transparency"}));
    }

    // The password field is named by the text above it, tied to it as its
    // label; a name with an ampersand is shown and read out whole.
    void thePasswordFieldIsLabelled_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<bool>("wrong");
        QTest::addColumn<QString>("name");
        QTest::newRow("a plain name")
            << "secret.zip" << false << "\u201Csecret.zip\u201D is encrypted. Enter its password:";
        QTest::newRow("a name with an ampersand")
            << "Tom & Jerry.zip" << false
            << "\u201CTom & Jerry.zip\u201D is encrypted. Enter its password:";
        QTest::newRow("asked again") << "a&&b.zip" << true
                                     << "The password was wrong. Enter the password of "
                                        "\u201Ca&&b.zip\u201D:";
    }
    void thePasswordFieldIsLabelled()
    {
        QFETCH(QString, archive);
        QFETCH(bool, wrong);
        QFETCH(QString, name);
        PasswordDialog dialog(archive, wrong);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(dialog.field);
        QVERIFY(field);
        QCOMPARE(field->role(), QAccessible::EditableText);
        QCOMPARE(field->text(QAccessible::Name), name);
        const auto labels = field->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first().first->object(), static_cast<QObject*>(dialog.text));
        // On the screen the name is whole too, and the text has no mnemonic
        // that would take a key.
        QCOMPARE(QAccessible::queryAccessibleInterface(dialog.text)->text(QAccessible::Name), name);
        QVERIFY(QKeySequence::mnemonic(dialog.text->text()).isEmpty());
    }
};

int main(int argc, char** argv)
{
    PrivateHome home(false);
    if (!home.isValid())
        return 1;
    App app(argc, argv);
    TestAccessibility test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_accessibility.moc"
