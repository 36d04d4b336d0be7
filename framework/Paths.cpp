// SPDX-License-Identifier: MIT
#include "framework/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

QString fromEnvOr(const char* var, const char* relative)
{
    const QString env = qEnvironmentVariable(var);
    if (!env.isEmpty())
        return env;
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                           QLatin1String(relative));
}

QString settingOr(const char* var, const char* builtIn)
{
    const QString env = qEnvironmentVariable(var).trimmed();
    return env.isEmpty() ? QString::fromLatin1(builtIn) : env;
}

bool accountOf(uid_t uid, passwd& pw, std::vector<char>& buf)
{
    passwd* found = nullptr;
    buf.resize(16384);
    return ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found;
}

} // namespace

QString Paths::libexecDir()
{
    return fromEnvOr("TAVREL_LIBEXEC", TAVREL_LIBEXEC_REL);
}

QString Paths::dataDir()
{
    return fromEnvOr("TAVREL_DATADIR", TAVREL_DATADIR_REL);
}

QString Paths::privateTempDir()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tavrel-XXXXXX"));
    return dir.path();
}

QString Paths::desktopFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QString Paths::currentUser()
{
    struct stat st
    {
    };
    const QByteArray desktop = QFile::encodeName(desktopFolder());
    if (::stat(desktop.constData(), &st) != 0) {
        // Many Linux desktops have no Desktop folder; the home folder stands in.
        const QByteArray home = QFile::encodeName(QDir::homePath());
        if (::stat(home.constData(), &st) != 0)
            return {};
    }
    passwd pw{};
    std::vector<char> buf;
    if (!accountOf(st.st_uid, pw, buf))
        return {};
    return QString::fromLocal8Bit(pw.pw_name);
}

QString Paths::supportFolder(const QString& user)
{
    if (user.isEmpty())
        return {};
    passwd pw{};
    std::vector<char> buf;
    const QByteArray name = user.toLocal8Bit();
    passwd* found = nullptr;
    buf.resize(16384);
    if (::getpwnam_r(name.constData(), &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return {};
    // For the user running the program the XDG data folder is honoured; for
    // another account its default place under that account's home.
    const QString data = pw.pw_uid == ::getuid()
                             ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                             : QString::fromLocal8Bit(pw.pw_dir) + QStringLiteral("/.local/share");
    return data + QStringLiteral("/Tavrel");
}

QString Paths::updateServerHost()
{
    return settingOr("TAVREL_UPDATE_HOST", "updates.tavrel.example");
}

QString Paths::downloadHost()
{
    return settingOr("TAVREL_DOWNLOAD_HOST", "downloads.tavrel.example");
}

QString Paths::makerWebAddress()
{
    return settingOr("TAVREL_MAKER_WEB_ADDRESS", "www.tavrel.example");
}
