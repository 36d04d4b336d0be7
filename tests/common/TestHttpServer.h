// SPDX-License-Identifier: MIT
#pragma once

// A real HTTP server on 127.0.0.1 with canned replies, for the tests of the
// HTTP client and of everything that downloads through it. Each reply can be
// sent whole, in pieces, cut short, reset, held open, never sent, as an
// endless flood of headers, or with a body that never ends.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <functional>
#include <memory>

class TestHttpServer
{
public:
    struct Reply
    {
        QByteArray head; // status line and headers, blank line included
        QByteArray body;
        int pieces = 1;          // the body goes out in this many pieces, one per timer turn
        qsizetype sendOnly = -1; // body bytes actually sent; -1 for all
        enum class End { Close, Reset, Hold } end = End::Close;
        bool silent = false;      // accepts and never answers
        bool headerFlood = false; // a status line, then header lines for ever
        bool endlessBody = false; // the head, then endlessBytes() for ever
    };

    // A body of `size` letters in a pattern that shows a piece lost, repeated
    // or out of place.
    static QByteArray pattern(qsizetype size);
    // The first `size` bytes of an endless body: lines of 16 bytes.
    static QByteArray endlessBytes(qsizetype size);
    // A reply whose body never ends, after a head with the given
    // Content-Length, or none when `length` is negative.
    static Reply endless(qint64 length = -1);

    static Reply page(int status, const QByteArray& reason, const QByteArray& body,
                      bool withLength = true);
    static Reply ok(const QByteArray& body) { return page(200, "OK", body); }
    // A reply whose head is written out as given.
    static Reply raw(const QByteArray& head, const QByteArray& body);

    TestHttpServer();

    bool isListening() const { return m_server->isListening(); }
    quint16 port() const { return m_server->serverPort(); }
    QString hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }

    // Paths without a route get a small 404 page.
    void route(const QByteArray& path, const Reply& reply) { m_routes.insert(path, reply); }

    // Every request received, byte for byte, in order.
    QList<QByteArray> requests;
    // The paths of those requests.
    QList<QByteArray> paths;
    // Connections that the client closed before the server was done with them.
    int closedByClient = 0;

    static QByteArray notFoundBody();

private:
    struct Connection
    {
        // QAbstractSocket: `disconnected` is also sent from the socket's
        // destructor, when it is no longer a QTcpSocket.
        QPointer<QAbstractSocket> socket;
        QByteArray request;
        bool answered = false;
        bool done = false;
    };

    void accept();

    void read(const std::shared_ptr<Connection>& c);

    void answer(const std::shared_ptr<Connection>& c, const Reply& reply);

    void sendPieces(const std::shared_ptr<Connection>& c, QList<QByteArray> pieces, Reply::End end);

    void finish(const std::shared_ptr<Connection>& c, Reply::End end);

    // Writes more() for as long as the client reads, keeping a little ahead
    // of it, never much more.
    void flood(const std::shared_ptr<Connection>& c, const std::function<QByteArray()>& more);

    std::unique_ptr<QTcpServer> m_server;
    QHash<QByteArray, Reply> m_routes;
};
