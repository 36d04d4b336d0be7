// SPDX-License-Identifier: MIT
// The hand-over message reader over any bytes: a message it takes names only
// absolute items, and written again by the program it reads the same.
#include "app/HandOverMessage.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const HandOverMessage::Read read = HandOverMessage::read(bytes);
    if (read.outcome != HandOverMessage::Read::Outcome::Complete)
        return 0;
    if (read.items.isEmpty() || (read.expand && !read.format.isEmpty()) ||
        (read.password && read.format.isEmpty()))
        std::abort();
    for (const QString& item : read.items) {
        if (!item.startsWith(QLatin1Char('/')))
            std::abort();
    }
    if (!read.startupId.isEmpty() && !HandOverMessage::isStartupId(read.startupId))
        std::abort();
    const QByteArray again =
        HandOverMessage::write(read.items, read.format, read.expand, read.startupId, read.password);
    if (again != bytes)
        std::abort();
    return 0;
}
