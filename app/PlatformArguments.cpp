// SPDX-License-Identifier: MIT
#include "app/PlatformArguments.h"

#include "base/FileName.h"

#include <cstring>

namespace {
// Qt reads an option with one dash or two alike.
const char* withOneDash(const char* arg)
{
    return arg[0] == '-' && arg[1] == '-' ? arg + 1 : arg;
}
} // namespace

PlatformArguments::PlatformArguments(int argc, char** argv)
{
    QByteArray fromCommandLine;
    bool onCommandLine = false;
    std::vector<QByteArray> rest;
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        // After "--" every word is an item, whatever its name.
        if (i == 0 || optionsEnded || arg[0] != '-') {
            rest.emplace_back(arg);
            continue;
        }
        optionsEnded = std::strcmp(arg, "--") == 0;
        const char* option = withOneDash(arg);
        if (std::strcmp(option, "-platform") == 0) {
            // Without a name after it, Qt drops the word and chooses nothing.
            if (i + 1 < argc) {
                fromCommandLine = argv[++i];
                onCommandLine = true;
            }
        } else if (std::strncmp(option, "-platform=", 10) == 0) {
            fromCommandLine = option + 10;
            onCommandLine = true;
        } else {
            rest.emplace_back(arg);
        }
    }
    // A choice in the environment Qt reads itself.
    if (onCommandLine)
        m_platform = fromCommandLine;
    else if (qgetenv("QT_QPA_PLATFORM").isEmpty() && !qgetenv("DISPLAY").isEmpty())
        m_platform = "xcb;wayland";

    m_words = std::move(rest);
    m_programWords = qsizetype(m_words.size());
    if (!m_platform.isEmpty()) {
        m_words.emplace_back("-platform");
        m_words.push_back(m_platform);
    }
    for (QByteArray& word : m_words)
        m_argv.push_back(word.data());
    m_argc = int(m_argv.size());
    m_argv.push_back(nullptr);
}

QStringList PlatformArguments::programArguments() const
{
    QStringList out;
    for (qsizetype i = 0; i < m_programWords; ++i)
        out << FileName::decode(m_words[size_t(i)]);
    return out;
}
