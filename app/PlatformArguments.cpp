// SPDX-License-Identifier: MIT
#include "app/PlatformArguments.h"

#include "base/FileName.h"

#include <algorithm>
#include <cstring>

namespace {
// Qt reads an option with one dash or two alike.
const char* withOneDash(const char* arg)
{
    return arg[0] == '-' && arg[1] == '-' ? arg + 1 : arg;
}

// The options the application object takes out for Qt itself (the
// platform's aside), with their values: the program never reads them.
const char* const kQtOptionsWithValue[] = {
    "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-qwindowtitle",
    "-qwindowicon", "-session", "-style", "-stylesheet", "-qmljsdebugger",
    // The X platform's own.
    "-display", "-name", "-visual", "-geometry", "-title", "-icon"};
const char* const kQtFlags[] = {"-reverse", "-testability", "-widgetcount",
                                "-sync",    "-nograb",      "-dograb"};
const char* const kQtOptionsJoined[] = {"-style=", "-stylesheet=", "-qmljsdebugger="};

// How many words from `option` on are Qt's own: 0, 1, or 2 with a value.
int qtWords(const char* option)
{
    for (const char* name : kQtOptionsWithValue) {
        if (std::strcmp(option, name) == 0)
            return 2;
    }
    for (const char* name : kQtFlags) {
        if (std::strcmp(option, name) == 0)
            return 1;
    }
    for (const char* prefix : kQtOptionsJoined) {
        if (std::strncmp(option, prefix, std::strlen(prefix)) == 0)
            return 1;
    }
    return 0;
}
} // namespace

PlatformArguments::PlatformArguments(int argc, char** argv)
{
    QByteArray fromCommandLine;
    bool onCommandLine = false;
    std::vector<QByteArray> rest;
    std::vector<size_t> qtOwn; // where in `rest` Qt's own words are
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
        } else if (const int words = qtWords(option); words > 0) {
            // Qt's: handed to Qt, but no word of the program's.
            for (int w = 0; w < words && i < argc; ++w, ++i) {
                qtOwn.push_back(rest.size());
                rest.emplace_back(argv[i]);
            }
            --i;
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
    m_qtOwn = std::move(qtOwn);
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
    for (qsizetype i = 0; i < m_programWords; ++i) {
        if (std::find(m_qtOwn.cbegin(), m_qtOwn.cend(), size_t(i)) == m_qtOwn.cend())
            out << FileName::decode(m_words[size_t(i)]);
    }
    return out;
}
