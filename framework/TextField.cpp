#include "framework/TextField.h"

void TextField::Append(const QString& text)
{
    m_text += text;
    m_lines += static_cast<int>(text.count(QLatin1Char('\n')));
}

void TextField::SetText(const QString& text)
{
    m_text.clear();
    m_lines = 0;
    Append(text);
}

int TextField::Val() const
{
    return ::Val(m_text);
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
    long long value = 0;
    while (i < n && text[i].isDigit() && text[i].unicode() < 0x80) {
        value = value * 10 + (text[i].unicode() - '0');
        if (value > 1000000000LL)
            break;
        ++i;
    }
    return static_cast<int>(negative ? -value : value);
}
