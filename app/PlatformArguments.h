// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QStringList>

#include <vector>

// The command line the application object is made with, and the windowing
// platform it asks Qt for. The user's choice always stands: QT_QPA_PLATFORM,
// or "-platform NAME" (also "--platform NAME", "-platform=NAME" and
// "--platform=NAME", which Qt itself does not read and which are handed on
// as "-platform NAME"; after "--" no word is an option). Where the user chose nothing and the
// session offers X (DISPLAY is set), the run asks for xcb, with Wayland as the fallback should X
// fail: on Wayland a program can neither set a window's opacity nor place its windows.
class PlatformArguments
{
public:
    PlatformArguments(int argc, char** argv);
    PlatformArguments(const PlatformArguments&) = delete;
    PlatformArguments& operator=(const PlatformArguments&) = delete;

    // For the application object, which takes the platform options out;
    // both stay valid as long as this object lives.
    int& argc() { return m_argc; }
    char** argv() { return m_argv.data(); }

    // The platform asked for on the command line handed to Qt: the one the
    // user named there, "xcb;wayland", or empty when Qt goes by
    // QT_QPA_PLATFORM or chooses by itself.
    const QByteArray& platform() const { return m_platform; }

    // The arguments without the platform options and the other options Qt
    // takes for itself (-style NAME, -reverse, -display NAME, ...; before
    // "--" only), as the program reads them before the application object
    // exists: the command line is read before there is a display.
    QStringList programArguments() const;

private:
    std::vector<QByteArray> m_words;
    std::vector<char*> m_argv;
    int m_argc = 0;
    qsizetype m_programWords = 0; // the words before the platform's own at the end
    std::vector<size_t> m_qtOwn;  // the words among those that are Qt's options
    QByteArray m_platform;
};
