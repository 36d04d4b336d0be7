// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The X start-up notification a launcher follows a start with: it shows a
// busy cursor until the start has shown a window (Qt tells it so for a
// start's first window, from DESKTOP_STARTUP_ID) or tells it that the start
// is over. A start that hands its items to the running window ends without
// a window of its own; the running window, which has the X connection,
// ends the launcher's wait for it.
namespace StartupNotification {
// The "remove" message for `id`, as its chunks of 20 bytes go to the root
// window: the first a _NET_STARTUP_INFO_BEGIN message, the rest
// _NET_STARTUP_INFO, the last padded with NULs after the message's own
// terminating NUL. `id` is one HandOverMessage::isStartupId() accepts.
QList<QByteArray> removeChunks(QByteArrayView id);
// Tells the launcher on this program's X display that the start `id` is
// over; nothing on another platform, or when `id` is none.
void remove(QByteArrayView id);
} // namespace StartupNotification
