// SPDX-License-Identifier: MIT
#pragma once

#include <QFileDialog>
#include <QList>
#include <QUrl>

// A dialog that chooses several files and folders at once, to be handed on
// as a drop is. Double-clicking a folder opens it; "Open" with a folder
// selected chooses the folder itself. The toolkit's own dialog is used, as
// a platform dialog cannot choose files and folders together.
class ItemChooser : public QFileDialog
{
    Q_OBJECT
public:
    // What may be chosen: files and folders (to be handed on as a drop), or
    // files alone (archives to expand), where "Open" on a folder opens it.
    enum class Choosing { FilesAndFolders, FilesOnly };
    explicit ItemChooser(QWidget* parent = nullptr, Choosing choosing = Choosing::FilesAndFolders);
    Choosing choosing() const { return m_choosing; }

    // The path of an existing item with exactly its bytes (FileName), from
    // a path as the dialog shows it, in which a byte that is not UTF-8 became
    // U+FFFD. Each such part of the path is looked up among its folder's
    // entries; empty when no entry, or more than one, fits.
    static QString exactPath(const QString& shown);

    // The chosen items as file URLs carrying their names' bytes, in the
    // order chosen; items that cannot be told apart are left out.
    QList<QUrl> chosenUrls() const;

signals:
    void itemsChosen(const QList<QUrl>& urls);

public slots:
    void accept() override;

private:
    Choosing m_choosing;
};
