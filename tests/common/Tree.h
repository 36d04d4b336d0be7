// SPDX-License-Identifier: MIT
#pragma once

#include "base/FileName.h"

#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTest>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

// A folder's tree as "relative path: kind and content", for comparisons.
void walkTree(const QByteArray& root, const QByteArray& rel, QStringList& out);

// Every entry below `root`, sorted: names are taken as bytes, so names that
// are not UTF-8 compare exactly.
QStringList tree(const QString& root);

// Writes a file and the folders above it, the path taken as bytes, so that
// any name can be made.
void writeTestFile(const QString& path, const QByteArray& data);

// The bytes of a file, or "<missing>" when it cannot be read.
QByteArray contentOf(const QString& path);

// Data the compressors must work on, and that a job is still busy with when
// a test stops it: half of each byte random. Data that does not compress at
// all is stored at disk speed, and data that compresses away is done in no
// time.
QByteArray workData(int size);

// Removes a tree by its bytes at the end of a scope: QDir and QTemporaryDir
// cannot name items whose names are not in the locale's encoding.
class RemovedAtEnd
{
public:
    explicit RemovedAtEnd(const QByteArray& path) : m_path(path) {}
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;
    ~RemovedAtEnd();

private:
    QByteArray m_path;
};
