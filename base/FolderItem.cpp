// SPDX-License-Identifier: MIT
#include "base/FolderItem.h"

#include "base/FileName.h"
#include "base/ShellForm.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

// Holds one cleaned absolute path and answers questions about it. Names, parents and children are
// worked out from the text alone, while the checks, the move and the removal pass the encoded
// bytes to system calls. No answer is cached, so each check sees the file system as it is at that
// moment.
FolderItem::FolderItem(const QString& absolutePath)
    : m_path(absolutePath.isEmpty() ? QString() : QDir::cleanPath(absolutePath))
{
}

QString FolderItem::Name() const
{
    if (m_path == QLatin1String("/"))
        return {};
    return m_path.section(QLatin1Char('/'), -1);
}

QString FolderItem::ShellPath() const
{
    return ShellForm::path(m_path);
}

FolderItem FolderItem::Parent() const
{
    if (isNull() || m_path == QLatin1String("/"))
        return {};
    // For "/a/b" the cut is at 2 and gives "/a"; for "/a" it is at 0, where the parent is the root
    // and not an empty path.
    const qsizetype cut = m_path.lastIndexOf(QLatin1Char('/'));
    return FolderItem(cut <= 0 ? QStringLiteral("/") : m_path.left(cut));
}

FolderItem FolderItem::Child(const QString& name) const
{
    if (m_path == QLatin1String("/"))
        return FolderItem(QLatin1Char('/') + name);
    return FolderItem(m_path + QLatin1Char('/') + name);
}

bool FolderItem::Exists() const
{
    struct stat st
    {
    };
    return !isNull() && ::lstat(FileName::encode(m_path).constData(), &st) == 0;
}

bool FolderItem::Directory() const
{
    struct stat st
    {
    };
    // Unlike Exists(), this follows links, so a link to a folder counts as a folder.
    return !isNull() && ::stat(FileName::encode(m_path).constData(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

bool FolderItem::ReadText(QString& text) const
{
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    text = QString::fromUtf8(f.readAll());
    return true;
}

bool FolderItem::WriteText(const QString& text) const
{
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    f.write(text.toUtf8());
    // An earlier failed write makes commit() fail too, so its result covers both steps.
    return f.commit();
}

bool FolderItem::MoveTo(const FolderItem& target) const
{
    const QByteArray from = FileName::encode(m_path);
    const QByteArray to = FileName::encode(target.m_path);
    // The kernel checks for the target and renames in one step, so no item can appear there in
    // between and be replaced.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // These two errors mean the flag or the call is not supported; others, such as EEXIST, are
    // final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the no-replace rename: a hard link fails on an
    // existing name just the same.
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

namespace {
int openUp(const char* path, const struct stat* st, int type, FTW*)
{
    // Folders kept read-only (as a copy keeps them) are opened up so that
    // what is inside can be removed.
    if (type == FTW_D && (st->st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(path, st->st_mode | S_IRWXU);
    // A nonzero result would end the walk.
    return 0;
}

int removeOne(const char* path, const struct stat*, int type, FTW*)
{
    // An entry that cannot be removed does not end the walk: the rest still
    // goes, and RemoveTree reports what stayed.
    if (type == FTW_DP)
        ::rmdir(path);
    else
        ::unlink(path);
    return 0;
}
} // namespace

bool FolderItem::RemoveTree() const
{
    // An item that is not there counts as removed; this also keeps a null item's empty path from
    // the walks.
    if (!Exists())
        return true;
    // The first walk reports a folder before its contents, so it is opened up in time; the second,
    // with FTW_DEPTH, reports it after them, when it can be empty. FTW_PHYS keeps both from
    // following links.
    const QByteArray path = FileName::encode(m_path);
    ::nftw(path.constData(), openUp, 32, FTW_PHYS);
    ::nftw(path.constData(), removeOne, 32, FTW_PHYS | FTW_DEPTH);
    return !Exists();
}
