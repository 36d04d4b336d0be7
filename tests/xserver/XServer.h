// SPDX-License-Identifier: MIT
#pragma once

// A connection to an X server of the test's own, for reading what the server
// holds about a program's windows. Qt's connection is never used for
// reading.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QThread>
#include <qwindowdefs.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

class XServer
{
public:
    // `display` as in DISPLAY; null: the DISPLAY of the environment.
    explicit XServer(const char* display = nullptr)
    {
        m_connection = xcb_connect(display, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_opacity = atom("_NET_WM_WINDOW_OPACITY");
    }
    ~XServer() { xcb_disconnect(m_connection); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool isValid() const
    {
        return !xcb_connection_has_error(m_connection) && m_opacity != XCB_ATOM_NONE;
    }

    // The window's opacity as the server holds it, to three places ("1.000"
    // for 0xffffffff); "none" when the window has no such property.
    QString opacity(WId window) const
    {
        const std::optional<quint32> value = cardinal(xcb_window_t(window), m_opacity);
        if (!value)
            return QStringLiteral("none");
        return QString::number(double(*value) / double(0xffffffffu), 'f', 3);
    }

    // A 32-bit CARDINAL property of the window, named; none when it has none.
    std::optional<quint32> cardinal(WId window, const char* name) const
    {
        return cardinal(xcb_window_t(window), atom(name));
    }

    // Polls the server alone until it holds `expected`, giving up after a
    // generous grace; the last reading.
    QString awaitOpacity(WId window, const QString& expected) const
    {
        const QDeadlineTimer grace(5000);
        QString seen = opacity(window);
        while (seen != expected && !grace.hasExpired()) {
            QThread::msleep(2);
            seen = opacity(window);
        }
        return seen;
    }

    // The windows below the root, to `depth` levels (a window manager puts
    // each client window into a frame of its own), whose _NET_WM_PID is
    // `pid` and whose _NET_WM_NAME is `title`.
    QList<WId> windowsOf(qint64 pid, const QByteArray& title, int depth = 3) const
    {
        QList<WId> found;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        if (screen)
            collect(screen->root, pid, title, depth, found);
        return found;
    }

private:
    void collect(xcb_window_t parent, qint64 pid, const QByteArray& title, int depth,
                 QList<WId>& found) const
    {
        if (depth <= 0)
            return;
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, parent), nullptr),
            &std::free);
        if (!tree)
            return;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        for (int i = 0; i < count; ++i) {
            const xcb_window_t w = children[i];
            if (cardinal(w, atom("_NET_WM_PID")) == std::optional<quint32>(quint32(pid)) &&
                text(w, "_NET_WM_NAME") == title)
                found << w;
            collect(w, pid, title, depth - 1, found);
        }
    }

    xcb_atom_t atom(const char* name) const
    {
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
        xcb_atom_t found = XCB_ATOM_NONE;
        if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_connection, cookie, nullptr)) {
            found = reply->atom;
            std::free(reply);
        }
        return found;
    }

    // A text property of any type, its first KiB.
    QByteArray text(xcb_window_t window, const char* name) const
    {
        const xcb_get_property_cookie_t cookie = xcb_get_property(
            m_connection, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(m_connection, cookie, nullptr), &std::free);
        if (!reply || reply->format != 8)
            return QByteArray();
        return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    }

    std::optional<quint32> cardinal(xcb_window_t window, xcb_atom_t property) const
    {
        const xcb_get_property_cookie_t cookie =
            xcb_get_property(m_connection, 0, window, property, XCB_ATOM_CARDINAL, 0, 1);
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(m_connection, cookie, nullptr), &std::free);
        if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 ||
            xcb_get_property_value_length(reply.get()) != 4)
            return std::nullopt;
        quint32 value = 0;
        std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
        return value;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_atom_t m_opacity = XCB_ATOM_NONE;
};
