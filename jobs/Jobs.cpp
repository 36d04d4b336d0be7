// SPDX-License-Identifier: MIT
#include "jobs/Jobs.h"

#include "jobs/Compression.h"
#include "jobs/Decompression.h"
#include "jobs/Format.h"
#include "jobs/FormatToolbar.h"

void Jobs::compress(const QString& location, const FolderItem& item, const FormatToolbar& toolbar,
                    bool withPassword)
{
    (new Compression)->Compress(location, item, toolbar.selectedFormat(), withPassword);
}

void Jobs::decompress(const QString& location, const FolderItem& item)
{
    (new Decompression)->Decompress(location, item);
}

void Jobs::expand(const QString& location, const FolderItem& item)
{
    (new Decompression)->Decompress(location, item, Formats::expandedName(item.Name()));
}
