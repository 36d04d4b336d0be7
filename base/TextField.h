// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// A hidden text field that gathers a tool's output. Its line count (the
// number of line breaks) is kept as text is appended, so counting never
// rescans what was gathered before. The text itself is bounded: a tool may
// print a line per item for millions of items, so beyond a cap only the
// start, the end and the lines a filter picks are kept.
class TextField
{
public:
    void Append(const QString& text);
    void SetText(const QString& text);
    // All the text while it is below the cap; beyond, its start and its end.
    QString Text() const;
    // Number of line breaks in the text.
    int LineCount() const { return m_lines; }
    // The text read as a number the plain way: the leading integer, 0 if none.
    int Val() const;
    bool IsEmpty() const { return m_head.isEmpty(); }
    // Whole lines for which `pick` holds are noted, the first kNoted of them,
    // wherever they stand in the text.
    void setNoteFilter(std::function<bool(QStringView line)> pick) { m_pick = std::move(pick); }
    const QStringList& notedLines() const { return m_noted; }

    static constexpr qsizetype kHeadCap = 64 * 1024;
    static constexpr qsizetype kTailCap = 16 * 1024;
    static constexpr qsizetype kLineCap = 4096;
    static constexpr int kNoted = 64;

private:
    void note(QStringView text);

    QString m_head;
    QString m_tail;
    bool m_cut = false;
    QString m_line; // the line being gathered, for the filter
    QStringList m_noted;
    std::function<bool(QStringView)> m_pick;
    int m_lines = 0;
};

// The leading integer of a text, truncated; 0 when it does not start with a
// number. One beyond int gives INT_MAX, or INT_MIN when negative.
int Val(const QString& text);
