// SPDX-License-Identifier: MIT
#include "appearance/Prefs.h"

#include "base/FolderItem.h"
#include "base/Paths.h"
#include "base/TextField.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>

#include <optional>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString Prefs::filePath(const QString& supportFolder)
{
    if (supportFolder.isEmpty())
        return {};
    return supportFolder + QStringLiteral("/Prefs");
}

namespace {

// The file's bytes, when it is a regular file of at most Prefs::kMaxBytes;
// nothing otherwise. The open never waits (a FIFO with no writer would hold
// it forever), and the read stops one byte past the limit, so neither an
// endless device nor a huge file is read through.
std::optional<QByteArray> readSmallRegularFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > Prefs::kMaxBytes)
        return std::nullopt;
    // The size can change between the fstat and the read; the read itself
    // is bounded too.
    QByteArray bytes(Prefs::kMaxBytes + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += n;
    }
    if (got > Prefs::kMaxBytes)
        return std::nullopt;
    bytes.truncate(got);
    return bytes;
}

// The file's last line by the reading rules; nothing when there is no file
// that can be read.
std::optional<QString> lastLine(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    // Read as bytes: text mode drops every carriage return, which would
    // join lines that end in a lone CR.
    const std::optional<QByteArray> bytes = readSmallRegularFile(path);
    if (!bytes)
        return std::nullopt;
    const QString text = QString::fromUtf8(*bytes);
    // Lines end in LF, CR LF or a lone CR; a line end at the very end of the
    // file closes the last line rather than starting an empty one.
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineEnd);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.isEmpty() ? QString() : lines.last();
}
} // namespace

QString Prefs::valueText(const QString& path)
{
    return lastLine(path).value_or(QStringLiteral("100"));
}

int Prefs::readValue(const QString& path)
{
    return Val(valueText(path));
}

std::optional<int> Prefs::storedValue(const QString& path)
{
    if (const std::optional<QString> line = lastLine(path))
        return Val(*line);
    return std::nullopt;
}

bool Prefs::store(const QString& supportFolder, int value)
{
    if (supportFolder.isEmpty() || !Paths::makeOwnFolder(supportFolder))
        return false;
    return FolderItem(filePath(supportFolder))
        .WriteText(QString::number(value) + QLatin1Char('\n'));
}
