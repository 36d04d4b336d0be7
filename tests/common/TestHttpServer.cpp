// SPDX-License-Identifier: MIT
#include "common/TestHttpServer.h"

QByteArray TestHttpServer::pattern(qsizetype size)
{
    QByteArray b(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        b[i] = char('a' + (i * 7 + i / 13) % 26);
    return b;
}

QByteArray TestHttpServer::endlessBytes(qsizetype size)
{
    static const QByteArray line = "0123456789abcde\n";
    QByteArray b;
    b.reserve(size);
    while (b.size() < size)
        b += line;
    b.truncate(size);
    return b;
}

TestHttpServer::Reply TestHttpServer::endless(qint64 length)
{
    Reply r;
    r.head = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n";
    if (length >= 0)
        r.head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    r.head += "\r\n";
    r.endlessBody = true;
    return r;
}

TestHttpServer::Reply TestHttpServer::page(int status, const QByteArray& reason,
                                           const QByteArray& body, bool withLength)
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

TestHttpServer::Reply TestHttpServer::raw(const QByteArray& head, const QByteArray& body)
{
    Reply r;
    r.head = head;
    r.body = body;
    return r;
}

TestHttpServer::TestHttpServer() : m_server(std::make_unique<QTcpServer>())
{
    m_server->listen(QHostAddress::LocalHost, 0);
    QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(),
                     [this] { accept(); });
}

QByteArray TestHttpServer::notFoundBody()
{
    return "<html><head><title>404 Not Found</title></head>\n"
           "<body><h1>Not Found</h1></body></html>\n";
}

void TestHttpServer::accept()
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

void TestHttpServer::read(const std::shared_ptr<Connection>& c)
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

void TestHttpServer::answer(const std::shared_ptr<Connection>& c, const Reply& reply)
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

void TestHttpServer::sendPieces(const std::shared_ptr<Connection>& c, QList<QByteArray> pieces,
                                Reply::End end)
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

void TestHttpServer::finish(const std::shared_ptr<Connection>& c, Reply::End end)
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

void TestHttpServer::flood(const std::shared_ptr<Connection>& c,
                           const std::function<QByteArray()>& more)
{
    if (!c->socket || c->done)
        return;
    if (c->socket->bytesToWrite() < 256 * 1024)
        c->socket->write(more());
    QTimer::singleShot(1, c->socket, [this, c, more] { flood(c, more); });
}
