// SPDX-License-Identifier: MIT
#include "framework/FileName.h"
#include "framework/RunJournal.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

// The other run is this test program started again with "--run": it starts
// its journal, makes what its arguments say, prints "ready" and waits to be
// killed. Each argument is an operation letter and a path in hex:
//   M folder with content, made     F file, made
//   K folder, made and then done    C a folder made and done 4000 times over
namespace {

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

ino_t inode(const QByteArray& path)
{
    struct stat st
    {
    };
    return ::lstat(path.constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

class tst_RunJournal : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_count = 0;
    QByteArray m_state; // this test's state folder
    QByteArray m_items; // where the runs make their items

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

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        const QByteArray root =
            FileName::encode(m_dir.path()) + '/' + QByteArray::number(++m_count);
        m_state = root + "/state";
        m_items = root + "/items";
        QCOMPARE(::mkdir(root.constData(), 0777), 0);
        QCOMPARE(::mkdir(m_items.constData(), 0777), 0);
        qputenv("XDG_STATE_HOME", m_state);
    }

    void cleanup()
    {
        RunJournal::finish();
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
        QTest::addColumn<bool>("removed");
        QTest::addColumn<bool>("churn");

        const QString none;
        QTest::newRow("a folder a killed run was filling is removed")
            << 'M' << QByteArray("half") << none << true << true << false;
        QTest::newRow("a folder whose name is not UTF-8 is removed")
            << 'M' << QByteArray("caf\xe9 \xff") << none << true << true << false;
        QTest::newRow("a folder with a line break in its name is removed")
            << 'M' << QByteArray("two\nlines") << none << true << true << false;
        QTest::newRow("a file a killed run made is removed")
            << 'F' << QByteArray("part.tmp") << none << true << true << false;
        QTest::newRow("a folder made after the journal was rewritten many times is removed")
            << 'M' << QByteArray("late") << none << true << true << true;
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
        QFETCH(bool, removed);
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
        if (!afterwards.isEmpty()) {
            QCOMPARE(::rename(path.constData(), (m_items + "/moved").constData()), 0);
            QCOMPARE(::mkdir(elsewhere.constData(), 0777), 0);
            fill(elsewhere);
            if (afterwards == QLatin1String("folder"))
                QCOMPARE(::rename(elsewhere.constData(), path.constData()), 0);
            else
                QCOMPARE(::symlink(elsewhere.constData(), path.constData()), 0);
        }
        const ino_t standing = inode(path);
        QVERIFY(standing != 0);

        QVERIFY(RunJournal::start());
        const RunJournal::TidyReport report = RunJournal::waitForTidying();
        QCOMPARE(report.journals, killed ? 1 : 0);
        QCOMPARE(report.trashed, removed ? 1 : 0);
        QCOMPARE(report.kept, afterwards.isEmpty() ? 0 : 1);
        QCOMPARE(exists(path), !removed);
        if (!removed)
            QCOMPARE(inode(path), standing);
        if (afterwards == QLatin1String("link"))
            QVERIFY(exists(elsewhere + "/sub/inner"));
        else if (!afterwards.isEmpty())
            QVERIFY(exists(path + "/sub/inner"));

        // Left: this run's journal, and the other's while it runs.
        const QStringList left = journals();
        QCOMPARE(left.size(), killed ? 1 : 2);
        QCOMPARE(left.contains(theirs.first()), !killed);
        if (!killed)
            kill(other);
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
            // "firsT"): the 8-byte header, then the length, 32 more bytes and
            // the path.
            bytes[8 + 36 + qFromLittleEndian<quint32>(bytes.constData() + 8) - 1] ^= 0x20;
        else if (garble == QLatin1String("huge length"))
            bytes.replace(8, 4, QByteArray(4, '\xff'));
        else if (garble == QLatin1String("oversized"))
            // Whole records past the bound: copies of the last one.
            for (const QByteArray last = bytes.mid(8 + 36 + first.size() + 4);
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
