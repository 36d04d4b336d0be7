// SPDX-License-Identifier: MIT
#include "base/FileName.h"
#include "lifecycle/RunJournal.h"
#include "lifecycle/RunJournalText.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

// The other run is this test program started again with "--run": it starts
// its journal, makes what its arguments say, prints "ready" and waits to be
// killed. Each argument is an operation letter and a path in hex:
//   M folder with content, made     F file, made
//   K folder, made and then done    C a folder made and done 4000 times over
//   N empty folders PATH-0 ... PATH-199, each made
//   E empty folder, made
namespace {

constexpr int kMany = 200;

void fill(const QByteArray& folder)
{
    const QByteArray sub = folder + "/sub";
    ::mkdir(sub.constData(), 0777);
    for (const QByteArray& file : {folder + "/data", sub + "/inner"}) {
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        (void)!::write(fd, "content\n", 8);
        ::close(fd);
    }
    // A read-only folder inside, as an archive may expand one.
    ::chmod(sub.constData(), 0555);
}

int otherRun(int argc, char** argv)
{
    if (!RunJournal::start())
        return 3;
    for (int i = 2; i < argc; ++i) {
        const char op = argv[i][0];
        const QByteArray path = QByteArray::fromHex(argv[i] + 1);
        const QString name = FileName::decode(path);
        if (op == 'F') {
            ::close(::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            RunJournal::made(name);
            continue;
        }
        if (op == 'N') {
            for (int n = 0; n < kMany; ++n) {
                const QByteArray one = path + '-' + QByteArray::number(n);
                if (::mkdir(one.constData(), 0777) != 0 || !RunJournal::made(FileName::decode(one)))
                    return 4;
            }
            continue;
        }
        for (int turn = 0; turn < (op == 'C' ? 4000 : 1); ++turn) {
            if (::mkdir(path.constData(), 0777) != 0 || !RunJournal::made(name))
                return 4;
            if (op == 'C')
                ::rmdir(path.constData());
            if (op == 'C' || op == 'K')
                RunJournal::done(name);
        }
        if (op == 'M')
            fill(path);
    }
    std::puts("ready");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

bool exists(const QByteArray& path)
{
    struct stat st
    {
    };
    return ::lstat(path.constData(), &st) == 0;
}

bool hasBirthTime(const QByteArray& path)
{
    struct statx stx
    {
    };
    return ::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) == 0 &&
           (stx.stx_mask & STATX_BTIME);
}

// A journal in the layout of the earlier version, which recorded no
// generation: each record without it, with its checksum made anew.
QByteArray earlierLayout(const QByteArray& journal)
{
    QByteArray out(RunJournalText::kEarlierHeader.data(),
                   qsizetype(RunJournalText::kEarlierHeader.size()));
    const auto fixed = qsizetype(RunJournalText::kFixed);
    for (qsizetype at = qsizetype(RunJournalText::kHeader.size()); at < journal.size();) {
        const auto length = qsizetype(qFromLittleEndian<quint32>(journal.constData() + at));
        QByteArray record = journal.mid(at, qsizetype(RunJournalText::kFixedEarlier)) +
                            journal.mid(at + fixed, length);
        at += fixed + length + 4;
        quint32 h = 2166136261u;
        for (const char c : std::as_const(record))
            h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        const quint32 sum = qToLittleEndian(h);
        out += record + QByteArray(reinterpret_cast<const char*>(&sum), 4);
    }
    return out;
}

ino_t inode(const QByteArray& path)
{
    struct stat st
    {
    };
    return ::lstat(path.constData(), &st) == 0 ? st.st_ino : 0;
}

QByteArray contents(const QByteArray& path)
{
    QByteArray out;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    char buf[4096];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, n);
    if (fd >= 0)
        ::close(fd);
    return out;
}

QList<QByteArray> namesIn(const QByteArray& folder)
{
    QList<QByteArray> names;
    if (DIR* d = ::opendir(folder.constData())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names << QByteArray(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// One item of a trash folder: its name in files/ and what its info file says.
struct Trashed
{
    QByteArray name;
    QByteArray path; // Path=, percent escapes undone
    QDateTime date;
    bool wellFormed = false;
};

// The items of the trash at `trash` (its files/ and info/), each checked to
// have its info file.
QList<Trashed> trashedIn(const QByteArray& trash)
{
    QList<Trashed> items;
    for (const QByteArray& name : namesIn(trash + "/files")) {
        Trashed t;
        t.name = name;
        const QList<QByteArray> lines =
            contents(trash + "/info/" + name + ".trashinfo").split('\n');
        for (const QByteArray& line : lines) {
            if (line.startsWith("Path="))
                t.path = QByteArray::fromPercentEncoding(line.mid(5));
            else if (line.startsWith("DeletionDate="))
                t.date = QDateTime::fromString(QString::fromLatin1(line.mid(13)), Qt::ISODate);
        }
        // The group line, a path with no byte unescaped but the unreserved
        // ones and slashes, a local date and time of about now.
        const auto plain = [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-._~/%", c);
        };
        t.wellFormed =
            lines.size() == 4 && lines[0] == "[Trash Info]" && lines[1].startsWith("Path=") &&
            std::all_of(lines[1].begin() + 5, lines[1].end(), plain) && t.date.isValid() &&
            qAbs(t.date.secsTo(QDateTime::currentDateTime())) < 600 && lines[3].isEmpty();
        items << t;
    }
    return items;
}

} // namespace

class tst_RunJournal : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_count = 0;
    QByteArray m_state;         // this test's state folder
    QByteArray m_items;         // where the runs make their items
    QByteArray m_trash;         // the home trash
    QList<QByteArray> m_mounts; // made by this test, undone at its end

    QByteArray runsFolder() const { return m_state + "/tavrel/runs"; }

    QStringList journals() const
    {
        QStringList names;
        if (DIR* d = ::opendir(runsFolder().constData())) {
            while (const dirent* e = ::readdir(d))
                if (e->d_name[0] != '.' || std::strncmp(e->d_name, ".new-", 5) == 0)
                    names << QString::fromLatin1(e->d_name);
            ::closedir(d);
        }
        names.sort();
        return names;
    }

    // Starts the other run; it is ready (its items made) when this returns.
    bool startOtherRun(QProcess& run, const QList<QPair<char, QByteArray>>& ops)
    {
        QStringList args{QStringLiteral("--run")};
        for (const auto& [op, path] : ops)
            args << QLatin1Char(op) + QString::fromLatin1(path.toHex());
        run.start(QCoreApplication::applicationFilePath(), args);
        while (!run.canReadLine())
            if (!run.waitForReadyRead(60000))
                return false;
        return run.readLine().trimmed() == "ready";
    }

    static void kill(QProcess& run)
    {
        run.kill(); // SIGKILL: no exit code of its own runs
        run.waitForFinished();
    }

    // Mounts are made only where tst_runjournal_in_mount_namespace runs the
    // cases, in a mount namespace of their own; each is undone at the end.
    static bool privateMounts() { return qEnvironmentVariableIsSet("TAVREL_PRIVATE_MOUNTS"); }

    bool mountOn(const QByteArray& target, const QByteArray& source, const char* type,
                 unsigned long flags)
    {
        if (::mount(source.constData(), target.constData(), type, flags,
                    type ? "mode=0755" : nullptr) != 0)
            return false;
        m_mounts << target;
        return true;
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        const QByteArray root =
            FileName::encode(m_dir.path()) + '/' + QByteArray::number(++m_count);
        m_state = root + "/state";
        m_items = root + "/items";
        m_trash = root + "/data/Trash";
        QCOMPARE(::mkdir(root.constData(), 0777), 0);
        QCOMPARE(::mkdir(m_items.constData(), 0777), 0);
        qputenv("XDG_STATE_HOME", m_state);
        qputenv("XDG_DATA_HOME", root + "/data");
    }

    void cleanup()
    {
        RunJournal::finish();
        while (!m_mounts.isEmpty())
            ::umount2(m_mounts.takeLast().constData(), MNT_DETACH);
        // The read-only folders the runs made are opened up for the
        // temporary folder's own removal.
        ::nftw(
            m_items.constData(),
            [](const char* path, const struct stat* st, int type, FTW*) {
                if (type == FTW_D)
                    ::chmod(path, st->st_mode | S_IRWXU);
                return 0;
            },
            16, FTW_PHYS);
    }

    void journalIsPrivateAndGoneAtNormalExit()
    {
        QVERIFY(RunJournal::start());
        struct stat st
        {
        };
        QCOMPARE(::lstat(runsFolder().constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0700u);
        const QStringList mine = journals();
        QCOMPARE(mine.size(), 1);
        QCOMPARE(::lstat(runsFolder() + '/' + mine.first().toLatin1(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(st.st_mode & 07777, 0600u);
        QVERIFY(!RunJournal::made(QStringLiteral("relative/path")));
        QVERIFY(!RunJournal::made(FileName::decode(m_items + "/never-made")));
        RunJournal::finish();
        QVERIFY(journals().isEmpty());
    }

    void tidiesWhatAKilledRunLeft_data()
    {
        QTest::addColumn<char>("op");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("afterwards");
        QTest::addColumn<bool>("killed");
        QTest::addColumn<bool>("trashed");
        QTest::addColumn<bool>("churn");

        const QString none;
        QTest::newRow("a folder a killed run was filling goes to the Trash")
            << 'M' << QByteArray("half") << none << true << true << false;
        QTest::newRow("a folder whose name is not UTF-8 goes to the Trash")
            << 'M' << QByteArray("caf\xe9 \xff") << none << true << true << false;
        QTest::newRow("a folder with a line break and a percent sign in its name goes to the Trash")
            << 'M' << QByteArray("two\nlines %41") << none << true << true << false;
        QTest::newRow("a file a killed run made goes to the Trash")
            << 'F' << QByteArray("part.tmp") << none << true << true << false;
        QTest::newRow("a folder made after the journal was rewritten many times goes to the Trash")
            << 'M' << QByteArray("late") << none << true << true << true;
        QTest::newRow("a folder the user put files in after the kill goes with them")
            << 'M' << QByteArray("half") << QStringLiteral("added") << true << true << false;
        QTest::newRow("a folder made and then done is kept")
            << 'K' << QByteArray("result") << none << true << false << false;
        QTest::newRow("a folder replaced by another after the kill is kept")
            << 'M' << QByteArray("half") << QStringLiteral("folder") << true << false << false;
        QTest::newRow("a folder replaced by a link to a folder after the kill is kept")
            << 'M' << QByteArray("half") << QStringLiteral("link") << true << false << false;
        QTest::newRow("a folder of a run still running is left alone")
            << 'M' << QByteArray("busy") << none << false << false << false;
    }

    void tidiesWhatAKilledRunLeft()
    {
        QFETCH(char, op);
        QFETCH(QByteArray, name);
        QFETCH(QString, afterwards);
        QFETCH(bool, killed);
        QFETCH(bool, trashed);
        QFETCH(bool, churn);

        const QByteArray path = m_items + '/' + name;
        QList<QPair<char, QByteArray>> ops;
        if (churn)
            ops.append({'C', m_items + "/scratch"});
        ops.append({op, path});
        QProcess other;
        QVERIFY(startOtherRun(other, ops));
        const QStringList theirs = journals();
        QCOMPARE(theirs.size(), 1);
        if (churn) {
            struct stat st
            {
            };
            QCOMPARE(::stat(runsFolder() + '/' + theirs.first().toLatin1(), &st), 0);
            QVERIFY2(st.st_size < RunJournal::kMaxJournalBytes / 4,
                     "a long run's journal keeps only what is open");
        }
        if (killed)
            kill(other);

        // What stands at the path after the kill: the user's own now.
        const QByteArray elsewhere = m_items + "/elsewhere";
        const bool replaced =
            afterwards == QLatin1String("folder") || afterwards == QLatin1String("link");
        if (replaced) {
            QCOMPARE(::rename(path.constData(), (m_items + "/moved").constData()), 0);
            QCOMPARE(::mkdir(elsewhere.constData(), 0777), 0);
            fill(elsewhere);
            if (afterwards == QLatin1String("folder"))
                QCOMPARE(::rename(elsewhere.constData(), path.constData()), 0);
            else
                QCOMPARE(::symlink(elsewhere.constData(), path.constData()), 0);
        } else if (afterwards == QLatin1String("added")) {
            QCOMPARE(::mkdir((path + "/mine").constData(), 0777), 0);
            QFile own(FileName::decode(path + "/mine/notes"));
            QVERIFY(own.open(QIODevice::WriteOnly));
            QCOMPARE(own.write("the user's\n"), 11);
        }
        const ino_t standing = inode(path);
        QVERIFY(standing != 0);

        QVERIFY(RunJournal::start());
        const RunJournal::TidyReport report = RunJournal::waitForTidying();
        QCOMPARE(report.journals, killed ? 1 : 0);
        QCOMPARE(report.trashed, trashed ? 1 : 0);
        QCOMPARE(report.kept, replaced ? 1 : 0);
        QCOMPARE(exists(path), !trashed);
        if (!trashed)
            QCOMPARE(inode(path), standing);
        if (afterwards == QLatin1String("link"))
            QVERIFY(exists(elsewhere + "/sub/inner"));
        else if (replaced)
            QVERIFY(exists(path + "/sub/inner"));

        // The very item, whole, in the Trash, with where it was.
        const QList<Trashed> inTrash = trashedIn(m_trash);
        QCOMPARE(inTrash.size(), trashed ? 1 : 0);
        if (trashed) {
            const Trashed& t = inTrash.first();
            QVERIFY(t.wellFormed);
            QCOMPARE(t.path, path);
            QCOMPARE(t.name, name);
            const QByteArray moved = m_trash + "/files/" + t.name;
            QCOMPARE(inode(moved), standing);
            if (op == 'M') {
                QCOMPARE(contents(moved + "/sub/inner"), QByteArray("content\n"));
                QCOMPARE(contents(moved + "/data"), QByteArray("content\n"));
            }
            if (afterwards == QLatin1String("added"))
                QCOMPARE(contents(moved + "/mine/notes"), QByteArray("the user's\n"));
        }

        // Left: this run's journal, and the other's while it runs.
        const QStringList left = journals();
        QCOMPARE(left.size(), killed ? 1 : 2);
        QCOMPARE(left.contains(theirs.first()), !killed);
        if (!killed)
            kill(other);
    }

    void sameNamesGetDistinctTrashNames()
    {
        QList<QPair<char, QByteArray>> ops;
        for (const char* folder : {"/a", "/b", "/c"}) {
            QCOMPARE(::mkdir((m_items + folder).constData(), 0777), 0);
            ops.append({folder[1] == 'b' ? 'F' : 'M', m_items + folder + "/half"});
        }
        QProcess other;
        QVERIFY(startOtherRun(other, ops));
        kill(other);
        QMap<QByteArray, ino_t> made;
        for (const auto& [op, path] : ops)
            made.insert(path, inode(path));

        QVERIFY(RunJournal::start());
        QCOMPARE(RunJournal::waitForTidying().trashed, 3);
        const QList<Trashed> inTrash = trashedIn(m_trash);
        QCOMPARE(inTrash.size(), 3);
        QSet<QByteArray> names;
        for (const Trashed& t : inTrash) {
            QVERIFY(t.wellFormed);
            QVERIFY2(t.name.startsWith("half"), t.name.constData());
            names.insert(t.name);
            // Each info file tells where its own item was.
            QVERIFY(made.contains(t.path));
            QCOMPARE(inode(m_trash + "/files/" + t.name), made.take(t.path));
        }
        QCOMPARE(names.size(), 3);
        QVERIFY(made.isEmpty());
    }

    void replayedJournalDoesNothing()
    {
        const QByteArray path = m_items + "/half";
        QProcess other;
        QVERIFY(startOtherRun(other, {{'M', path}, {'F', m_items + "/part"}}));
        kill(other);
        const QStringList theirs = journals();
        QCOMPARE(theirs.size(), 1);
        const QString journal = FileName::decode(runsFolder()) + QLatin1Char('/') + theirs.first();
        const QString copy = FileName::decode(m_items) + QLatin1String("/../journal");
        QVERIFY(QFile::copy(journal, copy));

        QVERIFY(RunJournal::start());
        QCOMPARE(RunJournal::waitForTidying().trashed, 2);
        RunJournal::finish();
        const QList<QByteArray> firstTime = namesIn(m_trash + "/files");
        QCOMPARE(firstTime.size(), 2);

        // The journal again, as a start killed before removing it leaves it.
        QVERIFY(QFile::rename(copy, journal));
        QVERIFY(RunJournal::start());
        const RunJournal::TidyReport again = RunJournal::waitForTidying();
        QCOMPARE(again.journals, 1);
        QCOMPARE(again.trashed, 0);
        QCOMPARE(again.kept, 0);
        QCOMPARE(namesIn(m_trash + "/files"), firstTime);
        QCOMPARE(namesIn(m_trash + "/info").size(), 2);
        QVERIFY(!exists(path));
    }

    void finishWaitsForTheTidying()
    {
        const QByteArray many = m_items + "/many";
        QProcess other;
        QVERIFY(startOtherRun(other, {{'N', many}}));
        kill(other);
        QCOMPARE(journals().size(), 1);

        QVERIFY(RunJournal::start());
        RunJournal::finish();
        // Everything was dealt with before finish() returned, and the ended
        // run's journal went only then.
        QVERIFY(journals().isEmpty());
        QCOMPARE(namesIn(m_trash + "/files").size(), kMany);
        QCOMPARE(namesIn(m_items).size(), 0);
    }

    void swappedFolderAboveLeadsNowhere_data()
    {
        QTest::addColumn<QByteArray>("swapped");
        QTest::newRow("the item's parent folder swapped for a link") << QByteArray("top/mid");
        QTest::newRow("a folder two above the item swapped for a link") << QByteArray("top");
    }

    // While the tidying runs, a folder above the items is swapped again and
    // again for a link to a decoy folder that holds items of the same names.
    void swappedFolderAboveLeadsNowhere()
    {
        QFETCH(QByteArray, swapped);
        const QByteArray real = m_items + "/top/mid";
        const QByteArray decoy = m_items + "/decoy/mid";
        for (const QByteArray& folder : {m_items + "/top", real, m_items + "/decoy", decoy})
            QCOMPARE(::mkdir(folder.constData(), 0777), 0);
        const QByteArray link = m_items + '/' + swapped;
        const QByteArray target = m_items + "/decoy" + swapped.mid(3);
        const QByteArray aside = link + ".aside";
        QMap<QByteArray, ino_t> decoys;
        for (int n = 0; n < kMany; ++n) {
            const QByteArray name = "/half-" + QByteArray::number(n);
            QCOMPARE(::mkdir((decoy + name).constData(), 0777), 0);
            decoys.insert(decoy + name, inode(decoy + name));
        }
        QCOMPARE(::mkdir((decoy + "/half-0/sub").constData(), 0777), 0);
        QProcess other;
        QVERIFY(startOtherRun(other, {{'N', real + "/half"}}));
        kill(other);
        std::set<ino_t> ours;
        for (int n = 0; n < kMany; ++n)
            ours.insert(inode(real + "/half-" + QByteArray::number(n)));

        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop) {
                ::rename(link.constData(), aside.constData());
                // Racing the journal on purpose: a round that fails is just lost.
                [[maybe_unused]] const int linked = ::symlink(target.constData(), link.constData());
                ::sched_yield();
                ::unlink(link.constData());
                ::rename(aside.constData(), link.constData());
                ::sched_yield();
            }
        });
        QVERIFY(RunJournal::start());
        const RunJournal::TidyReport report = RunJournal::waitForTidying();
        stop = true;
        swapper.join();
        QCOMPARE(report.journals, 1);

        // The decoy as it was; in the trash only the run's own items, and
        // each of them there or where it was.
        for (auto it = decoys.cbegin(); it != decoys.cend(); ++it)
            QVERIFY2(inode(it.key()) == it.value(), it.key().constData());
        QVERIFY(exists(decoy + "/half-0/sub"));
        const QList<QByteArray> inTrash = namesIn(m_trash + "/files");
        QCOMPARE(inTrash.size(), report.trashed);
        QCOMPARE(namesIn(m_trash + "/info").size(), report.trashed);
        for (const QByteArray& name : inTrash)
            QVERIFY2(ours.count(inode(m_trash + "/files/" + name)) == 1, name.constData());
        QCOMPARE(namesIn(real).size() + inTrash.size(), qsizetype(kMany));
    }

    void itemOnAnotherFileSystem_data()
    {
        QTest::addColumn<QString>("top");      // how the volume's top is set up
        QTest::addColumn<QByteArray>("trash"); // where the item goes below it; empty: kept

        const QByteArray uid = QByteArray::number(::geteuid());
        QTest::newRow("a .Trash-UID is made at the volume's top")
            << QStringLiteral("plain") << ".Trash-" + uid;
        QTest::newRow("a shared .Trash with the sticky bit takes the user's own folder")
            << QStringLiteral("sticky .Trash") << ".Trash/" + uid;
        QTest::newRow("a shared .Trash without the sticky bit is passed over")
            << QStringLiteral(".Trash") << ".Trash-" + uid;
        QTest::newRow("a shared .Trash that is a link is passed over")
            << QStringLiteral(".Trash link") << ".Trash-" + uid;
        QTest::newRow("a .Trash-UID that is a link: the item is kept")
            << QStringLiteral(".Trash-UID link") << QByteArray();
        QTest::newRow("a volume whose top is another user's: the item is kept")
            << QStringLiteral("foreign") << QByteArray();
    }

    void itemOnAnotherFileSystem()
    {
        QFETCH(QString, top);
        QFETCH(QByteArray, trash);
        if (!privateMounts())
            QSKIP("mounts only in tst_runjournal_in_mount_namespace");
        const QByteArray volume = m_items + "/volume";
        const QByteArray elsewhere = m_items + "/elsewhere";
        QCOMPARE(::mkdir(volume.constData(), 0777), 0);
        QCOMPARE(::mkdir(elsewhere.constData(), 0777), 0);
        QCOMPARE(::chmod(elsewhere.constData(), 01777), 0);
        if (!mountOn(volume, "tavrel-test", "tmpfs", 0))
            QSKIP("no tmpfs can be mounted here");
        const QByteArray own = volume + "/.Trash-" + QByteArray::number(::geteuid());
        if (top == QLatin1String("sticky .Trash") || top == QLatin1String(".Trash")) {
            QCOMPARE(::mkdir((volume + "/.Trash").constData(), 0777), 0);
            QCOMPARE(::chmod((volume + "/.Trash").constData(), top.startsWith(u's') ? 01777 : 0777),
                     0);
        } else if (top == QLatin1String(".Trash link")) {
            QCOMPARE(::symlink(elsewhere.constData(), (volume + "/.Trash").constData()), 0);
        } else if (top == QLatin1String(".Trash-UID link")) {
            QCOMPARE(::symlink(elsewhere.constData(), own.constData()), 0);
        } else if (top == QLatin1String("foreign") &&
                   ::chown(volume.constData(), 12345, 12345) != 0) {
            QSKIP("no folder of another user can be made here");
        }
        const QList<QByteArray> before = namesIn(volume);
        const QByteArray path = volume + "/half";
        QProcess other;
        QVERIFY(startOtherRun(other, {{'M', path}}));
        kill(other);
        const ino_t made = inode(path);

        QVERIFY(RunJournal::start());
        const RunJournal::TidyReport report = RunJournal::waitForTidying();
        QCOMPARE(report.trashed, trash.isEmpty() ? 0 : 1);
        QCOMPARE(report.kept, trash.isEmpty() ? 1 : 0);
        QCOMPARE(exists(path), trash.isEmpty());
        // The home trash, on another file system, is not even made.
        QVERIFY(!exists(m_trash));
        QVERIFY(namesIn(elsewhere).isEmpty());
        if (trash.isEmpty()) {
            QCOMPARE(inode(path), made);
            QCOMPARE(contents(path + "/sub/inner"), QByteArray("content\n"));
            QCOMPARE(namesIn(volume), (before + QList<QByteArray>{"half"}));
            return;
        }
        const QList<Trashed> inTrash = trashedIn(volume + '/' + trash);
        QCOMPARE(inTrash.size(), 1);
        QVERIFY(inTrash.first().wellFormed);
        QCOMPARE(inTrash.first().path, QByteArray("half")); // relative to the volume's top
        QCOMPARE(inode(volume + '/' + trash + "/files/half"), made);
        QCOMPARE(contents(volume + '/' + trash + "/files/half/sub/inner"), QByteArray("content\n"));
        struct stat st
        {
        };
        QCOMPARE(::lstat((volume + '/' + trash).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_mode & 07777, 0700u);
        QCOMPARE(st.st_uid, ::geteuid());
    }

    void noFolderIsMadeInAnotherUsersHome_data()
    {
        QTest::addColumn<bool>("withTrash");
        QTest::newRow("a home with no data folder yet") << false;
        QTest::newRow("a home with a Trash of its own") << true;
    }

    // A run with the home of another user (root started with that user's
    // environment) makes nothing there, nor uses that user's Trash: the
    // item goes to its volume's trash of the effective user.
    void noFolderIsMadeInAnotherUsersHome()
    {
        QFETCH(bool, withTrash);
        if (!privateMounts())
            QSKIP("mounts only in tst_runjournal_in_mount_namespace");
        const QByteArray volume = m_items + "/volume";
        QCOMPARE(::mkdir(volume.constData(), 0777), 0);
        if (!mountOn(volume, "tavrel-test", "tmpfs", 0))
            QSKIP("no tmpfs can be mounted here");
        const QByteArray home = volume + "/home";
        QList<QByteArray> folders{home};
        if (withTrash)
            folders << home + "/.local" << home + "/.local/share" << home + "/.local/share/Trash";
        for (const QByteArray& folder : folders) {
            QCOMPARE(::mkdir(folder.constData(), 0700), 0);
            if (::chown(folder.constData(), 12345, 12345) != 0)
                QSKIP("no folder of another user can be made here");
        }
        qputenv("XDG_DATA_HOME", home + "/.local/share");

        const QByteArray path = volume + "/half";
        QProcess other;
        QVERIFY(startOtherRun(other, {{'M', path}}));
        kill(other);
        QVERIFY(RunJournal::start());
        QCOMPARE(RunJournal::waitForTidying().trashed, 1);
        QCOMPARE(namesIn(home), withTrash ? QList<QByteArray>{".local"} : QList<QByteArray>{});
        QVERIFY(namesIn(home + "/.local/share/Trash").isEmpty());
        const QByteArray own = volume + "/.Trash-" + QByteArray::number(::geteuid());
        QCOMPARE(namesIn(own + "/files"), QList<QByteArray>{"half"});
    }

    void mountsAreNeverCrossed_data()
    {
        QTest::addColumn<QString>("mount");
        QTest::newRow("another folder bound inside the half-made folder")
            << QStringLiteral("inside");
        QTest::newRow("the half-made folder bound onto itself") << QStringLiteral("itself");
        QTest::newRow("a file system mounted on the half-made folder's path")
            << QStringLiteral("over");
    }

    void mountsAreNeverCrossed()
    {
        QFETCH(QString, mount);
        if (!privateMounts())
            QSKIP("mounts only in tst_runjournal_in_mount_namespace");
        const QByteArray path = m_items + "/half";
        QProcess other;
        QVERIFY(startOtherRun(other, {{'M', path}}));
        kill(other);
        const QByteArray another = m_items + "/another";
        QCOMPARE(::mkdir(another.constData(), 0777), 0);
        fill(another);
        bool mounted = false;
        if (mount == QLatin1String("inside")) {
            QCOMPARE(::mkdir((path + "/bound").constData(), 0777), 0);
            mounted = mountOn(path + "/bound", another, nullptr, MS_BIND);
        } else if (mount == QLatin1String("itself")) {
            mounted = mountOn(path, path, nullptr, MS_BIND);
        } else {
            mounted = mountOn(path, "tavrel-test", "tmpfs", 0);
        }
        if (!mounted)
            QSKIP("nothing can be mounted here");
        const ino_t standing = inode(path);

        QVERIFY(RunJournal::start());
        const RunJournal::TidyReport report = RunJournal::waitForTidying();
        QCOMPARE(report.trashed, 0);
        QCOMPARE(report.kept, 1);
        QCOMPARE(inode(path), standing);
        QVERIFY(namesIn(m_trash + "/files").isEmpty());
        for (const char* file : {"/data", "/sub/inner"})
            QCOMPARE(contents(another + file), QByteArray("content\n"));
        if (mount == QLatin1String("inside"))
            QCOMPARE(inode(path + "/bound/sub/inner"), inode(another + "/sub/inner"));
    }

    void leftoverIsToldFromTheUsersItemOnItsInode_data()
    {
        QTest::addColumn<char>("op");            // what the killed run made: 'E' folder, 'F' file
        QTest::addColumn<QString>("afterwards"); // "user": the user's own on its freed inode
        QTest::addColumn<bool>("trashed");

        const QString left;
        QTest::newRow("a folder the user made on the freed inode of a killed run's folder stays")
            << 'E' << QStringLiteral("user") << false;
        QTest::newRow("a file the user made on the freed inode of a killed run's file stays")
            << 'F' << QStringLiteral("user") << false;
        QTest::newRow("a killed run's folder goes to the Trash without a birth time")
            << 'E' << left << true;
        QTest::newRow("a killed run's file goes to the Trash without a birth time")
            << 'F' << left << true;
        QTest::newRow("a killed run's folder named by an earlier version's journal stays")
            << 'E' << QStringLiteral("earlier journal") << false;
    }

    // On a volume that keeps no birth times (ext4 made with 128-byte
    // inodes), a folder or file made under a leftover's name after it was
    // removed gets the leftover's inode number: the generation tells them
    // apart, and where none was recorded the item is left where it is.
    void leftoverIsToldFromTheUsersItemOnItsInode()
    {
        QFETCH(char, op);
        QFETCH(QString, afterwards);
        QFETCH(bool, trashed);
        const QByteArray volume = qgetenv("TAVREL_SMALL_INODE_VOLUME");
        if (volume.isEmpty())
            QSKIP("a volume without birth times only in tst_runjournal_on_small_inodes");
        const QByteArray folder = volume + '/' + QByteArray::number(m_count);
        QCOMPARE(::mkdir(folder.constData(), 0777), 0);
        const QByteArray path = folder + "/half";
        QProcess other;
        QVERIFY(startOtherRun(other, {{op, path}}));
        kill(other);
        const ino_t made = inode(path);
        QVERIFY(made != 0);
        QVERIFY2(!hasBirthTime(path), "the volume keeps no birth times");
        const QByteArray trash = volume + "/.Trash-" + QByteArray::number(::geteuid());
        const QList<QByteArray> trashedBefore = namesIn(trash + "/files");

        if (afterwards == QLatin1String("user")) {
            QCOMPARE(op == 'E' ? ::rmdir(path.constData()) : ::unlink(path.constData()), 0);
            // The file system hands the freed inode to the next item made in
            // the folder; any made meanwhile on others are set aside.
            for (int n = 0; n < 64; ++n) {
                if (op == 'E')
                    QCOMPARE(::mkdir(path.constData(), 0777), 0);
                else
                    QCOMPARE(::close(::open(path.constData(),
                                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)),
                             0);
                if (inode(path) == made)
                    break;
                const QByteArray aside = path + ".aside-" + QByteArray::number(n);
                QCOMPARE(::rename(path.constData(), aside.constData()), 0);
            }
            QCOMPARE(inode(path), made);
            QFile own(FileName::decode(op == 'E' ? path + "/notes" : path));
            QVERIFY(own.open(QIODevice::WriteOnly));
            QCOMPARE(own.write("the user's\n"), 11);
        } else if (afterwards == QLatin1String("earlier journal")) {
            const QStringList theirs = journals();
            QCOMPARE(theirs.size(), 1);
            QFile file(FileName::decode(runsFolder()) + QLatin1Char('/') + theirs.first());
            QVERIFY(file.open(QIODevice::ReadWrite));
            const QByteArray earlier = earlierLayout(file.readAll());
            QVERIFY(file.resize(0));
            QCOMPARE(file.write(earlier), earlier.size());
        }

        QVERIFY(RunJournal::start());
        const RunJournal::TidyReport report = RunJournal::waitForTidying();
        QCOMPARE(report.journals, 1);
        QCOMPARE(report.trashed, trashed ? 1 : 0);
        QCOMPARE(report.kept, trashed ? 0 : 1);
        QCOMPARE(inode(path), trashed ? ino_t(0) : made);
        if (afterwards == QLatin1String("user"))
            QCOMPARE(contents(op == 'E' ? path + "/notes" : path), QByteArray("the user's\n"));
        const QList<QByteArray> trashedNow = namesIn(trash + "/files");
        QCOMPARE(trashedNow.size(), trashedBefore.size() + (trashed ? 1 : 0));
        if (trashed) {
            const QList<Trashed> items = trashedIn(trash);
            const auto moved = std::find_if(items.cbegin(), items.cend(), [&](const Trashed& t) {
                return !trashedBefore.contains(t.name);
            });
            QVERIFY(moved != items.cend());
            QVERIFY(moved->wellFormed);
            QCOMPARE(moved->path, path.mid(volume.size() + 1)); // relative to the volume's top
            QCOMPARE(inode(trash + "/files/" + moved->name), made);
        }
        // The home trash, on another file system, is not even made.
        QVERIFY(!exists(m_trash));
    }

    void garbledJournalRemovesOnlyWhatItVerifies_data()
    {
        QTest::addColumn<QString>("garble");
        QTest::addColumn<bool>("firstRemoved");
        QTest::addColumn<bool>("secondRemoved");

        QTest::newRow("a journal cut inside its last record keeps only that record's item")
            << QStringLiteral("cut") << true << false;
        QTest::newRow("a changed byte in a record leaves every item of the journal")
            << QStringLiteral("flip") << false << false;
        QTest::newRow("a length claiming 4 GiB leaves every item of the journal")
            << QStringLiteral("huge length") << false << false;
        QTest::newRow("a journal past the size bound leaves every item")
            << QStringLiteral("oversized") << false << false;
        QTest::newRow("random bytes in place of a journal remove nothing")
            << QStringLiteral("random") << false << false;
        QTest::newRow("an empty journal removes nothing")
            << QStringLiteral("empty") << false << false;
    }

    void garbledJournalRemovesOnlyWhatItVerifies()
    {
        QFETCH(QString, garble);
        QFETCH(bool, firstRemoved);
        QFETCH(bool, secondRemoved);

        const QByteArray first = m_items + "/first";
        const QByteArray second = m_items + "/second";
        QProcess other;
        QVERIFY(startOtherRun(other, {{'M', first}, {'M', second}}));
        kill(other);
        const QStringList theirs = journals();
        QCOMPARE(theirs.size(), 1);
        QFile file(FileName::decode(runsFolder()) + QLatin1Char('/') + theirs.first());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        auto noise = [](qsizetype n) {
            QByteArray b(n, Qt::Uninitialized);
            QRandomGenerator rng(7);
            rng.fillRange(reinterpret_cast<quint32*>(b.data()), n / 4);
            return b;
        };
        if (garble == QLatin1String("cut"))
            bytes.chop(3);
        else if (garble == QLatin1String("flip"))
            // The last byte of the first record's path ("first" becomes
            // "firsT"): the 8-byte header, then the record's fixed part and
            // the path.
            bytes[qsizetype(8 + RunJournalText::kFixed +
                            qFromLittleEndian<quint32>(bytes.constData() + 8) - 1)] ^= 0x20;
        else if (garble == QLatin1String("huge length"))
            bytes.replace(8, 4, QByteArray(4, '\xff'));
        else if (garble == QLatin1String("oversized"))
            // Whole records past the bound: copies of the last one.
            for (const QByteArray last =
                     bytes.mid(8 + qsizetype(RunJournalText::kFixed) + first.size() + 4);
                 bytes.size() <= RunJournal::kMaxJournalBytes;)
                bytes += last;
        else if (garble == QLatin1String("random"))
            bytes = noise(64 * 1024);
        else
            bytes.clear();
        QVERIFY(file.resize(0));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();

        QVERIFY(RunJournal::start());
        const RunJournal::TidyReport report = RunJournal::waitForTidying();
        QCOMPARE(report.journals, 1);
        QCOMPARE(report.trashed, int(firstRemoved) + int(secondRemoved));
        QCOMPARE(namesIn(m_trash + "/files").size(), report.trashed);
        QCOMPARE(exists(first), !firstRemoved);
        QCOMPARE(exists(second), !secondRemoved);
        QVERIFY(!journals().contains(theirs.first()));
    }

    void refusesAJournalFolderThatIsALink_data()
    {
        QTest::addColumn<QByteArray>("linked");
        QTest::newRow("the runs folder is a link") << QByteArray("tavrel/runs");
        QTest::newRow("the program's state folder is a link") << QByteArray("tavrel");
    }

    void refusesAJournalFolderThatIsALink()
    {
        QFETCH(QByteArray, linked);
        for (const QByteArray& folder : {m_state, m_state + "/tavrel"})
            QCOMPARE(::mkdir(folder.constData(), 0700), 0);
        ::rmdir((m_state + '/' + linked).constData());
        const QByteArray target = m_items + "/target";
        QCOMPARE(::mkdir(target.constData(), 0700), 0);
        QCOMPARE(::symlink(target.constData(), (m_state + '/' + linked).constData()), 0);

        QVERIFY(!RunJournal::start());
        QVERIFY(!RunJournal::made(FileName::decode(target)));
        QCOMPARE(::rmdir(target.constData()), 0); // still empty: nothing was made in it
    }
};

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--run") == 0)
        return otherRun(argc, argv);
    QCoreApplication app(argc, argv);
    tst_RunJournal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runjournal.moc"
