// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// File names are bytes. They are carried in QString with every byte that is
// not part of valid UTF-8 kept as a lone surrogate U+DC80..U+DCFF (as
// Python's "surrogateescape" does), so a name that is not UTF-8 reaches its
// tool with exactly its own bytes and is never confused with another.
namespace FileName {
QString decode(const QByteArray& bytes);
QByteArray encode(const QString& name);
// The name as it can be shown: kept bytes become U+FFFD.
QString display(const QString& name);
// A local file URL's path, byte for byte (percent escapes of bytes that are
// not UTF-8 are kept); empty when the URL names no local file.
QString fromUrl(const QUrl& url);
QUrl toUrl(const QString& absolutePath);
} // namespace FileName
