#include "app/tavrelWindow.h"

#include "app/App.h"
#include "framework/Paths.h"
#include "framework/ShellForm.h"
#include "jobs/Format.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>

#include <qcoro/qcorotimer.h>

namespace {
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
} // namespace

tavrelWindow::tavrelWindow(QWidget* parent) : QMainWindow(parent)
{
    g_instance = this;
    setObjectName(QStringLiteral("tavrelWindow"));
    setWindowTitle(QStringLiteral("Tavrel"));
    setMenuBar(App::instance()->createMenuBar(this));
    auto* content = new QWidget(this);
    content->setFixedSize(358, 273);
    setCentralWidget(content);
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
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

void tavrelWindow::Open()
{
    aShell = new Shell(this);
    aShell->Mode = 2;
    setAcceptDrops(true);
    Location.clear();
    currentUser = Paths::currentUser();
    if (const QString support = supportFolder(); !support.isEmpty())
        aShell->run(QStringLiteral("mkdir -p ") + ShellForm::path(support));
}

QString tavrelWindow::supportFolder() const
{
    return Paths::supportFolder(currentUser);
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
    QPointer<tavrelWindow> self(this);
    for (const QUrl& url : urls) {
        if (!self)
            co_return;
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) {
            const FolderItem item(url.toLocalFile());
            if (Formats::isArchive(item.Name()))
                newDecompress(item);
            else
                newCompress(item);
        }
        // Jobs already started get a turn before the next one.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
}

void tavrelWindow::newCompress(const FolderItem& item)
{
    Location = item.ShellPath();
    file = item;
    emit compressionStarted(Location);
}

void tavrelWindow::newDecompress(const FolderItem& item)
{
    Location = item.ShellPath();
    file = item;
    emit decompressionStarted(Location);
}

bool tavrelWindow::handleMenuItem(const QString&)
{
    return false;
}

void tavrelWindow::EnableMenuItems()
{
    if (QAction* about = App::instance()->menuItem(QStringLiteral("AppleAbout")))
        about->setEnabled(true);
}
