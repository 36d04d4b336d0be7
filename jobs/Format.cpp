// SPDX-License-Identifier: MIT
#include "jobs/Format.h"

const QList<Format>& Formats::all()
{
    static const QList<Format> table = {
        {QStringLiteral("zip"), QStringLiteral(".zip"), QStringLiteral("zipToolbar"),
         QStringLiteral("Zip"), QStringLiteral("Zip")},
        {QStringLiteral("compress"), QStringLiteral(".tar.Z"), QStringLiteral("compressToolbar"),
         QStringLiteral("Compress"), QStringLiteral("compress")},
        {QStringLiteral("gzip"), QStringLiteral(".tgz"), QStringLiteral("gzipToolbar"),
         QStringLiteral("Gzip"), QStringLiteral("Gzip")},
        {QStringLiteral("bzip"), QStringLiteral(".tbz2"), QStringLiteral("bzipToolbar"),
         QStringLiteral("Bzip2"), QStringLiteral("Bzip")},
    };
    return table;
}

const Format* Formats::byName(const QString& name)
{
    for (const Format& f : all()) {
        if (f.name.compare(name, Qt::CaseInsensitive) == 0)
            return &f;
    }
    return nullptr;
}

const Format* Formats::ofArchive(const QString& fileName)
{
    static const char* const order[] = {"zip", "compress", "bzip", "gzip"};
    for (const char* n : order) {
        const Format* f = byName(QLatin1String(n));
        if (fileName.size() >= f->extension.size() &&
            fileName.endsWith(f->extension, Qt::CaseInsensitive))
            return f;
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
