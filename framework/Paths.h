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
// The user's Desktop folder.
QString desktopFolder();
// Short account name of the owner of the Desktop folder (of the home folder
// when there is no Desktop folder); empty when no account is found.
QString currentUser();
// The user's support folder, for the account found; empty without an account.
QString supportFolder(const QString& user);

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
