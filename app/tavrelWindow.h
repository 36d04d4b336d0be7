#pragma once

#include "app/MenuHandler.h"
#include "framework/FolderItem.h"
#include "framework/Shell.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

// The main window: the drop area that turns every dropped item into a
// compression or a decompression job.
class tavrelWindow : public QMainWindow, public MenuHandler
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

    // Hands every local item of a drop, in the drop's order, to a new job.
    // Returns when the last one has been handed on.
    QCoro::Task<> DropObject(QList<QUrl> urls);
    void newCompress(const FolderItem& item);
    void newDecompress(const FolderItem& item);

    // The support folder of currentUser; empty without an account.
    QString supportFolder() const;

    bool handleMenuItem(const QString& itemName) override;
    void EnableMenuItems() override;

signals:
    // An item was handed to a job, with its shell path.
    void compressionStarted(const QString& location);
    void decompressionStarted(const QString& location);

protected:
    void Open();
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
