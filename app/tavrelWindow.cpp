// SPDX-License-Identifier: MIT
#include "app/tavrelWindow.h"

#include "app/App.h"
#include "app/FixedFormat.h"
#include "appearance/FitToText.h"
#include "appearance/Modal.h"
#include "appearance/Prefs.h"
#include "appearance/TransWindow.h"
#include "base/Fd.h"
#include "base/FileName.h"
#include "base/Paths.h"
#include "gui/Controls.h"
#include "gui/ItemChooser.h"
#include "gui/Picture.h"
#include "gui/ReadableColour.h"
#include "help/AboutWin.h"
#include "jobs/Format.h"
#include "jobs/Jobs.h"
#include "jobui/JobWindows.h"
#include "net/HTTPSocket.h"
#include "update/Download.h"
#include "update/UpdateCheck.h"
#include "update/adWin.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <qcoro/qcorotimer.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Removes the stored setting from the support folder, opened once: only a
// regular file named Prefs goes, never a folder, a named pipe or a link of
// that name (a link goes nowhere, and what it names stays).
void removeStoredSetting(const QString& supportFolder)
{
    if (supportFolder.isEmpty())
        return;
    const Fd folder(
        ::open(FileName::encode(supportFolder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st
    {
    };
    if (folder && ::fstatat(folder.get(), "Prefs", &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
        ::unlinkat(folder.get(), "Prefs", 0);
}
tavrelWindow* g_instance = nullptr;

bool carriesItems(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls())
        return false;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile())
            return true;
    }
    return false;
}

QIcon themeIcon(const QStringList& names, const QString& fallbackPicture)
{
    for (const QString& name : names) {
        if (QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name);
    }
    return PictureIcon(fallbackPicture);
}

// The drop-box folder, the system's picture for "drop items here".
QIcon dropBoxIcon()
{
    return themeIcon({QStringLiteral("folder-drag-accept")}, QStringLiteral("dropBox"));
}

QIcon customiseIcon()
{
    return themeIcon(
        {QStringLiteral("configure-toolbars"), QStringLiteral("preferences-desktop-display")},
        QStringLiteral("customizeToolbar"));
}

constexpr int kContentWidth = 358;
constexpr int kContentHeight = 273;
} // namespace

tavrelWindow::tavrelWindow(QWidget* parent) : FadingWindow(parent)
{
    g_instance = this;
    // The jobs this window starts are shown, and asked, in windows of their own.
    Jobs::setViews(&JobWindows::make);
    Layout();
    Open();
    show();
}

tavrelWindow::~tavrelWindow()
{
    if (g_instance == this)
        g_instance = nullptr;
}

tavrelWindow* tavrelWindow::instance()
{
    return g_instance;
}

void tavrelWindow::Layout()
{
    setObjectName(QStringLiteral("tavrelWindow"));
    setWindowTitle(QStringLiteral("Tavrel"));
    setMenuBar(App::instance()->createMenuBar(this));

    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("content"));
    content->setFixedSize(kContentWidth, kContentHeight);
    setCentralWidget(content);

    StaticText1 = new QLabel(QStringLiteral("Drag & Drop File(s) or Folder(s) Here..."), content);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    StaticText1->setTextFormat(Qt::PlainText);
    StaticText1->setFont(systemFont(11, true));
    ReadableColour::setTextColour(StaticText1, QColor(43, 43, 43));
    StaticText1->setGeometry(71, 25, 217, 19);
    // Widened, the text stays centred over the picture below it.
    if (fitToText(StaticText1, kContentWidth, 4))
        StaticText1->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    Canvas1 = new QLabel(content);
    Canvas1->setObjectName(QStringLiteral("Canvas1"));
    Canvas1->setGeometry(120, 63, 118, 129);
    Canvas1->setAlignment(Qt::AlignCenter);
    Canvas1->setPixmap(Picture(Formats::zip().picture));

    ListBox1 = new QListWidget(content);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setFont(systemFont(12, false));
    ListBox1->setGeometry(266, 90, 68, 42);
    ListBox1->hide(); // only holds the update message's lines

    buildToolbar();
    buildFormatMenu();

    StaticText2 = new QLabel(
        QStringLiteral("Files & Folders will be shrunk or expanded in the same destination."),
        content);
    StaticText2->setObjectName(QStringLiteral("StaticText2"));
    StaticText2->setTextFormat(Qt::PlainText);
    StaticText2->setFont(systemFont(10, true));
    ReadableColour::setTextColour(StaticText2, QColor(36, 36, 36));
    StaticText2->setAlignment(Qt::AlignCenter);
    StaticText2->setWordWrap(true);
    StaticText2->setGeometry(38, 219, 275, 29);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Its two firings are counted, so they must not drift.
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(250);
    Timer1->setSingleShot(false);
    connect(Timer1, &QTimer::timeout, this, &tavrelWindow::Timer1_Action);
    Timer1->start();

    Canvas2 = new QLabel(content);
    Canvas2->setObjectName(QStringLiteral("Canvas2"));
    Canvas2->setGeometry(-27, 255, 386, 19);
    Canvas2->setScaledContents(true);
    Canvas2->setPixmap(Picture(QStringLiteral("LowerBar1")));

    Line1 = new QFrame(content);
    Line1->setObjectName(QStringLiteral("Line1"));
    Line1->setFrameShape(QFrame::NoFrame);
    Line1->setGeometry(-10, 254, 371, 1);
    Line1->setAutoFillBackground(true);
    QPalette linePalette = Line1->palette();
    linePalette.setColor(QPalette::Window, QColor(140, 140, 140));
    Line1->setPalette(linePalette);

    // The window is as wide as its content; the toolbar fits its items into
    // that. It cannot be resized.
    adjustSize();
    setFixedSize(kContentWidth, sizeHint().height());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void tavrelWindow::buildToolbar()
{
    Toolbar = new QToolBar(this);
    Toolbar->setObjectName(QStringLiteral("Toolbar"));
    Toolbar->setMovable(false);
    Toolbar->setFloatable(false);
    Toolbar->toggleViewAction()->setVisible(false);
    Toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    Toolbar->setIconSize(QSize(32, 32));
    Toolbar->setFont(systemFont(11, false));
    addToolBar(Qt::TopToolBarArea, Toolbar);

    // The items are reached from the keyboard too: Tab and the arrow keys
    // move between them (a toolbar's buttons take no focus of their own
    // accord), Space presses one.
    auto item = [this](const QString& name, const QString& text, const QIcon& icon) {
        auto* action = new QAction(icon, text, this);
        action->setObjectName(name);
        Toolbar->addAction(action);
        Toolbar->widgetForAction(action)->setFocusPolicy(Qt::TabFocus);
        return action;
    };
    // The chosen format is the checked item: drawn, and told to a screen
    // reader, as chosen rather than as unavailable. The group keeps exactly
    // one checked; pressing the checked one again leaves it so.
    formatGroup = new QActionGroup(this);
    formatGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    // The texts carry the Format menu's mnemonics, each caption's first
    // letter (no two alike); the toolbar shows them without.
    auto format = [&](const Format& f, bool chosen) {
        QAction* action = item(f.toolbarItem, QLatin1Char('&') + f.caption, dropBoxIcon());
        action->setCheckable(true);
        action->setChecked(chosen);
        // In the menu a mark, not the picture, shows which one is chosen.
        action->setIconVisibleInMenu(false);
        formatGroup->addAction(action);
        if (QWidget* button = Toolbar->widgetForAction(action))
            button->setAccessibleDescription(QStringLiteral("Format of new archives"));
        return action;
    };
    // A spacer is empty room, not a button: nothing can press it, and a
    // screen reader is not shown a control without a name.
    auto spacer = [this](const QString& name) {
        auto* gap = new QWidget(Toolbar);
        gap->setFocusPolicy(Qt::NoFocus);
        QAction* action = Toolbar->addWidget(gap);
        action->setObjectName(name);
        action->setEnabled(false);
        return action;
    };

    // Each format item takes the drop-box folder as its image when it is
    // built. They come in the format table's order, a narrow spacer between
    // each two (ToolbarItem2, 4 and 6); Zip is the one chosen at first.
    QList<QAction*> between;
    for (const Format& f : Formats::all()) {
        if (!formatGroup->actions().isEmpty())
            between << spacer(QStringLiteral("ToolbarItem%1").arg(2 * between.size() + 2));
        format(f, &f == &Formats::zip());
    }
    const auto itemOf = [this](const Format& f) {
        return findChild<QAction*>(f.toolbarItem, Qt::FindDirectChildrenOnly);
    };
    zipToolbar = itemOf(Formats::zip());
    compressToolbar = itemOf(Formats::compress());
    bzipToolbar = itemOf(Formats::bzip());
    gzipToolbar = itemOf(Formats::gzip());
    ToolbarItem2 = between.value(0);
    ToolbarItem4 = between.value(1);
    ToolbarItem6 = between.value(2);
    ToolbarItem8 = spacer(QStringLiteral("ToolbarItem8"));
    ToolbarItem9 = spacer(QStringLiteral("ToolbarItem9"));
    ToolbarItem10 = spacer(QStringLiteral("ToolbarItem10"));
    ToolbarItem11 = spacer(QStringLiteral("ToolbarItem11"));
    ToolbarItem12 =
        item(QStringLiteral("ToolbarItem12"), QStringLiteral("Transparency"), customiseIcon());
    ToolbarItem1 = spacer(QStringLiteral("ToolbarItem1"));

    // The spacers only part the items; the run of four before
    // "Transparency" takes up what room is left, so it sits at the right.
    for (QAction* gap : {ToolbarItem2, ToolbarItem4, ToolbarItem6, ToolbarItem1}) {
        if (QWidget* w = Toolbar->widgetForAction(gap))
            w->setFixedWidth(4);
    }
    for (QAction* gap : {ToolbarItem8, ToolbarItem9, ToolbarItem10, ToolbarItem11}) {
        if (QWidget* w = Toolbar->widgetForAction(gap)) {
            w->setMinimumWidth(1);
            w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        }
    }

    // A format's action runs only when its item becomes the chosen one.
    const auto whenChosen = [this](QAction* formatItem, void (tavrelWindow::*action)()) {
        connect(formatItem, &QAction::toggled, this, [this, action](bool chosen) {
            if (chosen)
                (this->*action)();
        });
    };
    whenChosen(zipToolbar, &tavrelWindow::zipToolbar_Action);
    whenChosen(compressToolbar, &tavrelWindow::compressToolbar_Action);
    whenChosen(bzipToolbar, &tavrelWindow::bzipToolbar_Action);
    whenChosen(gzipToolbar, &tavrelWindow::gzipToolbar_Action);
    connect(ToolbarItem12, &QAction::triggered, this, &tavrelWindow::ToolbarItem12_Action);
}

void tavrelWindow::buildFormatMenu()
{
    // The toolbar's format items themselves, so the menu shows the chosen
    // one checked, then the Transparency item's stand-in.
    FormatMenu = new QMenu(QStringLiteral("F&ormat"), this);
    FormatMenu->setObjectName(QStringLiteral("FormatMenu"));
    FormatMenu->addActions(formatItems());
    FormatMenu->addSeparator();
    FormatTransparency = FormatMenu->addAction(QStringLiteral("&Transparency\u2026"));
    FormatTransparency->setObjectName(QStringLiteral("FormatTransparency"));
    FormatTransparency->setEnabled(ToolbarItem12->isEnabled());
    connect(ToolbarItem12, &QAction::enabledChanged, FormatTransparency, &QAction::setEnabled);
    connect(FormatTransparency, &QAction::triggered, ToolbarItem12, &QAction::trigger);

    // Before Help, which stays last; the other menus keep their places.
    QMenuBar* bar = menuBar();
    QAction* before = nullptr;
    for (QAction* title : bar->actions()) {
        if (title->menu() && title->text() == QLatin1String("&Help"))
            before = title;
    }
    bar->insertMenu(before, FormatMenu);
}

QMenu* tavrelWindow::createPopupMenu()
{
    // No menu to hide the toolbar with: the format selector is always there.
    return nullptr;
}

void tavrelWindow::Open()
{
    aShell = new Shell(this);
    HTTPSocket1 = new HTTPSocket(this);
    updateCheck = new UpdateCheck(
        HTTPSocket1, ListBox1, [this] { return supportFolder(); }, this);
    updateCheck->Start();
    setAcceptDrops(true);
    Canvas1->setPixmap(Picture(Formats::zip().picture));
    Location.clear();
    currentUser = Paths::currentUser();
    if (const QString support = supportFolder(); !support.isEmpty())
        Paths::makeOwnFolder(support);

    // The stored setting goes into the slider now; Timer1 applies it to the
    // window shortly after it shows at 0.6.
    m_trans = new TransWindow(this, supportFolder(), this);
    m_trans->Slider1->setValue(Prefs::readValue(prefsPath()));
    connect(m_trans, &TransWindow::done, this, [this] { ToolbarItem12->setEnabled(true); });
    connect(m_trans, &TransWindow::cancelled, this, [this] { ToolbarItem12->setEnabled(true); });
    setTransparency(0.6f);
}

QString tavrelWindow::supportFolder() const
{
    return Paths::supportFolder(currentUser);
}

QString tavrelWindow::prefsPath() const
{
    return Prefs::filePath(supportFolder());
}

QList<QAction*> tavrelWindow::formatItems() const
{
    // In the order they were added: the format table's.
    return formatGroup->actions();
}

bool tavrelWindow::formatItemChosen(const QString& toolbarItem) const
{
    for (QAction* item : formatItems()) {
        if (item->objectName().compare(toolbarItem, Qt::CaseInsensitive) == 0)
            return item->isChecked();
    }
    return false;
}

void tavrelWindow::selectFormat(QAction* item, const QString& picture)
{
    Canvas1->setPixmap(Picture(picture));
    // The group unchecks the item chosen before.
    item->setChecked(true);
}

void tavrelWindow::zipToolbar_Action()
{
    selectFormat(zipToolbar, Formats::zip().picture);
}

void tavrelWindow::compressToolbar_Action()
{
    selectFormat(compressToolbar, Formats::compress().picture);
}

void tavrelWindow::bzipToolbar_Action()
{
    selectFormat(bzipToolbar, Formats::bzip().picture);
}

void tavrelWindow::gzipToolbar_Action()
{
    selectFormat(gzipToolbar, Formats::gzip().picture);
}

void tavrelWindow::ToolbarItem12_Action()
{
    ToolbarItem12->setEnabled(false);
    // Shown first: as it shows, the window takes note of what is stored, to
    // put it back on Escape.
    m_trans->show();
    m_trans->raise();
    m_trans->activateWindow();
    // The stored value goes until "Done" stores the new one (or Escape puts
    // the old one back); a quit before that starts the next run opaque. Only
    // while the session is idle, as a line for it would be.
    if (!aShell->IsRunning())
        removeStoredSetting(supportFolder());
}

void tavrelWindow::Timer1_Action()
{
    m_trans->UpdateTrans();
    ++Count;
    if (Count >= 2)
        Timer1->stop(); // and nothing starts it again
}

void tavrelWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (carriesItems(event->mimeData()))
        event->acceptProposedAction();
}

void tavrelWindow::dragMoveEvent(QDragMoveEvent* event)
{
    if (carriesItems(event->mimeData()))
        event->acceptProposedAction();
}

void tavrelWindow::dropEvent(QDropEvent* event)
{
    if (!event->mimeData() || !event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    DropObject(event->mimeData()->urls());
}

QCoro::Task<> tavrelWindow::DropObject(QList<QUrl> urls)
{
    co_await handOn(std::move(urls), [this](const FolderItem& item) {
        if (Formats::isArchive(item.Name()))
            newDecompress(item);
        else
            newCompress(item);
    });
}

QCoro::Task<> tavrelWindow::DropObject(QList<QUrl> urls, Format format, bool withPassword)
{
    co_await handOn(std::move(urls), [this, format, withPassword](const FolderItem& item) {
        if (Formats::isArchive(item.Name()))
            newDecompress(item);
        else
            newCompress(item, FixedFormat(format), withPassword);
    });
}

QCoro::Task<> tavrelWindow::ExpandObjects(QList<QUrl> urls)
{
    co_await handOn(std::move(urls), [this](const FolderItem& item) { newExpand(item); });
}

QCoro::Task<> tavrelWindow::handOn(QList<QUrl> urls, std::function<void(const FolderItem&)> start)
{
    QPointer<tavrelWindow> self(this);
    for (const QUrl& url : urls) {
        if (!self)
            co_return;
        const QString path = FileName::fromUrl(url);
        if (!path.isEmpty())
            start(FolderItem(path));
        // Jobs already started get a turn before the next one.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
}

void tavrelWindow::newCompress(const FolderItem& item)
{
    newCompress(item, *this);
}

void tavrelWindow::newCompress(const FolderItem& item, const FormatToolbar& format,
                               bool withPassword)
{
    Location = item.ShellPath();
    file = item;
    emit compressionStarted(Location);
    Jobs::compress(Location, item, format, withPassword);
}

void tavrelWindow::newDecompress(const FolderItem& item)
{
    Location = item.ShellPath();
    file = item;
    emit decompressionStarted(Location);
    Jobs::decompress(Location, file);
}

void tavrelWindow::newExpand(const FolderItem& item)
{
    Location = item.ShellPath();
    file = item;
    emit decompressionStarted(Location);
    Jobs::expand(Location, file);
}

bool tavrelWindow::handleMenuItem(const QString& itemName)
{
    const auto is = [&itemName](const char* name) {
        return itemName.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    if (is("AppleAbout")) {
        showAbout();
        return false;
    }
    if (is("update")) {
        // Made when none is open, it starts its own transfer; an open one
        // only comes forward.
        Download* download = Download::instance();
        download->show();
        download->raise();
        download->activateWindow();
        return false;
    }
    if (is("FileOpen")) {
        chooseItems();
        return false;
    }
    if (is("FileExpand")) {
        chooseArchives();
        return false;
    }
    if (is("FileQuit"))
        return FileQuit();
    return false;
}

QCoro::Task<> tavrelWindow::showAbout()
{
    // A plain window modal to the application, no fading; the handler has
    // returned while it is up.
    const QPointer<AboutWin> about = AboutWin::instance(this);
    about->show();
    co_await Modal::signalOrGone(about.data(), &QDialog::finished);
}

void tavrelWindow::chooseItems()
{
    openChooser(ItemChooser::Choosing::FilesAndFolders);
}

void tavrelWindow::chooseArchives()
{
    openChooser(ItemChooser::Choosing::FilesOnly);
}

void tavrelWindow::openChooser(ItemChooser::Choosing choosing)
{
    // One chooser of each kind at a time; choosing again brings the open one
    // forward.
    const bool expanding = choosing == ItemChooser::Choosing::FilesOnly;
    QPointer<ItemChooser>& chooser = expanding ? m_archiveChooser : m_chooser;
    if (chooser) {
        chooser->raise();
        chooser->activateWindow();
        return;
    }
    chooser = new ItemChooser(this, choosing);
    connect(chooser, &ItemChooser::itemsChosen, this, [this, expanding](const QList<QUrl>& urls) {
        if (expanding)
            ExpandObjects(urls);
        else
            DropObject(urls);
    });
    chooser->open();
}

void tavrelWindow::EnableMenuItems()
{
    if (QAction* about = App::instance()->menuItem(QStringLiteral("AppleAbout")))
        about->setEnabled(true);
}

bool tavrelWindow::CancelClose(bool appQuitting)
{
    Q_UNUSED(appQuitting);
    return false;
}

void tavrelWindow::closeEvent(QCloseEvent* event)
{
    if (CancelClose(m_quitting)) {
        event->ignore();
        return;
    }
    event->accept();
    Close();
}

void tavrelWindow::Close()
{
    showAnnouncement(false);
}

bool tavrelWindow::FileQuit()
{
    m_quitting = true;
    close();
    showAnnouncement(true);
    // Not handled: the platform's own quit follows.
    return false;
}

void tavrelWindow::showAnnouncement(bool modal)
{
    // The announcement window is the last one the user deals with; its own
    // button and link end the run. Quitting leaves it in a modal show, and
    // the quit follows once it is gone.
    if (modal)
        adWin::instance()->ShowModal();
    else
        adWin::instance()->Show();
}
