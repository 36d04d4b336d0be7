#pragma once

#include <QString>

// A hidden text field that gathers a tool's output. Its line count (the
// number of line breaks) is kept as text is appended, so counting never
// rescans what was gathered before.
class TextField
{
public:
    void Append(const QString& text);
    void SetText(const QString& text);
    QString Text() const { return m_text; }
    // Number of line breaks in the text.
    int LineCount() const { return m_lines; }
    // The text read as a number the plain way: the leading integer, 0 if none.
    int Val() const;
    bool IsEmpty() const { return m_text.isEmpty(); }

private:
    QString m_text;
    int m_lines = 0;
};

// The leading integer of a text, truncated; 0 when it does not start with a number.
int Val(const QString& text);
