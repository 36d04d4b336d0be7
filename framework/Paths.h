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
} // namespace Paths
