// SPDX-License-Identifier: MIT
#include "help/HelpBook.h"

#include "appearance/Modal.h"
#include "base/Paths.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>

HelpBook* HelpBook::instance()
{
    static HelpBook* book = new HelpBook(qApp);
    return book;
}

QString HelpBook::indexPath()
{
    return Paths::dataDir() + QStringLiteral("/help/index.html");
}

bool HelpBook::RegisterAppleHelp()
{
    const QFileInfo index(indexPath());
    return index.isFile() && index.isReadable();
}

QCoro::Task<QAction*> HelpBook::Register(QPointer<QObject> owner)
{
    if (!RegisterAppleHelp()) {
        Beep();
        auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Tavrel"),
                                    QStringLiteral("There was a problem registering Apple Help."),
                                    QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
        co_await Modal::signalOrGone(box, &QDialog::finished);
        co_return nullptr;
    }
    if (!owner)
        co_return nullptr;
    auto* item = new QAction(QStringLiteral("Tavrel Help"), owner);
    item->setObjectName(QStringLiteral("TavrelHelp"));
    item->setShortcut(QKeySequence::HelpContents);
    item->setShortcutContext(Qt::ApplicationShortcut);
    // The page found now is the one opened later, wherever the data folder
    // setting points by then.
    const QUrl page = QUrl::fromLocalFile(QFileInfo(indexPath()).absoluteFilePath());
    QObject::connect(item, &QAction::triggered, item, [page] { QDesktopServices::openUrl(page); });
    co_return item;
}

void HelpBook::Beep()
{
    emit instance()->beeping();
    QApplication::beep();
}
