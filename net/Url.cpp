// SPDX-License-Identifier: MIT
#include "net/Url.h"

namespace {

bool plainHostName(const QString& host)
{
    if (host.isEmpty())
        return false;
    for (const QChar c : host) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                        (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'_';
        if (!ok)
            return false;
    }
    return true;
}

bool ipv6Literal(const QString& host)
{
    if (host.isEmpty())
        return false;
    for (const QChar c : host) {
        if (!(c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f') || c == u':' ||
              c == u'.'))
            return false;
    }
    return true;
}

// Bytes that would end the request line or split it are sent escaped, so a
// path can never add a header of its own.
QByteArray requestPath(const QString& path)
{
    const QByteArray raw = path.toUtf8();
    QByteArray out;
    out.reserve(raw.size());
    for (const char ch : raw) {
        const auto b = static_cast<unsigned char>(ch);
        if (b <= 0x20 || b >= 0x7f) {
            out += '%';
            out += QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
        } else {
            out += ch;
        }
    }
    return out;
}

} // namespace

Url Url::parse(const QString& url)
{
    Url t;
    QString rest = url.trimmed();
    if (const qsizetype scheme = rest.indexOf(QLatin1String("://")); scheme >= 0)
        rest = rest.mid(scheme + 3);
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QString authority = slash < 0 ? rest : rest.left(slash);
    t.path = requestPath(slash < 0 ? QStringLiteral("/") : rest.mid(slash));

    QString portText;
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close < 0)
            return t;
        t.host = authority.mid(1, close - 1);
        const QString after = authority.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(QLatin1Char(':')))
            return t;
        portText = after.mid(1);
        if (!ipv6Literal(t.host))
            return t;
    } else {
        const qsizetype colon = authority.indexOf(QLatin1Char(':'));
        t.host = colon < 0 ? authority : authority.left(colon);
        if (colon >= 0)
            portText = authority.mid(colon + 1);
        if (!plainHostName(t.host))
            return t;
    }
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint port = portText.toUInt(&ok);
        if (!ok || port == 0 || port > 65535)
            return t;
        t.port = quint16(port);
    }
    t.valid = true;
    return t;
}
