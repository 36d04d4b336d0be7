// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>

#include <optional>
#include <utility>

// The header lines of an HTTP response, in the order the server sent them.
class InternetHeaders
{
public:
    void AppendHeader(const QString& name, const QString& value);
    int Count() const { return static_cast<int>(m_lines.size()); }
    QString Name(int index) const;
    QString Value(int index) const;
    // The value of the first header of that name, letter case ignored; empty
    // when there is none.
    QString Value(const QString& name) const;
    bool HasHeader(const QString& name) const;

    bool operator==(const InternetHeaders& other) const = default;

private:
    QList<QPair<QString, QString>> m_lines;
};
Q_DECLARE_METATYPE(InternetHeaders)

// Reads the head of an HTTP response (status line and header lines) from the
// bytes a server sends, piece by piece, as they come: no socket, no clock.
//
// Lines end in "\n", a "\r" before it dropped. The status line is
// "HTTP/<digits>.<digits>", blanks, three digits, then anything after a
// blank. A header line is "name: value", both trimmed; lines without a name
// (folded continuations among them) carry nothing the program reads. An
// empty line ends the head; what follows it is body. The head may take at
// most the bound it is made with, counted over every byte up to the end of
// its last line, a line still coming in included.
class HttpHead
{
public:
    enum class Step {
        More,     // the head is not complete yet
        Complete, // the head ended; take() holds the body bytes that came with it
        Unusable, // not an HTTP response, or a head over the bound
    };

    explicit HttpHead(qsizetype maxBytes) : m_maxBytes(maxBytes) {}

    // Takes the next piece of the response. Once it has answered Complete
    // or Unusable, later pieces change nothing.
    Step feed(QByteArrayView piece);
    // The bytes that followed the head in the pieces fed so far: the start
    // of the body (none when the response was unusable). Emptied by the call.
    QByteArray takeBody() { return std::exchange(m_pending, {}); }

    // What the head said so far: the status (0 until a status line was
    // read) and the header lines read so far.
    int status() const { return m_status; }
    const InternetHeaders& headers() const { return m_headers; }

    // The length the headers announce in Content-Length: none when the
    // header is missing, is not a plain decimal number of at most 18 digits,
    // or comes twice with different values.
    static std::optional<qint64> contentLength(const InternetHeaders& headers);

private:
    qsizetype m_maxBytes;
    Step m_step = Step::More;
    QByteArray m_pending;
    qsizetype m_headBytes = 0;
    bool m_statusRead = false; // a status "000" is a status line read too
    int m_status = 0;
    InternetHeaders m_headers;
};
