// SPDX-License-Identifier: MIT
#include "app/StartupNotification.h"

#include "app/HandOverMessage.h"

#include <QGuiApplication>
#include <QList>

#if TAVREL_X11_STARTUP
#include <memory>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>
#endif

namespace {
// Format 8 client messages carry exactly 20 data bytes, and remove() copies a whole chunk into
// that field, so a larger value would overrun it.
constexpr qsizetype kChunk = 20;
} // namespace

QList<QByteArray> StartupNotification::removeChunks(QByteArrayView id)
{
    // The message ends with its NUL, which may start a chunk of its own.
    const QByteArray message = QByteArray("remove: ID=") + id.toByteArray() + '\0';
    QList<QByteArray> chunks;
    // The prefix takes 11 bytes and the NUL one: an 8-byte id fills one chunk exactly, while a
    // 9-byte id makes 21 bytes, so the second chunk is the NUL and 19 bytes of padding.
    for (qsizetype at = 0; at < message.size(); at += kChunk) {
        QByteArray chunk = message.mid(at, kChunk);
        chunk.append(kChunk - chunk.size(), '\0');
        chunks << chunk;
    }
    return chunks;
}

void StartupNotification::remove(QByteArrayView id)
{
    if (!HandOverMessage::isStartupId(id))
        return;
#if TAVREL_X11_STARTUP
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return;
    // Each call waits for the server's reply, which the caller must free. The 0 asks the server to
    // create a missing atom, so XCB_ATOM_NONE here means the request failed.
    const auto atom = [connection](const char* name) -> xcb_atom_t {
        const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection,
                                  xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name),
                                  nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    };
    const xcb_atom_t begin = atom("_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom("_NET_STARTUP_INFO");
    if (begin == XCB_ATOM_NONE || more == XCB_ATOM_NONE)
        return;
    bool first = true;
    for (const QByteArray& chunk : removeChunks(id)) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = screen->root;
        event.type = first ? begin : more;
        std::memcpy(event.data.data8, chunk.constData(), size_t(chunk.size()));
        // Sent to the root window, the event reaches the clients that selected property changes
        // there.
        xcb_send_event(connection, 0, screen->root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&event));
        first = false;
    }
    // xcb_send_event only queues its request; without the flush the messages could sit in the
    // buffer.
    xcb_flush(connection);
#endif
}
