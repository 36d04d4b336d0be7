// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// Where an HTTP request goes, read from [scheme://]host[:port][/path]. The
// scheme is dropped, the port defaults to 80 and the path to "/". Hosts are
// plain names (letters, digits, ".", "-", "_") or IPv6 literals in
// brackets; anything else, or a port outside 1..65535, makes the address
// invalid.
struct Url
{
    QString host;
    quint16 port = 80;
    // The path as it goes into the request line: bytes that would end or
    // split that line, and every byte outside printable ASCII, escaped.
    QByteArray path;
    bool valid = false;

    static Url parse(const QString& url);
};
