// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// Whether the program may ask its maker for updates. A system whose software
// comes from a package manager turns this off, so that the program never
// reaches the network on its own: the packager with the build option
// TAVREL_UPDATE_CHECK=OFF, an administrator or a user with `UpdateCheck=false`
// in tavrel.conf. Off, the launch check sends nothing and "Check for
// Updates.." only says where updates come from.
namespace UpdateSwitch {
// "Updates come from your package manager"
extern const QString packageManagerText;
// The name of the settings file looked for in each configuration folder.
extern const QString fileName;
// Longest part of a settings file that is read: the file holds a line or
// two, and a larger one (or one that never ends) is not read whole.
constexpr qint64 maxFileBytes = 64 * 1024;

// The build option.
bool builtIn();
// The build option and the setting: the first tavrel.conf that sets
// UpdateCheck, in $XDG_CONFIG_HOME (default ~/.config) and then each folder
// of $XDG_CONFIG_DIRS (default /etc/xdg), decides; none: on.
bool enabled();
// What `text` (a settings file's content) says of the update check: 1 on,
// 0 off, -1 nothing. Lines are `key=value`; blank lines, comments (# or ;)
// and group lines ([Tavrel]) are passed over; the key is UpdateCheck in any
// letter case, the value true/false, yes/no, on/off or 1/0.
int parse(const QByteArray& text);
} // namespace UpdateSwitch
