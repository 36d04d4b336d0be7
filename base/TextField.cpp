// SPDX-License-Identifier: MIT
#include "base/TextField.h"

#include <climits>

void TextField::Append(const QString& text)
{
    m_lines += static_cast<int>(text.count(QLatin1Char('\n')));
    if (m_pick)
        note(text);
    if (!m_cut && m_head.size() + text.size() <= kHeadCap) {
        m_head += text;
        return;
    }
    if (!m_cut) {
        m_cut = true;
        const qsizetype room = kHeadCap - m_head.size();
        m_head += QStringView(text).left(room);
        m_tail = text.mid(room);
    } else {
        m_tail += text;
    }
    if (m_tail.size() > 2 * kTailCap)
        m_tail.remove(0, m_tail.size() - kTailCap);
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
