// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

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
} // namespace Formats
