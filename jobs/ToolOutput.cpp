// SPDX-License-Identifier: MIT
#include "jobs/ToolOutput.h"

#include <QRegularExpression>

namespace {
const QRegularExpression& head()
{
    // A tool names itself before its complaint; unzip also starts its
    // messages with a kind of problem. bsdtar's complaint may follow a
    // progress line that it had not finished ("a r12bsdtar: Write error").
    static const QRegularExpression re(QStringLiteral(
        "(?<![\\w.-])(ditto|bsdtar|untar|unzip|find|sh|mv|rm|mkdir|cd):\\s|(bsdtar|untar):\\s|"
        "^\\s*(error|warning|caution|skipping|checkdir error|file #\\d+)[^:]{0,40}:|"
        "write error|End-of-central-directory signature not found"));
    return re;
}

bool isSummary(const QString& text)
{
    // Lines that only say that an earlier line complained.
    return text.contains(QLatin1String("Error exit delayed from previous errors")) ||
           text.contains(QLatin1String("Removing leading"));
}

bool unzipProgress(QStringView line)
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*(inflating|extracting|creating|linking|testing|Archive):"));
    return re.match(line).hasMatch();
}
} // namespace

bool ToolOutput::starts(QStringView line)
{
    return head().match(line).hasMatch();
}

bool ToolOutput::continues(QStringView line)
{
    return !line.isEmpty() && line.front().isSpace() && !unzipProgress(line) && !starts(line);
}

QString ToolOutput::first(const QStringList& lines)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = head().match(lines[i]);
        if (!m.hasMatch())
            continue;
        QString text = lines[i].mid(m.capturedStart()).trimmed();
        if (isSummary(text))
            continue;
        while (i + 1 < lines.size() && continues(lines[i + 1]))
            text += QLatin1Char(' ') + lines[++i].trimmed();
        return text.simplified();
    }
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (!lines[i].trimmed().isEmpty())
            return lines[i].trimmed();
    }
    return {};
}
