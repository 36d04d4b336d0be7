// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

// One archive format: how a compression job names its result and makes it,
// and which toolbar item and picture stand for it. Everything that differs
// between the formats is here, so that no code asks a format for its name.
struct Format
{
    // What writes the archive: ditto's zip form, or a tar archive through a
    // compression filter.
    enum class Archiver { Zip, Tar };

    QString name;        // compressFormat
    QString extension;   // compressEx
    QString toolbarItem; // the format's toolbar item; empty for one not on the toolbar
    QString caption;
    QString picture; // empty for one not on the toolbar
    Archiver archiver = Archiver::Zip;
    QString tarFilter; // ditto's -t compression; empty for zip
};

namespace Formats {
// The four rows, each one object for the whole run.
const Format& zip();
const Format& compress();
const Format& bzip();
const Format& gzip();
// Two more that the command line (and so the file managers' actions) may
// ask for: tar with zstd (.tar.zst) and with xz (.tar.xz).
const Format& zstd();
const Format& xz();

// The table, in the one order the formats are ever offered or tried in: the
// toolbar's (and the Format menu's), which is also the order in which a
// name's suffix is tested.
using Table = std::array<std::reference_wrapper<const Format>, 4>;
const Table& all();

// The formats only a command line asks for: never on the toolbar or in the
// Format menu, never chosen for a drop, and their suffixes do not make a
// dropped item an archive to expand.
using CommandLineTable = std::array<std::reference_wrapper<const Format>, 2>;
const CommandLineTable& commandLineOnly();

// The row of a format name (the command line's --format), the toolbar's or
// one of commandLineOnly(), without regard to letter case; nullptr when
// there is none.
const Format* byName(const QString& name);
// The archive format whose extension ends `fileName`, tested in table order
// (.zip, .tar.Z, .tbz2, .tgz) and without regard to letter case (Backup.ZIP
// is a zip archive); nullptr when the name is not an archive's.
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
