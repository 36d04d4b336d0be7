// SPDX-License-Identifier: MIT
#pragma once

#include "app/MenuHandler.h"
#include "appearance/FadingWindow.h"
#include "base/FolderItem.h"
#include "gui/ItemChooser.h"
#include "jobs/FormatToolbar.h"
#include "lifecycle/Shell.h"

#include <QList>
#include <QPointer>
#include <QUrl>

#include <functional>

#include <qcoro/qcorotask.h>

class HTTPSocket;
class QAction;
class QActionGroup;
class QFrame;
class QLabel;
class QListWidget;
class QTimer;
class QToolBar;
class TransWindow;
class UpdateCheck;

// The main window: the drop area that turns every dropped item into a
// compression or a decompression job, the format selector on its toolbar
// (the selected format's item is the checked one, and pressing it again does
// nothing), and the Transparency item; its Format menu offers the same.
class tavrelWindow : public FadingWindow, public MenuHandler, public FormatToolbar
{
    Q_OBJECT
public:
    explicit tavrelWindow(QWidget* parent = nullptr);
    ~tavrelWindow() override;

    // The one main window of the run, once it exists.
    static tavrelWindow* instance();

    // Shell path of the item last handed to a job, and that item.
    QString Location;
    FolderItem file;
    QString currentUser;
    Shell* aShell = nullptr;
    // How often Timer1 has fired.
    int Count = 0;

    QLabel* StaticText1 = nullptr;
    QLabel* Canvas1 = nullptr;
    QListWidget* ListBox1 = nullptr;
    // Fetches the update message; its completions go to updateCheck.
    HTTPSocket* HTTPSocket1 = nullptr;
    UpdateCheck* updateCheck = nullptr;
    QToolBar* Toolbar = nullptr;
    QAction* zipToolbar = nullptr;
    QAction* ToolbarItem2 = nullptr;
    QAction* compressToolbar = nullptr;
    QAction* ToolbarItem4 = nullptr;
    QAction* bzipToolbar = nullptr;
    QAction* ToolbarItem6 = nullptr;
    QAction* gzipToolbar = nullptr;
    QAction* ToolbarItem8 = nullptr;
    QAction* ToolbarItem9 = nullptr;
    QAction* ToolbarItem10 = nullptr;
    QAction* ToolbarItem11 = nullptr;
    QAction* ToolbarItem12 = nullptr;
    QAction* ToolbarItem1 = nullptr;
    // The four format items, of which exactly one is checked.
    QActionGroup* formatGroup = nullptr;
    // The Format menu: the four format items, then "Transparency…", which
    // stands for ToolbarItem12 and is enabled with it.
    QMenu* FormatMenu = nullptr;
    QAction* FormatTransparency = nullptr;
    QLabel* StaticText2 = nullptr;
    QTimer* Timer1 = nullptr;
    QLabel* Canvas2 = nullptr;
    QFrame* Line1 = nullptr;

    // The transparency setting, made hidden when the window opens.
    TransWindow* transWindow() const { return m_trans; }

    // Hands every local item of a drop, in the drop's order, to a new job.
    // Returns when the last one has been handed on.
    QCoro::Task<> DropObject(QList<QUrl> urls);
    // The same with the items that are not archives compressed in `format`,
    // whatever the toolbar selects; the selection stays. `withPassword`: zips
    // encrypted with a password each job asks for.
    QCoro::Task<> DropObject(QList<QUrl> urls, Format format, bool withPassword = false);
    // The same for items to be expanded as archives whatever their names
    // (--expand, the Expand item): each a decompression job.
    QCoro::Task<> ExpandObjects(QList<QUrl> urls);
    void newCompress(const FolderItem& item);
    void newCompress(const FolderItem& item, const FormatToolbar& format,
                     bool withPassword = false);
    void newDecompress(const FolderItem& item);
    void newExpand(const FolderItem& item);

    // The support folder of currentUser; empty without an account.
    QString supportFolder() const;
    // The stored transparency setting's file; empty without an account.
    QString prefsPath() const;

    // FormatToolbar: the selection is the one checked format item.
    bool formatItemChosen(const QString& toolbarItem) const override;

    // No menu offering to hide the toolbar: the format selector stays.
    QMenu* createPopupMenu() override;

    bool handleMenuItem(const QString& itemName) override;
    // The About item: shows the about window and is done when it is closed.
    QCoro::Task<> showAbout();
    // The Open item: a dialog choosing files and folders, which are then
    // handed on exactly as a drop of them is.
    void chooseItems();
    // The Expand item: the same dialog choosing files alone, which are then
    // expanded as ExpandObjects() expands them.
    void chooseArchives();
    void EnableMenuItems() override;

    void zipToolbar_Action();
    void compressToolbar_Action();
    void bzipToolbar_Action();
    void gzipToolbar_Action();
    void ToolbarItem12_Action();
    void Timer1_Action();

    // Never vetoes closing the main window.
    bool CancelClose(bool appQuitting);
    // The quit item: closes the main window, shows the announcement modally,
    // and lets the quit go on.
    bool FileQuit();

signals:
    // An item was handed to a job, with its shell path.
    void compressionStarted(const QString& location);
    void decompressionStarted(const QString& location);

protected:
    void Open();
    // Raised whenever the main window closes: the announcement follows.
    void Close();
    // Where the announcement window comes up once the main window is gone:
    // with its fading show, or (from the quit item) modally.
    void showAnnouncement(bool modal);

    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void Layout();
    void buildToolbar();
    void buildFormatMenu();
    void selectFormat(QAction* item, const QString& picture);
    QList<QAction*> formatItems() const;
    // Hands each local item of `urls` to `start`, giving started jobs a turn
    // in between.
    QCoro::Task<> handOn(QList<QUrl> urls, std::function<void(const FolderItem&)> start);
    void openChooser(ItemChooser::Choosing choosing);

    TransWindow* m_trans = nullptr;
    QPointer<ItemChooser> m_chooser;
    QPointer<ItemChooser> m_archiveChooser;
    bool m_quitting = false;
};
