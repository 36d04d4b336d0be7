// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// A file-system item by its absolute path: a file, a folder or nothing yet.
class FolderItem
{
public:
    FolderItem() = default;
    explicit FolderItem(const QString& absolutePath);

    bool isNull() const { return m_path.isEmpty(); }
    QString Name() const;
    QString AbsolutePath() const { return m_path; }
    QString ShellPath() const;
    FolderItem Parent() const;
    FolderItem Child(const QString& name) const;
    // Exists also for a dangling symbolic link: something stands there.
    bool Exists() const;
    bool Directory() const;

    // Reads the whole file as text; false when it cannot be opened.
    bool ReadText(QString& text) const;
    // Writes text as a new file beside the item and renames it into place,
    // so the item holds either its old or its new text, never a part.
    bool WriteText(const QString& text) const;
    // Moves the item to `target`, never replacing anything standing there.
    bool MoveTo(const FolderItem& target) const;
    // Removes the item and, for a folder, everything in it. Symbolic links
    // are removed, never followed.
    bool RemoveTree() const;

    bool operator==(const FolderItem& other) const = default;

private:
    QString m_path;
};
