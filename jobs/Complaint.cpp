// SPDX-License-Identifier: MIT
#include "jobs/Complaint.h"

#include "base/TextField.h"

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

bool Complaint::starts(QStringView line)
{
    return head().match(line).hasMatch();
}

bool Complaint::continues(QStringView line)
{
    return !line.isEmpty() && line.front().isSpace() && !unzipProgress(line) && !starts(line);
}

QString Complaint::first(const QStringList& lines)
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

QString Complaint::wrappable(const QString& text)
{
    constexpr int kLongest = 40;
    QString out;
    int run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > kLongest) {
            out += QChar(0x200B); // a place to break the line
            run = 1;
        }
        out += c;
    }
    return out;
}

void Complaint::noteIn(TextField& field)
{
    field.setNoteFilter([inComplaint = false](QStringView line) mutable {
        inComplaint = starts(line) || (inComplaint && continues(line));
        return inComplaint;
    });
}
