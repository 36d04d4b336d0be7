// SPDX-License-Identifier: MIT
#pragma once

#include <QApplication>
#include <QHash>
#include <QList>
#include <QPointer>

#include <qcoro/qcorotask.h>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

// The application object: the file types, the menu items every window
// shares, and the routing of a chosen menu item to the front window's
// handler by the item's name.
class App : public QApplication
{
    Q_OBJECT
public:
    // A batch (app/Batch.h) shows its jobs alone: it registers no help
    // book, whose failure would be told in a window of its own, and its
    // menus offer nothing that needs the main window.
    enum class Start { Window, Batch };
    App(int& argc, char** argv, Start start = Start::Window);
    static App* instance() { return static_cast<App*>(QCoreApplication::instance()); }

    struct FileType
    {
        QString name, creator, type, extension;
    };
    // The file types registered at start, in their order.
    static const QList<FileType>& fileTypes();

    // Raised once the event loop runs: registers the help book. Done once
    // the book is registered, or once its failure message is dismissed.
    QCoro::Task<> Open();
    // The system asked to open an item or make a document: nothing happens;
    // only drops on the main window hand items to the program.
    void OpenDocument(const QString& path);
    void NewDocument();

    // The shared menu items by name (FileOpen, FileExpand, FileQuit, EditUndo, EditCut,
    // EditCopy, EditPaste, EditClear, AppleAbout, Update).
    QAction* menuItem(const QString& name) const;
    // A menu bar for `window` showing the shared items.
    QMenuBar* createMenuBar(QWidget* window);
    // Puts `item` at the top of the Help menu of every menu bar, those made
    // already and those to come.
    void addHelpItem(QAction* item);

protected:
    // A quit with jobs still running cancels them first, and ends the run
    // once the last one is gone.
    bool event(QEvent* e) override;

signals:
    // Raised before a menu shows, after the automatic enabling, so the front
    // window can enable its own items.
    void enableMenuItems(QWidget* front);

private:
    void dispatch(const QString& itemName);
    // Quits once `modal` is no longer shown; at once without one.
    QCoro::Task<> quitAfter(QPointer<QWidget> modal);
    // SIGTERM, SIGINT and SIGHUP end the run the way Quit does.
    void watchSignals();
    void prepareMenus();

    QHash<QString, QAction*> m_items;
    QList<QAction*> m_helpItems;
    QList<QPointer<QMenu>> m_helpMenus;
    bool m_quitWaiting = false;
};
