// SPDX-License-Identifier: MIT
#pragma once

#include "base/FolderItem.h"
#include "net/HttpHead.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

class QTcpSocket;

// An HTTP/1.0 client that fetches one URL at a time into a file.
//
// Get returns at once; the events follow on the event loop. Every transfer
// ends in exactly one of DownloadComplete (the connection was made; whatever
// came is in the file) or Error (no connection, no target file, or a body
// over the limit), unless a new Get, Abort or the client's destruction drops
// it first: a dropped transfer raises nothing more. A handler of any of the
// events may call Get again.
//
// Servers are not trusted: the status line and the headers together may take
// at most maxHeaderBytes, a missing or unreadable Content-Length counts as 0,
// a connection that stays silent for inactivityTimeout ends the transfer, and
// a body may bring at most the limit its Get names. A body over that limit,
// announced or not, is refused: the connection is closed at once, the target
// file is removed and Error reports bodyTooLarge.
class HTTPSocket : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype maxHeaderBytes = 64 * 1024;
    // The body limit of a Get that names none: far above anything this
    // program fetches, yet small enough that no reply fills a disk.
    static constexpr qint64 defaultMaxBodyBytes = qint64(1) << 30;
    // The Error code of a refused body (the system's "file too large").
    static const int bodyTooLarge;

    explicit HTTPSocket(QObject* parent = nullptr);
    ~HTTPSocket() override;

    // Fetches `url` into `file`, which is created, or emptied if it exists.
    // The URL is [scheme://]host[:port][/path]: a scheme is dropped, the port
    // defaults to 80 and the path to "/". A transfer in progress is dropped.
    // A body of more than maxBodyBytes is refused (see above): one announced
    // as longer before a byte of it is written, an unannounced one as soon as
    // it passes the limit.
    void Get(const QString& url, const FolderItem& file, qint64 maxBodyBytes = defaultMaxBodyBytes);
    void Get(const QString& url, const QString& filePath,
             qint64 maxBodyBytes = defaultMaxBodyBytes);

    // Drops the transfer in progress, if any: its connection and file are
    // closed and nothing more is raised for it. The file keeps what came.
    void Abort();

    // True from Get until the transfer has ended or was dropped.
    bool IsConnected() const { return m_state != State::Idle; }

    // How long a connection attempt or a connection may stay silent before
    // the transfer is given up; 60 s unless changed.
    void setInactivityTimeout(std::chrono::milliseconds timeout);

    // The length a response announced in Content-Length: 0 when the header
    // is missing, is not a plain decimal number, or comes twice with
    // different values.
    static qint64 AnnouncedLength(const InternetHeaders& headers);

signals:
    // A piece of the body has been written to the file: the body bytes
    // received so far, the announced length (0 when none) and the piece.
    void ReceiveProgress(qint64 bytesReceived, qint64 totalBytes, const QByteArray& newData);
    // The transfer has ended after the connection was made: the server
    // closed the connection, the announced body is complete, the connection
    // was lost or stayed silent, or the response was unreadable (status 0).
    // The file is closed before this is raised.
    void DownloadComplete(const QString& url, int httpStatus, const InternetHeaders& headers,
                          const FolderItem& file);
    // The transfer could not start: 1 when the target file cannot be created,
    // otherwise the system's error number for the failed connection
    // (ECONNREFUSED, ETIMEDOUT, EHOSTUNREACH when the host cannot be found).
    // Or the body was refused as too large: bodyTooLarge, the target removed.
    void Error(int code);

private:
    enum class State { Idle, Connecting, Head, Body };

    void drop();
    void onConnected();
    void onReadyRead();
    void onSocketError();
    void onSilence();
    void takeBody(const QByteArray& data);
    void complete();
    void fail(int code);
    void refuseBody();

    State m_state = State::Idle;
    quint64 m_generation = 0; // tells a dropped transfer's queued work apart
    QTcpSocket* m_socket = nullptr;
    QFile m_out;
    QTimer m_silence;
    QString m_url;
    QString m_host;
    quint16 m_port = 80;
    QByteArray m_path;
    FolderItem m_file;
    std::optional<HttpHead> m_head;
    int m_status = 0;
    InternetHeaders m_headers;
    qint64 m_total = 0;
    qint64 m_received = 0;
    qint64 m_maxBody = defaultMaxBodyBytes;
};
