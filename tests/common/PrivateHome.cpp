// SPDX-License-Identifier: MIT
#include "common/PrivateHome.h"

#include <QFile>

#include <sys/stat.h>

PrivateHome::PrivateHome(bool desktop, const QString& dataName)
{
    if (!m_dir.isValid())
        return;
    if (desktop)
        QDir().mkpath(filePath(QStringLiteral("Desktop")));
    qputenv("HOME", QFile::encodeName(path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(filePath(dataName)));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(filePath(QStringLiteral("config"))));
    qputenv("XDG_STATE_HOME", QFile::encodeName(filePath(QStringLiteral("state"))));
}

bool PrivateHome::makeRuntime() const
{
    const QString runtime = filePath(QStringLiteral("run"));
    if (!QDir().mkpath(runtime) || ::chmod(QFile::encodeName(runtime).constData(), 0700) != 0)
        return false;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    return true;
}
