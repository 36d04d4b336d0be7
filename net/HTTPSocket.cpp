// SPDX-License-Identifier: MIT
#include "net/HTTPSocket.h"

#include "net/Url.h"

#include <QPointer>
#include <QTcpSocket>

#include <cerrno>
#include <optional>

namespace {

constexpr qint64 readBufferBytes = 64 * 1024;

int errorNumber(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return ECONNREFUSED;
    case QAbstractSocket::HostNotFoundError:
        return EHOSTUNREACH;
    case QAbstractSocket::SocketTimeoutError:
        return ETIMEDOUT;
    case QAbstractSocket::NetworkError:
        return ENETUNREACH;
    case QAbstractSocket::SocketAccessError:
        return EACCES;
    case QAbstractSocket::SocketResourceError:
        return EMFILE;
    case QAbstractSocket::RemoteHostClosedError:
        return ECONNRESET;
    default:
        return EIO;
    }
}

} // namespace

const int HTTPSocket::bodyTooLarge = EFBIG;

HTTPSocket::HTTPSocket(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<InternetHeaders>();
    qRegisterMetaType<FolderItem>();
    m_silence.setSingleShot(true);
    m_silence.setInterval(std::chrono::seconds(60));
    connect(&m_silence, &QTimer::timeout, this, &HTTPSocket::onSilence);
}

HTTPSocket::~HTTPSocket()
{
    drop();
}

void HTTPSocket::setInactivityTimeout(std::chrono::milliseconds timeout)
{
    m_silence.setInterval(timeout);
}

qint64 HTTPSocket::AnnouncedLength(const InternetHeaders& headers)
{
    return HttpHead::contentLength(headers).value_or(0);
}

void HTTPSocket::Get(const QString& url, const QString& filePath, qint64 maxBodyBytes)
{
    Get(url, FolderItem(filePath), maxBodyBytes);
}

void HTTPSocket::Get(const QString& url, const FolderItem& file, qint64 maxBodyBytes)
{
    drop();
    m_url = url;
    m_file = file;
    m_maxBody = qMax<qint64>(0, maxBodyBytes);
    m_state = State::Connecting;

    // Failures to start are reported from the event loop, like every other
    // event, so that Get always returns before any handler runs.
    const auto failLater = [this](int code) {
        const quint64 generation = m_generation;
        QTimer::singleShot(0, this, [this, generation, code] {
            if (generation == m_generation)
                fail(code);
        });
    };

    m_out.setFileName(file.AbsolutePath());
    if (file.isNull() || !m_out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        failLater(1);
        return;
    }
    const Url target = Url::parse(url);
    if (!target.valid) {
        failLater(EHOSTUNREACH);
        return;
    }
    m_host = target.host;
    m_port = target.port;
    m_path = target.path;

    m_socket = new QTcpSocket(this);
    // Bounded, so a fast server cannot fill memory while a handler runs a
    // nested event loop: the rest waits in the system's buffers.
    m_socket->setReadBufferSize(readBufferBytes);
    connect(m_socket, &QTcpSocket::connected, this, &HTTPSocket::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &HTTPSocket::onReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &HTTPSocket::onSocketError);
    connect(m_socket, &QTcpSocket::disconnected, this, &HTTPSocket::onSocketError);
    m_silence.start();
    m_socket->connectToHost(m_host, m_port);
}

void HTTPSocket::Abort()
{
    drop();
}

void HTTPSocket::drop()
{
    ++m_generation;
    m_silence.stop();
    if (m_socket) {
        QTcpSocket* socket = std::exchange(m_socket, nullptr);
        socket->disconnect(this);
        socket->abort();
        // The socket may be the one whose signal is being handled right now,
        // even when this client itself is being destroyed by that handler:
        // it must outlive both, so it leaves this client's children.
        socket->setParent(nullptr);
        socket->deleteLater();
    }
    if (m_out.isOpen())
        m_out.close();
    m_state = State::Idle;
    m_head.reset();
    m_status = 0;
    m_headers = {};
    m_total = 0;
    m_received = 0;
}

void HTTPSocket::onConnected()
{
    QByteArray hostHeader =
        m_host.contains(QLatin1Char(':')) ? '[' + m_host.toLatin1() + ']' : m_host.toLatin1();
    if (m_port != 80)
        hostHeader += ':' + QByteArray::number(m_port);
    const QByteArray request = "GET " + m_path + " HTTP/1.0\r\n" + "Accept: */*\r\n" +
                               "Accept-Language: en\r\n" + "Host: " + hostHeader + "\r\n\r\n";
    m_state = State::Head;
    m_head.emplace(maxHeaderBytes);
    m_silence.start();
    m_socket->write(request);
}

void HTTPSocket::onReadyRead()
{
    const QPointer<HTTPSocket> self(this);
    const quint64 generation = m_generation;
    while (m_socket && m_socket->bytesAvailable() > 0) {
        // readAll, not read(n): emptying the bounded buffer through it is what
        // lets the socket resume reading from the system.
        QByteArray data = m_socket->readAll();
        if (data.isEmpty())
            break;
        m_silence.start();
        if (m_state == State::Head) {
            const HttpHead::Step step = m_head->feed(data);
            m_status = m_head->status();
            m_headers = m_head->headers();
            if (step == HttpHead::Step::Unusable) {
                complete();
                return;
            }
            if (step == HttpHead::Step::More)
                continue;
            m_total = AnnouncedLength(m_headers);
            m_state = State::Body;
            // Refused before a byte of the body is written: the server is not
            // read any further.
            if (const std::optional<qint64> length = HttpHead::contentLength(m_headers);
                length && *length > m_maxBody) {
                refuseBody();
                return;
            }
            data = m_head->takeBody();
            m_head.reset();
        }
        takeBody(data);
        if (!self || generation != m_generation)
            return;
    }
}

void HTTPSocket::takeBody(const QByteArray& piece)
{
    const std::optional<qint64> length = HttpHead::contentLength(m_headers);
    QByteArray data = piece;
    // Whatever a server sends beyond the length it announced is not part of
    // the body.
    if (length && data.size() > *length - m_received)
        data.truncate(*length - m_received);
    // Without a length only the limit ends a body that never ends.
    if (!length && data.size() > m_maxBody - m_received) {
        refuseBody();
        return;
    }
    if (!data.isEmpty()) {
        if (m_out.write(data) != data.size() || !m_out.flush()) {
            complete();
            return;
        }
        m_received += data.size();
        const QPointer<HTTPSocket> self(this);
        const quint64 generation = m_generation;
        emit ReceiveProgress(m_received, m_total, data);
        if (!self || generation != m_generation)
            return;
    }
    // The body is complete: there is nothing left to wait for, even from a
    // server that keeps the connection open.
    if (length && m_received >= *length)
        complete();
}

void HTTPSocket::onSocketError()
{
    if (m_state == State::Idle)
        return;
    if (m_state == State::Connecting) {
        fail(m_socket ? errorNumber(m_socket->error()) : EIO);
        return;
    }
    // What arrived before the connection ended is still part of the transfer.
    const QPointer<HTTPSocket> self(this);
    const quint64 generation = m_generation;
    onReadyRead();
    if (self && generation == m_generation && m_state != State::Idle)
        complete();
}

void HTTPSocket::onSilence()
{
    if (m_state == State::Connecting)
        fail(ETIMEDOUT);
    else if (m_state != State::Idle)
        complete();
}

void HTTPSocket::complete()
{
    if (m_state == State::Idle)
        return;
    const QString url = m_url;
    const int status = m_status;
    const InternetHeaders headers = m_headers;
    const FolderItem file = m_file;
    drop();
    emit DownloadComplete(url, status, headers, file);
}

void HTTPSocket::fail(int code)
{
    drop();
    emit Error(code);
}

void HTTPSocket::refuseBody()
{
    // What came of a refused body is of no use to anyone: it goes, and
    // nothing else is read from the connection, which drop() aborts.
    const QString path = m_out.fileName();
    drop();
    QFile::remove(path);
    emit Error(bodyTooLarge);
}
