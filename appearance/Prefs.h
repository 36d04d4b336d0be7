// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

// The one-line preferences file "Prefs" in the user's support folder, which
// keeps the transparency slider's value (50..100) between runs.
namespace Prefs {
// The file's path in `supportFolder`; empty when there is no support folder.
QString filePath(const QString& supportFolder);

// The most the file may hold: it keeps one short line, so anything longer is
// not a preferences file.
inline constexpr qint64 kMaxBytes = 4096;

// The value text the reading rules give for the file at `path`: "100" when
// there is no path (no account), no file, or a file that cannot be opened;
// otherwise the file's last line, empty when it has no lines. Only a regular
// file (a symbolic link to one will do) of at most kMaxBytes can be opened:
// a FIFO, a device or a folder, or a larger file, gives "100" without being
// waited on or read through.
QString valueText(const QString& path);

// The slider value the reading rules give for the file at `path`: the number
// the value text begins with, truncated toward zero, 0 when it begins with
// none. Not yet brought into the slider's range: the slider does that.
int readValue(const QString& path);

// The value stored in the file at `path` by the reading rules, or nothing
// when there is no file that can be read there (the cases that give "100").
std::optional<int> storedValue(const QString& path);

// Stores `value` as the file's one line. The new file is written beside the
// old one and renamed into place, so a failure leaves the previous file
// whole. The support folder is made when missing. False when nothing could
// be stored (no support folder, or the file system refused).
bool store(const QString& supportFolder, int value);
} // namespace Prefs
