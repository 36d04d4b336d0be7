// SPDX-License-Identifier: MIT
#include "jobs/Format.h"

const Format& Formats::zip()
{
    static const Format row{.name = QStringLiteral("zip"),
                            .extension = QStringLiteral(".zip"),
                            .toolbarItem = QStringLiteral("zipToolbar"),
                            .caption = QStringLiteral("Zip"),
                            .picture = QStringLiteral("Zip"),
                            .archiver = Format::Archiver::Zip,
                            .tarFilter = QString()};
    return row;
}

const Format& Formats::compress()
{
    static const Format row{.name = QStringLiteral("compress"),
                            .extension = QStringLiteral(".tar.Z"),
                            .toolbarItem = QStringLiteral("compressToolbar"),
                            .caption = QStringLiteral("Compress"),
                            .picture = QStringLiteral("compress"),
                            .archiver = Format::Archiver::Tar,
                            .tarFilter = QStringLiteral("compress")};
    return row;
}

const Format& Formats::bzip()
{
    static const Format row{.name = QStringLiteral("bzip"),
                            .extension = QStringLiteral(".tbz2"),
                            .toolbarItem = QStringLiteral("bzipToolbar"),
                            .caption = QStringLiteral("Bzip2"),
                            .picture = QStringLiteral("Bzip"),
                            .archiver = Format::Archiver::Tar,
                            .tarFilter = QStringLiteral("bzip2")};
    return row;
}

const Format& Formats::gzip()
{
    static const Format row{.name = QStringLiteral("gzip"),
                            .extension = QStringLiteral(".tgz"),
                            .toolbarItem = QStringLiteral("gzipToolbar"),
                            .caption = QStringLiteral("Gzip"),
                            .picture = QStringLiteral("Gzip"),
                            .archiver = Format::Archiver::Tar,
                            .tarFilter = QStringLiteral("gzip")};
    return row;
}

const Format& Formats::zstd()
{
    static const Format row{.name = QStringLiteral("zstd"),
                            .extension = QStringLiteral(".tar.zst"),
                            .toolbarItem = QString(),
                            .caption = QStringLiteral("Zstandard"),
                            .picture = QString(),
                            .archiver = Format::Archiver::Tar,
                            .tarFilter = QStringLiteral("zstd")};
    return row;
}

const Format& Formats::xz()
{
    static const Format row{.name = QStringLiteral("xz"),
                            .extension = QStringLiteral(".tar.xz"),
                            .toolbarItem = QString(),
                            .caption = QStringLiteral("XZ"),
                            .picture = QString(),
                            .archiver = Format::Archiver::Tar,
                            .tarFilter = QStringLiteral("xz")};
    return row;
}

const Formats::Table& Formats::all()
{
    static const Table table = {zip(), compress(), bzip(), gzip()};
    return table;
}

const Formats::CommandLineTable& Formats::commandLineOnly()
{
    static const CommandLineTable table = {zstd(), xz()};
    return table;
}

const Format* Formats::byName(const QString& name)
{
    const auto in = [&name](const auto& table) -> const Format* {
        for (const Format& f : table) {
            if (f.name.compare(name, Qt::CaseInsensitive) == 0)
                return &f;
        }
        return nullptr;
    };
    if (const Format* f = in(all()))
        return f;
    return in(commandLineOnly());
}

const Format* Formats::ofArchive(const QString& fileName)
{
    for (const Format& f : all()) {
        if (fileName.size() >= f.extension.size() &&
            fileName.endsWith(f.extension, Qt::CaseInsensitive))
            return &f;
    }
    return nullptr;
}

const QStringList& Formats::archiveSuffixes()
{
    // Compound suffixes before their last part's own (.tar.gz is whole, not
    // .gz); the longest that ends a name is taken in any case.
    static const QStringList table = {
        QStringLiteral(".tar"),     QStringLiteral(".gtar"),     QStringLiteral(".tar.gz"),
        QStringLiteral(".tgz"),     QStringLiteral(".tar.Z"),    QStringLiteral(".taZ"),
        QStringLiteral(".tar.bz2"), QStringLiteral(".tar.bz"),   QStringLiteral(".tbz2"),
        QStringLiteral(".tbz"),     QStringLiteral(".tb2"),      QStringLiteral(".tar.xz"),
        QStringLiteral(".txz"),     QStringLiteral(".tar.lzma"), QStringLiteral(".tlz"),
        QStringLiteral(".tar.lz"),  QStringLiteral(".tar.zst"),  QStringLiteral(".tzst"),
        QStringLiteral(".tar.lz4"), QStringLiteral(".zip"),      QStringLiteral(".zipx"),
        QStringLiteral(".jar"),     QStringLiteral(".7z"),       QStringLiteral(".rar"),
        QStringLiteral(".cpio"),    QStringLiteral(".iso"),
    };
    return table;
}

QString Formats::expandedName(const QString& archiveName)
{
    qsizetype longest = 0;
    for (const QString& suffix : archiveSuffixes()) {
        if (suffix.size() > longest && archiveName.endsWith(suffix, Qt::CaseInsensitive))
            longest = suffix.size();
    }
    const QString base = archiveName.left(archiveName.size() - longest);
    // "." and ".." name folders that are there already, and not ours.
    if (longest == 0 || base.isEmpty() || base == QLatin1String(".") || base == QLatin1String(".."))
        return archiveName + kExpandedSuffix;
    return base;
}
