// SPDX-License-Identifier: MIT
#include "base/TextField.h"

#include <climits>

void TextField::Append(const QString& text)
{
    m_lines += static_cast<int>(text.count(QLatin1Char('\n')));
    if (m_pick)
        note(text);
    QStringView rest(text);
    if (!m_cut) {
        const qsizetype room = kHeadCap - m_head.size();
        if (rest.size() <= room) {
            m_head += rest;
            return;
        }
        m_cut = true;
        m_head += rest.left(room);
        rest = rest.mid(room);
    }
    // A string keeps the room it once grew to: the tail is made anew from
    // its last characters rather than cut in place, so that one large piece
    // of output does not stay held as spare room for the rest of the run.
    if (rest.size() >= kTailCap) {
        m_tail = rest.right(kTailCap).toString();
        return;
    }
    m_tail += rest;
    if (m_tail.size() > 2 * kTailCap)
        m_tail = QStringView(m_tail).right(kTailCap).toString();
}

void TextField::note(QStringView text)
{
    for (;;) {
        const qsizetype eol = text.indexOf(QLatin1Char('\n'));
        const QStringView part = eol < 0 ? text : text.left(eol);
        if (m_line.size() < kLineCap)
            m_line += part.left(kLineCap - m_line.size());
        if (eol < 0)
            return;
        if (m_noted.size() < kNoted && m_pick(m_line))
            m_noted << m_line;
        m_line.clear();
        text = text.mid(eol + 1);
    }
}

void TextField::SetText(const QString& text)
{
    m_head.clear();
    m_tail.clear();
    m_cut = false;
    m_line.clear();
    m_noted.clear();
    m_lines = 0;
    Append(text);
}

QString TextField::Text() const
{
    if (!m_cut)
        return m_head;
    const QStringView tail = QStringView(m_tail).right(kTailCap);
    return m_head + QStringLiteral("\n\u2026\n") + tail.toString();
}

int TextField::Val() const
{
    return ::Val(m_head);
}

int Val(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // A number beyond int saturates at the end its sign points to, so a
    // huge value still reads as huge rather than wrapping round.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long value = 0;
    while (i < n && text[i].isDigit() && text[i].unicode() < 0x80) {
        value = value * 10 + (text[i].unicode() - '0');
        if (value >= limit) {
            value = limit;
            break;
        }
        ++i;
    }
    return static_cast<int>(negative ? -value : value);
}
