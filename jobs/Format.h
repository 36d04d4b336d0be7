// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One archive format: how a compression job names its result and which
// toolbar item and picture stand for it.
struct Format
{
    QString name;        // compressFormat
    QString extension;   // compressEx
    QString toolbarItem; // the format's toolbar item
    QString caption;
    QString picture;
};

namespace Formats {
// zip, compress, gzip, bzip, in this order.
const QList<Format>& all();
const Format* byName(const QString& name);
// The archive format whose extension ends `fileName`, tested in the order
// .zip, .tar.Z, .tbz2, .tgz and without regard to letter case (Backup.ZIP is
// a zip archive); nullptr when the name is not an archive's.
const Format* ofArchive(const QString& fileName);
inline bool isArchive(const QString& fileName)
{
    return ofArchive(fileName) != nullptr;
}

// Asked-for expansion (--expand, "Expand…", the file managers' "Expand
// here") takes any name for an archive. The folder it expands into is named
// like the archive without its whole archive suffix (pkg-1.0.tar.gz:
// pkg-1.0; letter case does not count), the longest of archiveSuffixes()
// that ends the name. A name that ends in none of them, or is nothing but
// the suffix, gets kExpandedSuffix added instead (notes.bin:
// notes.bin.expanded), so that the folder is never taken for the archive.
const QStringList& archiveSuffixes();
inline const QString kExpandedSuffix = QStringLiteral(".expanded");
QString expandedName(const QString& archiveName);
} // namespace Formats
