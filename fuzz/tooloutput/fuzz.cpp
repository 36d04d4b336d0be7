// SPDX-License-Identifier: MIT
// The complaint reader over any output a tool may print, read as a job's
// session decodes it: a complaint is one line made of the output's text.
#include "jobs/ToolOutput.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines)
        (void)(ToolOutput::starts(line) || ToolOutput::continues(line));
    const QString complaint = ToolOutput::first(lines);
    if (complaint.contains(QLatin1Char('\n')) || complaint.size() > text.size())
        std::abort();
    return 0;
}
