// SPDX-License-Identifier: MIT
#include "base/Paths.h"

#include "base/FileName.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// Works out the folders and hosts the program uses, taking the environment's value first and a
// default otherwise. The user's folders hang on home(): when it is empty, so are the data, state,
// desktop and support folders and the user name. Ownership is judged for the effective user, first
// on paths and then, where folders are really made, on open descriptors. Apart from the temporary
// folder, which is made once, results are worked out anew at each call.
QString fromEnvOr(const char* var, const char* relative)
{
    const QString env = qEnvironmentVariable(var);
    if (!env.isEmpty())
        return env;
    // The default is relative to the program's own folder, so the installed tree can be moved as a
    // whole: "../share/x" beside /opt/t/bin gives /opt/t/share/x.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                           QLatin1String(relative));
}

QString settingOr(const char* var, const char* builtIn)
{
    // A value of blanks alone counts as unset.
    const QString env = qEnvironmentVariable(var).trimmed();
    return env.isEmpty() ? QString::fromLatin1(builtIn) : env;
}

// The strings in `pw` point into `buf`, so the caller must keep `buf` as long as it reads them. A
// call that succeeds but leaves `found` null means there is no such account.
bool accountOf(uid_t uid, passwd& pw, std::vector<char>& buf)
{
    passwd* found = nullptr;
    buf.resize(16384);
    return ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found;
}

QString g_accountHome;

// An absolute path to a folder (a link to one will do) of the effective user.
bool ownFolder(const QByteArray& path)
{
    struct stat st
    {
    };
    return path.startsWith('/') && ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid();
}

// Whether the program may make things in `path`: it is a folder of the
// effective user's, or missing and the nearest folder above it that is
// there is the effective user's or root's, never another user's.
bool mayMakeIn(QByteArray path)
{
    if (!path.startsWith('/'))
        return false;
    // With only /home/ann there, /home/ann/.local/share takes two steps up before a folder is
    // found and judged. Root's ownership is enough for a folder above, not for `path` itself.
    for (bool itself = true;; itself = false) {
        struct stat st
        {
        };
        if (::stat(path.constData(), &st) == 0)
            return S_ISDIR(st.st_mode) && (st.st_uid == ::geteuid() || (!itself && st.st_uid == 0));
        // Only a missing entry leads further up; an error such as EACCES leaves the owner unknown
        // and means no.
        if (errno != ENOENT || path == "/")
            return false;
        // Keeps at least the "/", so that "/x" goes up to the root and not to an empty path.
        path.truncate(qMax<qsizetype>(path.lastIndexOf('/'), 1));
    }
}

// An XDG folder of the effective user: the environment's, when the home it
// belongs with is the environment's own and the folder may be made in;
// otherwise its default under the home folder.
QString xdgFolder(const char* var, const char* underHome)
{
    const QString home = Paths::home();
    if (home.isEmpty())
        return {};
    const QByteArray env = qgetenv(var);
    // home() may have fallen back to the account's home; the variable then belongs to another home
    // and is passed over. An unset variable fails mayMakeIn(), as it has no leading "/".
    if (FileName::encode(home) == qgetenv("HOME") && mayMakeIn(env))
        return FileName::decode(env);
    return home + QLatin1String(underHome);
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
    // Being static, the folder is made at the first call, shared by later ones and removed when
    // the program's statics are destroyed.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tavrel-XXXXXX"));
    return dir.path();
}

void Paths::setAccountHomeForTesting(const QString& home)
{
    g_accountHome = home;
}

QString Paths::home()
{
    const QByteArray env = qgetenv("HOME");
    if (ownFolder(env))
        return FileName::decode(env);
    QByteArray account = FileName::encode(g_accountHome);
    passwd pw{};
    std::vector<char> buf;
    // A home set for the tests skips the password database, but still has to pass ownFolder()
    // below.
    if (account.isEmpty() && accountOf(::geteuid(), pw, buf))
        account = pw.pw_dir;
    return ownFolder(account) ? FileName::decode(account) : QString();
}

QString Paths::dataHome()
{
    return xdgFolder("XDG_DATA_HOME", "/.local/share");
}

QString Paths::stateHome()
{
    return xdgFolder("XDG_STATE_HOME", "/.local/state");
}

QString Paths::runtimeFolder()
{
    QByteArray dir = qgetenv("XDG_RUNTIME_DIR");
    // With a slash at the end, lstat would follow a link and report the folder behind it, so the
    // slashes go first.
    while (dir.size() > 1 && dir.endsWith('/'))
        dir.chop(1);
    struct stat st
    {
    };
    if (!dir.startsWith('/') || ::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700)
        return {};
    return FileName::decode(dir);
}

QString Paths::desktopFolder()
{
    const QString home = Paths::home();
    if (home.isEmpty())
        return {};
    // The desktop's own name for it holds only in the environment's own home.
    QString desktop = home + QStringLiteral("/Desktop");
    if (FileName::encode(home) == qgetenv("HOME"))
        desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return mayMakeIn(FileName::encode(desktop)) ? desktop : QString();
}

QString Paths::currentUser()
{
    passwd pw{};
    std::vector<char> buf;
    if (home().isEmpty() || !accountOf(::geteuid(), pw, buf))
        return {};
    return QString::fromLocal8Bit(pw.pw_name);
}

QString Paths::supportFolder(const QString& user)
{
    // Without the test for an empty name, an empty `user` would match the empty currentUser() of a
    // run without an account.
    if (user.isEmpty() || user != currentUser())
        return {};
    const QString data = dataHome();
    return data.isEmpty() ? QString() : data + QStringLiteral("/Tavrel");
}

int Paths::openOwnFolder(const QString& path)
{
    const QByteArray bytes = FileName::encode(path);
    if (!bytes.startsWith('/'))
        return -1;
    // The walk goes down one component at a time, each opened relative to the descriptor before
    // it, so the folder whose owner is checked is the very one the new folder is made in. One
    // descriptor is held between steps.
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray& name : bytes.split('/')) {
        if (fd < 0)
            return -1;
        if (name.isEmpty() || name == ".")
            continue;
        if (name == "..") {
            ::close(fd);
            return -1;
        }
        // Folders on the way may be links: the user may keep them anywhere.
        int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // EEXIST means another process made the folder first, which is just as good. The second
        // open refuses a link, since a folder is expected where nothing stood a moment ago.
        if (next < 0 && errno == ENOENT) {
            struct stat st
            {
            };
            if (::fstat(fd, &st) == 0 && (st.st_uid == ::geteuid() || st.st_uid == 0) &&
                (::mkdirat(fd, name.constData(), 0700) == 0 || errno == EEXIST))
                next =
                    ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        ::close(fd);
        // A failed open leaves -1 here, which ends the next round or is returned after the last
        // one.
        fd = next;
    }
    struct stat st
    {
    };
    // Root's folders will do on the way, but the last one must be the effective user's.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool Paths::makeOwnFolder(const QString& path)
{
    const int fd = openOwnFolder(path);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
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
