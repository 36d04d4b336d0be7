// SPDX-License-Identifier: MIT
#pragma once

#include "base/FileName.h"

#include <QList>
#include <QTest>

#include <utility>

// Names that shells, tools and text encodings would misread: the one table
// every test of names draws its rows from. A name given as bytes that are not
// UTF-8 is carried the way the program carries it (FileName).
inline QList<std::pair<const char*, QString>> hostileNameList()
{
    const auto raw = [](const char* bytes) { return FileName::decode(QByteArray(bytes)); };
    return {
        {"name with blanks", QStringLiteral("Q3 Report")},
        {"name with a single quote", QStringLiteral("it's")},
        {"name with double quotes", QStringLiteral("say \"hi\"")},
        {"name with a backquote", QStringLiteral("back`touch pwned`")},
        {"name with a command substitution", QStringLiteral("$(touch pwned)")},
        {"name with a variable", QStringLiteral("$HOME and ${PATH}")},
        {"name with a semicolon", QStringLiteral("a;touch pwned")},
        {"name with an ampersand", QStringLiteral("a&touch pwned")},
        {"name with a pipe", QStringLiteral("a|touch pwned")},
        {"name with a star", QStringLiteral("star*")},
        {"name with a question mark", QStringLiteral("what?")},
        {"name with brackets", QStringLiteral("[x] y")},
        {"name starting with a dash", QStringLiteral("-rf")},
        {"name starting with a tilde", QStringLiteral("~root")},
        {"name with a line break", QStringLiteral("line\nbreak")},
        {"name with a carriage return", QStringLiteral("cr\rname")},
        {"name with a tab", QStringLiteral("tab\tname")},
        {"name with an escape character", QStringLiteral("esc\x1b[31mred")},
        {"name with a backslash", QStringLiteral("back\\slash\\")},
        {"name starting with a backslash", QStringLiteral("\\n")},
        {"name with redirections", QStringLiteral("<in >out 2>&1")},
        {"name with braces and a hash", QStringLiteral("#{a,b} !x")},
        {"name that is only an extension", QStringLiteral(".zip")},
        {"non-ASCII name", QStringLiteral("naïve Ünïcode 日本")},
        {"name with an at sign and percent", QStringLiteral("@x %d =y")},
        // "??" would match the sibling "photo ab day".
        {"name beyond the basic plane", QStringLiteral("photo \U0001F4F7 day")},
        {"name that is not UTF-8", raw("caf\xe9 \xff\xfe")},
        {"name with an overlong UTF-8 slash", raw("over\xc0\xaflong")},
    };
}

inline void hostileNames()
{
    QTest::addColumn<QString>("name");
    for (const auto& [row, name] : hostileNameList())
        QTest::newRow(row) << name;
}

// For each name, a sibling that a reading of the name as a pattern, or with
// its odd bytes dropped, would pick up instead.
inline QString decoyOf(const QString& name)
{
    if (name.contains(QChar(0xD83D)))
        return QStringLiteral("photo ab day");
    QString out;
    for (const QChar c : name)
        out += (c.unicode() < 0x20 || c.isSurrogate() || QStringLiteral("*?[]\\").contains(c))
                   ? QStringLiteral("a")
                   : QString(c);
    return out == name ? QString() : out;
}
