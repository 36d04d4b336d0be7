// SPDX-License-Identifier: MIT
#include "net/HttpHead.h"

#include <QRegularExpression>

void InternetHeaders::AppendHeader(const QString& name, const QString& value)
{
    m_lines.append({name, value});
}

QString InternetHeaders::Name(int index) const
{
    return index >= 0 && index < m_lines.size() ? m_lines.at(index).first : QString();
}

QString InternetHeaders::Value(int index) const
{
    return index >= 0 && index < m_lines.size() ? m_lines.at(index).second : QString();
}

QString InternetHeaders::Value(const QString& name) const
{
    for (const auto& line : m_lines) {
        if (line.first.compare(name, Qt::CaseInsensitive) == 0)
            return line.second;
    }
    return {};
}

bool InternetHeaders::HasHeader(const QString& name) const
{
    for (const auto& line : m_lines) {
        if (line.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

HttpHead::Step HttpHead::feed(QByteArrayView piece)
{
    if (m_step != Step::More) {
        if (m_step == Step::Complete)
            m_pending += piece;
        return m_step;
    }
    static const QRegularExpression statusLine(
        QStringLiteral("^HTTP/[0-9]+\\.[0-9]+ +([0-9]{3})( .*)?$"));
    m_pending += piece;
    const auto unusable = [this] {
        m_pending.clear();
        return m_step = Step::Unusable;
    };
    for (;;) {
        const qsizetype end = m_pending.indexOf('\n');
        if (end < 0) {
            return m_headBytes + m_pending.size() > m_maxBytes ? unusable() : m_step;
        }
        m_headBytes += end + 1;
        if (m_headBytes > m_maxBytes)
            return unusable();
        QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);

        if (!m_statusRead) {
            const auto match = statusLine.match(QString::fromLatin1(line));
            if (!match.hasMatch())
                return unusable();
            m_status = match.captured(1).toInt();
            m_statusRead = true;
            continue;
        }
        if (line.isEmpty())
            return m_step = Step::Complete;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        m_headers.AppendHeader(QString::fromLatin1(line.left(colon).trimmed()),
                               QString::fromLatin1(line.mid(colon + 1).trimmed()));
    }
}

std::optional<qint64> HttpHead::contentLength(const InternetHeaders& headers)
{
    std::optional<qint64> found;
    for (int i = 0; i < headers.Count(); ++i) {
        if (headers.Name(i).compare(QLatin1String("Content-Length"), Qt::CaseInsensitive) != 0)
            continue;
        const QString text = headers.Value(i).trimmed();
        // Digits only: no sign, no blanks inside, and short enough not to overflow.
        if (text.isEmpty() || text.size() > 18)
            return std::nullopt;
        for (const QChar c : text) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
        }
        const qint64 value = text.toLongLong();
        if (found && *found != value)
            return std::nullopt;
        found = value;
    }
    return found;
}
