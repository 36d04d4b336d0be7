// SPDX-License-Identifier: MIT
#include "jobs/PasswordPipe.h"

#include "base/FileName.h"
#include "base/Paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString PasswordPipe::offer(QString& password)
{
    static int made = 0;
    drop();
    // The tools read the password as one line and use it as a C string: one
    // with a line break or a NUL in it (the field takes what is pasted)
    // would reach them cut short there, and lock the archive with that part.
    if (password.contains(QLatin1Char('\n')) || password.contains(QChar(0))) {
        password.fill(QChar(0));
        return QStringLiteral("a password cannot hold a line break or a NUL character");
    }
    QByteArray line = password.toUtf8();
    password.fill(QChar(0));
    line.append('\n');
    const QString dir = Paths::privateTempDir();
    const QString pipe = dir + QStringLiteral("/password-%1").arg(++made);
    // Opened for reading and writing, so that the opening does not wait for
    // the tool, and the password stays in the pipe until the tool reads it;
    // the line is far smaller than a pipe holds, so the write never waits.
    int error = ENOENT; // without a private folder
    if (!dir.isEmpty() && ::mkfifo(FileName::encode(pipe).constData(), 0600) != 0) {
        error = errno;
    } else if (!dir.isEmpty()) {
        m_path = pipe;
        m_fd = ::open(FileName::encode(pipe).constData(),
                      O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        error = errno;
        const ssize_t written =
            m_fd >= 0 ? ::write(m_fd, line.constData(), static_cast<size_t>(line.size())) : -1;
        if (m_fd >= 0 && written != line.size()) {
            // Cut short by a full pipe: far longer than any tool takes.
            error = written < 0 ? errno : EMSGSIZE;
            ::close(m_fd);
            m_fd = -1;
        }
    }
    line.fill('\0');
    return m_fd >= 0 ? QString() : QString::fromLocal8Bit(std::strerror(error));
}

void PasswordPipe::drop()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_path.isEmpty())
        ::unlink(FileName::encode(m_path).constData());
    m_path.clear();
}
