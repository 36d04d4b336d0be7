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

    // The first `size` bytes of an endless body: lines of 16 bytes.
    static QByteArray endlessBytes(qsizetype size)
    {
        static const QByteArray line = "0123456789abcde\n";
        QByteArray b;
        b.reserve(size);
        while (b.size() < size)
            b += line;
        b.truncate(size);
        return b;
    }
    // A reply whose body never ends, after a head with the given
    // Content-Length, or none when `length` is negative.
    static Reply endless(qint64 length = -1)
    {
        Reply r;
        r.head = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n";
        if (length >= 0)
            r.head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        r.head += "\r\n";
        r.endlessBody = true;
        return r;
    }

    static Reply page(int status, const QByteArray& reason, const QByteArray& body,
                      bool withLength = true)
    {
        Reply r;
        r.head = "HTTP/1.0 " + QByteArray::number(status) + ' ' + reason +
                 "\r\nContent-Type: application/octet-stream\r\n";
        if (withLength)
            r.head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        r.head += "\r\n";
        r.body = body;
        return r;
    }
    static Reply ok(const QByteArray& body) { return page(200, "OK", body); }
    // A reply whose head is written out as given.
    static Reply raw(const QByteArray& head, const QByteArray& body)
    {
        Reply r;
        r.head = head;
        r.body = body;
        return r;
    }

    TestHttpServer() : m_server(std::make_unique<QTcpServer>())
    {
        m_server->listen(QHostAddress::LocalHost, 0);
        QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(),
                         [this] { accept(); });
    }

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

    static QByteArray notFoundBody()
    {
        return "<html><head><title>404 Not Found</title></head>\n"
               "<body><h1>Not Found</h1></body></html>\n";
    }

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

    void accept()
    {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            auto c = std::make_shared<Connection>();
            c->socket = socket;
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, c] { read(c); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, c] {
                if (!c->done)
                    ++closedByClient;
                c->done = true;
                c->socket->deleteLater();
            });
        }
    }

    void read(const std::shared_ptr<Connection>& c)
    {
        c->request += c->socket->readAll();
        const qsizetype end = c->request.indexOf("\r\n\r\n");
        if (c->answered || end < 0)
            return;
        c->answered = true;
        const QByteArray request = c->request.left(end + 4);
        requests.append(request);
        const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
        const QByteArray path = words.size() > 1 ? words.at(1) : QByteArray();
        paths.append(path);
        const Reply reply = m_routes.value(path, page(404, "Not Found", notFoundBody()));
        answer(c, reply);
    }

    void answer(const std::shared_ptr<Connection>& c, const Reply& reply)
    {
        if (reply.silent)
            return;
        if (reply.headerFlood) {
            c->socket->write("HTTP/1.0 200 OK\r\n");
            flood(c, [] {
                QByteArray lines;
                for (int i = 0; i < 64; ++i)
                    lines += "X-Filler: " + QByteArray(100, 'a') + "\r\n";
                return lines;
            });
            return;
        }
        c->socket->write(reply.head);
        if (reply.endlessBody) {
            // 64 KiB, a whole number of 16-byte lines: pieces join seamlessly.
            const QByteArray chunk = endlessBytes(64 * 1024);
            flood(c, [chunk] { return chunk; });
            return;
        }
        const QByteArray body = reply.sendOnly < 0 ? reply.body : reply.body.left(reply.sendOnly);
        QList<QByteArray> pieces;
        const qsizetype step =
            qMax<qsizetype>(1, (body.size() + reply.pieces - 1) / qMax(1, reply.pieces));
        for (qsizetype at = 0; at < body.size(); at += step)
            pieces.append(body.mid(at, step));
        sendPieces(c, pieces, reply.end);
    }

    void sendPieces(const std::shared_ptr<Connection>& c, QList<QByteArray> pieces, Reply::End end)
    {
        if (!c->socket || c->done)
            return;
        if (!pieces.isEmpty()) {
            c->socket->write(pieces.takeFirst());
            c->socket->flush();
            if (!pieces.isEmpty()) {
                QTimer::singleShot(5, c->socket,
                                   [this, c, pieces, end] { sendPieces(c, pieces, end); });
                return;
            }
        }
        finish(c, end);
    }

    void finish(const std::shared_ptr<Connection>& c, Reply::End end)
    {
        if (end == Reply::End::Hold)
            return;
        c->done = true;
        if (end == Reply::End::Reset) {
            // No lingering: the peer sees a reset, not an orderly close.
            c->socket->flush();
            linger l{1, 0};
            ::setsockopt(int(c->socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &l, sizeof l);
            c->socket->abort();
            return;
        }
        c->socket->disconnectFromHost();
    }

    // Writes more() for as long as the client reads, keeping a little ahead
    // of it, never much more.
    template <typename More> void flood(const std::shared_ptr<Connection>& c, More more)
    {
        if (!c->socket || c->done)
            return;
        if (c->socket->bytesToWrite() < 256 * 1024)
            c->socket->write(more());
        QTimer::singleShot(1, c->socket, [this, c, more] { flood(c, more); });
    }

    std::unique_ptr<QTcpServer> m_server;
    QHash<QByteArray, Reply> m_routes;
};
