// SPDX-License-Identifier: MIT
#include "common/Tree.h"

void walkTree(const QByteArray& root, const QByteArray& rel, QStringList& out)
{
    DIR* d = ::opendir((root + rel).constData());
    if (!d)
        return;
    while (dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = rel + '/' + name;
        struct stat st
        {
        };
        ::lstat((root + path).constData(), &st);
        QString entry = FileName::decode(path.mid(1)) + QStringLiteral(": ");
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink((root + path).constData(), target, sizeof target);
            entry += QStringLiteral("link ") + FileName::decode(QByteArray(target, n > 0 ? n : 0));
        } else if (S_ISDIR(st.st_mode)) {
            entry += QStringLiteral("folder");
            walkTree(root, path, out);
        } else if (S_ISREG(st.st_mode)) {
            QFile f;
            const int fd = ::open((root + path).constData(), O_RDONLY);
            f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
            entry += QString::number(qHash(f.readAll())) +
                     ((st.st_mode & S_IXUSR) ? QStringLiteral(" x") : QString());
        } else {
            entry += QStringLiteral("special %1").arg(st.st_mode & S_IFMT, 0, 8);
        }
        out << entry;
    }
    ::closedir(d);
}

QStringList tree(const QString& root)
{
    QStringList out;
    walkTree(FileName::encode(root), {}, out);
    out.sort();
    return out;
}

void writeTestFile(const QString& path, const QByteArray& data)
{
    const QByteArray p = FileName::encode(path);
    for (qsizetype at = p.indexOf('/', 1); at > 0; at = p.indexOf('/', at + 1))
        ::mkdir(p.left(at).constData(), 0755);
    const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY2(fd >= 0, p.constData());
    QCOMPARE(::write(fd, data.constData(), size_t(data.size())), ssize_t(data.size()));
    ::close(fd);
}

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QByteArray workData(int size)
{
    QByteArray data(size & ~3, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    for (char& c : data)
        c = char(c & 0x0f);
    return data;
}

RemovedAtEnd::~RemovedAtEnd()
{
    ::nftw(
        m_path.constData(),
        [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}
