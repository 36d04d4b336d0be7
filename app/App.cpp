// SPDX-License-Identifier: MIT
#include "app/App.h"

#include "app/MenuHandler.h"
#include "app/tavrelWindow.h"
#include "appearance/Modal.h"
#include "base/Paths.h"
#include "gui/MenuBar.h"
#include "help/HelpBook.h"
#include "jobs/Job.h"

#include <QAction>
#include <QDir>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct MenuEntry
{
    const char* menu;
    const char* name; // empty: separator
    const char* text;
    QKeySequence key;
    bool automatic;
};

// Menu titles and item texts carry their keyboard mnemonics ("&File" shows
// as File, reached with Alt+F).
const MenuEntry kItems[] = {
    {"&File", "FileOpen", "&Open…", QKeySequence(Qt::CTRL | Qt::Key_O), true},
    {"&File", "FileExpand", "E&xpand…", QKeySequence(Qt::CTRL | Qt::Key_E), true},
    {"&File", "", "-", {}, false},
    {"&File", "FileQuit", "&Quit", QKeySequence(Qt::CTRL | Qt::Key_Q), true},
    {"&Edit", "EditUndo", "&Undo", QKeySequence(Qt::CTRL | Qt::Key_Z), false},
    {"&Edit", "", "-", {}, false},
    {"&Edit", "EditCut", "Cu&t", QKeySequence(Qt::CTRL | Qt::Key_X), false},
    {"&Edit", "EditCopy", "&Copy", QKeySequence(Qt::CTRL | Qt::Key_C), false},
    {"&Edit", "EditPaste", "&Paste", QKeySequence(Qt::CTRL | Qt::Key_V), false},
    {"&Edit", "EditClear", "C&lear", {}, false},
    // Linux has no application menu: these stand in the Help menu.
    {"&Help", "", "-", {}, false},
    {"&Help", "AppleAbout", "&About Tavrel", {}, false},
    {"&Help", "Update", "Check for &Updates..", {}, true},
};

} // namespace

App::App(int& argc, char** argv, Start start) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Tavrel"));
    setApplicationVersion(QStringLiteral("2.3"));
    // Ties the windows to the installed desktop entry (its name and icon in
    // task bars and window lists); the icon comes from the icon theme, or
    // from beside the help book when the program runs where no theme has it.
    setDesktopFileName(QStringLiteral("io.github.tavrel.Tavrel"));
    setWindowIcon(QIcon::fromTheme(
        QStringLiteral("tavrel"),
        QIcon(QDir::cleanPath(Paths::dataDir() +
                              QStringLiteral("/../icons/hicolor/scalable/apps/tavrel.svg")))));
    setQuitOnLastWindowClosed(false);
    for (const MenuEntry& entry : kItems) {
        if (!*entry.name)
            continue;
        auto* action = new QAction(QString::fromUtf8(entry.text), this);
        action->setObjectName(QString::fromLatin1(entry.name));
        action->setShortcut(entry.key);
        action->setShortcutContext(Qt::ApplicationShortcut);
        // A batch has no main window to choose items for, and no update
        // check: those items stay disabled in its progress windows' menus.
        const bool mainWindows = QLatin1String(entry.name) == QLatin1String("FileOpen") ||
                                 QLatin1String(entry.name) == QLatin1String("FileExpand") ||
                                 QLatin1String(entry.name) == QLatin1String("Update");
        const bool automatic = entry.automatic && !(start == Start::Batch && mainWindows);
        action->setProperty("automatic", automatic);
        action->setEnabled(automatic);
        if (QLatin1String(entry.name) == QLatin1String("FileQuit"))
            action->setMenuRole(QAction::QuitRole);
        const QString name = action->objectName();
        connect(action, &QAction::triggered, this, [this, name] { dispatch(name); });
        m_items.insert(name, action);
    }
    MenuBar::setFactory([this](QWidget* window) { return createMenuBar(window); });
    if (start == Start::Window)
        QTimer::singleShot(0, this, [this] { Open(); });
    watchSignals();
}

namespace {
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const int saved = errno;
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
    errno = saved;
}
} // namespace

void App::watchSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [] {
        char buf[64];
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction sa
    {
    };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

bool App::event(QEvent* e)
{
    if (e->type() == QEvent::Quit && Job::liveJobs() > 0) {
        if (!m_quitWaiting) {
            m_quitWaiting = true;
            connect(
                Job::tracker(), &JobTracker::lastJobDisposed, this,
                [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        }
        Job::cancelAll();
        e->ignore();
        return true;
    }
    return QApplication::event(e);
}

const QList<App::FileType>& App::fileTypes()
{
    static const QList<FileType> types = {
        {QStringLiteral("application/zip"), QStringLiteral("TVRL "), QStringLiteral("ZIP "),
         QStringLiteral(".zip")},
        {QStringLiteral("special/any"), QStringLiteral("????"), QStringLiteral("????"), QString()},
        {QStringLiteral("special/folder"), QStringLiteral("MACS"), QStringLiteral("fold"),
         QString()},
    };
    return types;
}

QCoro::Task<> App::Open()
{
    if (QAction* help = co_await HelpBook::Register(this))
        addHelpItem(help);
}

void App::OpenDocument(const QString&) {}

void App::NewDocument() {}

QAction* App::menuItem(const QString& name) const
{
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    return nullptr;
}

QMenuBar* App::createMenuBar(QWidget* window)
{
    auto* bar = new QMenuBar(window);
    QMenu* menu = nullptr;
    QString current;
    for (const MenuEntry& entry : kItems) {
        const QString title = QString::fromUtf8(entry.menu);
        if (title != current) {
            current = title;
            menu = bar->addMenu(title);
            connect(menu, &QMenu::aboutToShow, this, &App::prepareMenus);
            if (title == QLatin1String("&Help")) {
                m_helpMenus.append(menu);
                menu->addActions(m_helpItems);
            }
        }
        if (!*entry.name)
            menu->addSeparator();
        else
            menu->addAction(m_items.value(QString::fromLatin1(entry.name)));
    }
    return bar;
}

void App::addHelpItem(QAction* item)
{
    const qsizetype at = m_helpItems.size();
    m_helpItems.append(item);
    for (const QPointer<QMenu>& menu : std::as_const(m_helpMenus)) {
        if (menu)
            menu->insertAction(menu->actions().value(at), item);
    }
}

void App::prepareMenus()
{
    for (QAction* a : std::as_const(m_items))
        a->setEnabled(a->property("automatic").toBool());
    QWidget* front = activeWindow();
    if (auto* handler = dynamic_cast<MenuHandler*>(front))
        handler->EnableMenuItems();
    emit enableMenuItems(front);
}

void App::dispatch(const QString& itemName)
{
    auto* handler = dynamic_cast<MenuHandler*>(activeWindow());
    // Choosing items to archive or expand is the main window's whichever
    // window is in front, as dropping on it is, and so is the check for
    // updates, which is enabled in every window; only while it is open.
    if (!handler &&
        (itemName == QLatin1String("FileOpen") || itemName == QLatin1String("FileExpand") ||
         itemName == QLatin1String("Update"))) {
        tavrelWindow* main = tavrelWindow::instance();
        if (main && main->isVisible())
            handler = main;
    }
    const QWidget* modalBefore = activeModalWidget();
    if (handler && handler->handleMenuItem(itemName))
        return;
    if (itemName == QLatin1String("FileQuit")) {
        // A window the handler left in a modal show (the announcement) is
        // dealt with first; the quit follows once it is no longer shown.
        QWidget* left = activeModalWidget();
        quitAfter(left != modalBefore ? left : nullptr);
    }
}

QCoro::Task<> App::quitAfter(QPointer<QWidget> modal)
{
    co_await Modal::hidden(modal);
    quit();
}
