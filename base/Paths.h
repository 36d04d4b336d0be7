// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// Where the program's own files and the user's files are found.
namespace Paths {
// Folder of the helper programs (ditto); first on every session's PATH.
QString libexecDir();
// Folder of the installed data (the help book).
QString dataDir();
// A private folder of this run (mode 0700, unpredictable name), removed at exit.
QString privateTempDir();

// The folders the program makes things in are the effective user's own. A
// folder the environment names (HOME, an XDG_* folder) that belongs to
// another user, as when root runs the program with a user's environment, is
// never used: the effective account's home from the password database
// (root's: /root) stands in, with the XDG defaults under it. Each is empty
// when there is no such folder.
// The home folder: $HOME when it is a folder of the effective user's.
QString home();
// $XDG_DATA_HOME, by default ~/.local/share.
QString dataHome();
// $XDG_STATE_HOME, by default ~/.local/state.
QString stateHome();
// $XDG_RUNTIME_DIR, only when it is a folder (not a link) of the effective
// user's that nobody else may enter (mode 0700); it has no default.
QString runtimeFolder();
// The user's Desktop folder (as the desktop's user folders name it).
QString desktopFolder();
// Short account name of the effective user; empty when no account is found
// or it has no home folder.
QString currentUser();
// The support folder ($XDG_DATA_HOME/Tavrel) when `user` is the effective
// user; empty for any other account, or without one.
QString supportFolder(const QString& user);

// Opens the folder `path` (absolute), making the missing folders on the way
// (mode 0700), never inside a folder of another user than the effective
// one or root; the folder must be the effective user's. The descriptor is
// the caller's to close; -1 when refused.
int openOwnFolder(const QString& path);
// The same, for a caller that needs only the folder to be there.
bool makeOwnFolder(const QString& path);

// The account's home the password database gives, replaced for the tests
// alone (so that they never touch a real account's home); nothing a user
// reaches sets it.
void setAccountHomeForTesting(const QString& home);

// Where the program reaches its maker. Each is a host with an optional
// ":port"; an environment variable replaces the built-in value so that a
// local server can stand in (TAVREL_UPDATE_HOST, TAVREL_DOWNLOAD_HOST,
// TAVREL_MAKER_WEB_ADDRESS).
// Host of the update server: the message file and the announcement image.
QString updateServerHost();
// Host of the maker's web site, which serves the disk image of an update.
QString downloadHost();
// The maker's web address that the link labels show and open.
QString makerWebAddress();
} // namespace Paths
