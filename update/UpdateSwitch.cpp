// SPDX-License-Identifier: MIT
#include "update/UpdateSwitch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#ifndef TAVREL_UPDATE_CHECK
#define TAVREL_UPDATE_CHECK 1
#endif

const QString UpdateSwitch::packageManagerText =
    QStringLiteral("Updates come from your package manager");
const QString UpdateSwitch::fileName = QStringLiteral("tavrel.conf");

namespace {

// $XDG_CONFIG_HOME, then $XDG_CONFIG_DIRS, with their defaults; relative
// entries are passed over, as the base directory rules ask.
QStringList configFolders()
{
    QStringList folders;
    QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(home))
        home = QDir::homePath() + QStringLiteral("/.config");
    folders << home;
    QStringList dirs = qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'));
    dirs.removeIf([](const QString& d) { return !QDir::isAbsolutePath(d); });
    if (dirs.isEmpty())
        dirs << QStringLiteral("/etc/xdg");
    return folders + dirs;
}

// The setting in the file at `path`: -1 when there is no regular file or it
// says nothing. Only a regular file is opened, so a pipe of that name cannot
// hold the program up.
int settingIn(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return -1;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return UpdateSwitch::parse(file.read(UpdateSwitch::maxFileBytes));
}

} // namespace

bool UpdateSwitch::builtIn()
{
    return TAVREL_UPDATE_CHECK != 0;
}

bool UpdateSwitch::enabled()
{
    if (!builtIn())
        return false;
    for (const QString& folder : configFolders()) {
        const int setting = settingIn(folder + QLatin1Char('/') + fileName);
        if (setting >= 0)
            return setting == 1;
    }
    return true;
}

int UpdateSwitch::parse(const QByteArray& text)
{
    int setting = -1;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';') || line.startsWith('['))
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0 || line.left(eq).trimmed().toLower() != "updatecheck")
            continue;
        const QByteArray value = line.mid(eq + 1).trimmed().toLower();
        // The last line that says something clear holds, as in any key file
        // edited by appending.
        if (value == "true" || value == "yes" || value == "on" || value == "1")
            setting = 1;
        else if (value == "false" || value == "no" || value == "off" || value == "0")
            setting = 0;
    }
    return setting;
}
