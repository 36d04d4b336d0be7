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
