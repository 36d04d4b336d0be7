// SPDX-License-Identifier: MIT
#include "base/ShellForm.h"

#include <QStringList>

namespace {

// Writes names for sh one character at a time: those that are plain pass as they are and the
// others are quoted. A path is its components quoted one by one and joined with slashes. The unzip
// form is a separate layer that only disarms wildcards, so its result still needs shell quoting.
bool plain(QChar c)
{
    if (c.unicode() >= 0x80)
        return true; // sh gives no meaning to bytes outside ASCII
    if (c.isLetterOrNumber())
        return true;
    // A character missing here only gets a backslash, which does no harm where sh gives it no
    // meaning.
    switch (c.unicode()) {
    case '.':
    case '_':
    case '-':
    case '+':
    case ',':
    case ':':
    case '@':
    case '%':
    case '=':
        return true;
    default:
        return false;
    }
}

} // namespace

QString ShellForm::name(const QString& name)
{
    // Unquoted, an empty name would vanish from the command line instead of being an argument.
    if (name.isEmpty())
        return QStringLiteral("''");
    QString out;
    out.reserve(name.size() + 8);
    if (name.startsWith(QLatin1Char('-')))
        out += QStringLiteral("./");
    for (const QChar c : name) {
        if (c == QLatin1Char('\n'))
            out += QStringLiteral("'\n'");
        else if (c == QLatin1Char('\r'))
            // A typed carriage return would end the line, so it is produced
            // by printf inside double quotes instead.
            out += QStringLiteral("\"$(printf '\\r')\"");
        else if (plain(c))
            out += c;
        else
            out += QLatin1Char('\\') + c;
    }
    return out;
}

QString ShellForm::path(const QString& absolutePath)
{
    const QStringList parts = absolutePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QStringLiteral("/");
    QString out;
    for (const QString& part : parts)
        out += QLatin1Char('/') + name(part);
    return out;
}

QString ShellForm::unzipLiteral(const QString& name)
{
    QString out;
    for (const QChar c : name) {
        switch (c.unicode()) {
        case '[':
            // A set holding one character matches just that character: "a[1]" becomes "a[[]1]",
            // where the "]" left over stands for itself.
            out += QStringLiteral("[[]");
            break;
        case '*':
            out += QStringLiteral("[*]");
            break;
        case '?':
            out += QStringLiteral("[?]");
            break;
        case '\\':
            out += QStringLiteral("[\\\\]");
            break;
        default:
            out += c;
        }
    }
    return out;
}
