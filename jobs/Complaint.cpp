// SPDX-License-Identifier: MIT
#include "jobs/Complaint.h"

#include "base/TextField.h"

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
