// SPDX-License-Identifier: MIT
// The removal of what a job made: from the folder it was made in, only the
// item made, links removed as links, nothing of the user's that took the
// item's name since, nothing across a mount.
#include "base/Fd.h"
#include "base/FileName.h"
#include "common/HostileNames.h"
#include "common/Tree.h"
#include "lifecycle/MadeItem.h"
#include "lifecycle/Trash.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QByteArray bytes(const QString& path)
{
    return FileName::encode(path);
}

// What a tool writes into a folder the job made: files, folders, a named
// pipe and links that lead out of it, to the user's folder `mine`.
void fill(const QString& made, const QString& mine)
{
    writeTestFile(made + QStringLiteral("/a/b/c.txt"), "c");
    writeTestFile(made + QStringLiteral("/top.txt"), "t");
    QCOMPARE(::mkfifo(bytes(made + QStringLiteral("/a/pipe")).constData(), 0600), 0);
    QCOMPARE(::symlink(bytes(mine).constData(), bytes(made + QStringLiteral("/out")).constData()),
             0);
    QCOMPARE(::symlink("../../..", bytes(made + QStringLiteral("/a/b/up")).constData()), 0);
}

Trash::Removal removeAndWait(MadeItem made)
{
    return MadeItem::remove(std::move(made)).result();
}

} // namespace

class tst_MadeItem : public QObject
{
    Q_OBJECT

private:
    QList<QByteArray> m_mounts; // made by this test, undone at its end

    // Mounts are made only where tst_madeitem_in_mount_namespace runs the
    // cases, in a mount namespace of their own.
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
    void cleanup()
    {
        while (!m_mounts.isEmpty())
            ::umount2(m_mounts.takeLast().constData(), MNT_DETACH);
    }

    // The folder made goes whole, with all the tool wrote in it; its links
    // go as links, and what they lead to stays, as does everything beside
    // it, a sibling a pattern would match included.
    void aMadeFolderGoesWholeAndNothingElse_data() { hostileNames(); }
    void aMadeFolderGoesWholeAndNothingElse()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString mine = dir.filePath(QStringLiteral("mine"));
        writeTestFile(mine + QStringLiteral("/keep.txt"), "mine");
        if (const QString decoy = decoyOf(name); !decoy.isEmpty())
            writeTestFile(dir.path() + QLatin1Char('/') + decoy, "decoy");
        const QStringList before = tree(dir.path());
        int error = 0;
        MadeItem made = MadeItem::makeFolder(dir.path() + QLatin1Char('/') + name, error);
        QVERIFY2(made.isNoted(), strerror(error));
        fill(made.path(), mine);
        QCOMPARE(removeAndWait(std::move(made)), Trash::Removal::Removed);
        QCOMPARE(tree(dir.path()), before);
    }

    // An archive its tool put in place is noted once it is there, and goes.
    void aNotedArchiveGoes()
    {
        QTemporaryDir dir;
        writeTestFile(dir.filePath(QStringLiteral("item")), "item");
        const QStringList before = tree(dir.path());
        writeTestFile(dir.filePath(QStringLiteral("item.zip")), "archive");
        MadeItem made = MadeItem::noteMade(dir.filePath(QStringLiteral("item.zip")));
        QVERIFY(made.isNoted());
        QCOMPARE(removeAndWait(std::move(made)), Trash::Removal::Removed);
        QCOMPARE(tree(dir.path()), before);
    }

    // What stands at the name is never noted as made when it is no file or
    // folder: a link, a named pipe.
    void onlyAFileOrAFolderIsNoted()
    {
        QTemporaryDir dir;
        writeTestFile(dir.filePath(QStringLiteral("mine/keep.txt")), "mine");
        QCOMPARE(::symlink("mine", bytes(dir.filePath(QStringLiteral("link.zip"))).constData()), 0);
        QCOMPARE(::mkfifo(bytes(dir.filePath(QStringLiteral("pipe.zip"))).constData(), 0600), 0);
        QVERIFY(!MadeItem::noteMade(dir.filePath(QStringLiteral("link.zip"))).isNoted());
        QVERIFY(!MadeItem::noteMade(dir.filePath(QStringLiteral("pipe.zip"))).isNoted());
        const QStringList before = tree(dir.path());
        QCOMPARE(removeAndWait(MadeItem()), Trash::Removal::Kept);
        QCOMPARE(tree(dir.path()), before);
    }

    // The name was given to something else after the job made its item (the
    // item moved away by the user, or swapped): nothing is removed, neither
    // what stands there now nor the item made, wherever it went.
    void whatTookTheNameSinceStays_data()
    {
        QTest::addColumn<bool>("folder"); // made a folder, else an archive
        QTest::addColumn<QString>("now"); // what stands at the name now
        QTest::newRow("a made folder replaced by a link to a folder of the user's")
            << true << "link";
        QTest::newRow("a made folder replaced by the user's own folder of that name")
            << true << "folder";
        QTest::newRow("a made folder replaced by a file of the user's of that name")
            << true << "file";
        QTest::newRow("a made archive replaced by a link to a file of the user's")
            << false << "link";
        QTest::newRow("a made archive replaced by the user's own file of that name")
            << false << "file";
        QTest::newRow("a made archive replaced by a folder of the user's of that name")
            << false << "folder";
    }
    void whatTookTheNameSinceStays()
    {
        QFETCH(bool, folder);
        QFETCH(QString, now);
        QTemporaryDir dir;
        const QString mine = dir.filePath(QStringLiteral("mine"));
        writeTestFile(mine + QStringLiteral("/keep.txt"), "mine");
        const QString at = dir.filePath(QStringLiteral("result"));
        MadeItem made;
        if (folder) {
            int error = 0;
            made = MadeItem::makeFolder(at, error);
            QVERIFY(made.isNoted());
            fill(at, mine);
        } else {
            writeTestFile(at, "archive");
            made = MadeItem::noteMade(at);
            QVERIFY(made.isNoted());
        }
        QCOMPARE(::rename(bytes(at).constData(), bytes(dir.filePath("moved away")).constData()), 0);
        if (now == QLatin1String("link"))
            QCOMPARE(
                ::symlink(bytes(folder ? mine : mine + QStringLiteral("/keep.txt")).constData(),
                          bytes(at).constData()),
                0);
        else if (now == QLatin1String("folder"))
            writeTestFile(at + QStringLiteral("/own.txt"), "own");
        else
            writeTestFile(at, "own");
        const QStringList before = tree(dir.path());
        QCOMPARE(removeAndWait(std::move(made)), Trash::Removal::Kept);
        QCOMPARE(tree(dir.path()), before);
    }

    // The folder the item was made in is moved away and another put in its
    // place, holding something of the item's name: the removal works in the
    // folder opened when the item was made, never by its path again, so
    // what the new folder holds stays, and the item made goes from where its
    // folder went.
    void aSwappedParentIsNotFollowed_data()
    {
        QTest::addColumn<bool>("folder"); // made a folder, else an archive
        QTest::newRow("a made folder") << true;
        QTest::newRow("a made archive") << false;
    }
    void aSwappedParentIsNotFollowed()
    {
        QFETCH(bool, folder);
        QTemporaryDir dir;
        const QString mine = dir.filePath(QStringLiteral("mine"));
        writeTestFile(mine + QStringLiteral("/keep.txt"), "mine");
        const QString parent = dir.filePath(QStringLiteral("parent"));
        QVERIFY(QDir().mkdir(parent));
        const QString at = parent + QStringLiteral("/result");
        MadeItem made;
        if (folder) {
            int error = 0;
            made = MadeItem::makeFolder(at, error);
            QVERIFY2(made.isNoted(), strerror(error));
            fill(at, mine);
        } else {
            writeTestFile(at, "archive");
            made = MadeItem::noteMade(at);
            QVERIFY(made.isNoted());
        }
        const QString moved = dir.filePath(QStringLiteral("parent moved"));
        QCOMPARE(::rename(bytes(parent).constData(), bytes(moved).constData()), 0);
        writeTestFile(folder ? at + QStringLiteral("/own.txt") : at, "own");
        const QStringList theirs = tree(parent);
        const QStringList kept = tree(mine);
        QCOMPARE(removeAndWait(std::move(made)), Trash::Removal::Removed);
        QCOMPARE(tree(parent), theirs);
        QCOMPARE(tree(mine), kept);
        QCOMPARE(tree(moved), QStringList());
    }

    // A removal asked to stop (the exit's bound passed) stops before its
    // next entry; the folder made stays, with what was not reached.
    void aStoppedRemovalLeavesTheFolder()
    {
        QTemporaryDir dir;
        int error = 0;
        const MadeItem made = MadeItem::makeFolder(dir.filePath(QStringLiteral("made")), error);
        QVERIFY(made.isNoted());
        writeTestFile(dir.filePath(QStringLiteral("made/file")), "f");
        const Fd parent(::open(bytes(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const Fd held(::open(bytes(made.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        Trash::Identity id;
        QVERIFY(Trash::identify(parent.get(), "made", id));
        const std::atomic<bool> stop{true};
        QCOMPARE(Trash::removeIfStill(parent.get(), "made", id, held.get(), stop),
                 Trash::Removal::Stopped);
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("made/file"))));
    }

    // The exit waits for a removal at work, within its bound.
    void theExitWaitsForARemoval()
    {
        QTemporaryDir dir;
        int error = 0;
        MadeItem made = MadeItem::makeFolder(dir.filePath(QStringLiteral("made")), error);
        QVERIFY(made.isNoted());
        for (int i = 0; i < 2000; ++i)
            writeTestFile(
                dir.filePath(QStringLiteral("made/d%1/f").arg(i % 50)) + QString::number(i), "f");
        MadeItem::remove(std::move(made));
        QVERIFY(MadeItem::waitForRemovals(10s));
        QVERIFY(tree(dir.path()).isEmpty());
    }

    // Nothing on another mount is removed: a file system mounted inside the
    // folder made keeps the folder whole, and a folder of the user's bound
    // over the made one's name is not the one made.
    void mountsAreNeverCrossed_data()
    {
        QTest::addColumn<QString>("mount");
        QTest::newRow("a file system mounted inside the made folder") << "inside";
        QTest::newRow("a folder of the user's bound over the made folder") << "over";
        QTest::newRow("the made folder bound onto itself") << "itself";
    }
    void mountsAreNeverCrossed()
    {
        QFETCH(QString, mount);
        if (!privateMounts())
            QSKIP("mounts only in tst_madeitem_in_mount_namespace");
        QTemporaryDir dir;
        const QString mine = dir.filePath(QStringLiteral("mine"));
        writeTestFile(mine + QStringLiteral("/keep.txt"), "mine");
        int error = 0;
        MadeItem made = MadeItem::makeFolder(dir.filePath(QStringLiteral("made")), error);
        QVERIFY(made.isNoted());
        fill(made.path(), mine);
        const QByteArray at = bytes(made.path());
        bool mounted = false;
        if (mount == QLatin1String("inside")) {
            QCOMPARE(::mkdir(at + "/mounted", 0700), 0);
            mounted = mountOn(at + "/mounted", "tavrel-test", "tmpfs", 0);
            if (mounted)
                writeTestFile(made.path() + QStringLiteral("/mounted/theirs.txt"), "theirs");
        } else if (mount == QLatin1String("over")) {
            mounted = mountOn(at, bytes(mine), nullptr, MS_BIND);
        } else {
            mounted = mountOn(at, at, nullptr, MS_BIND);
        }
        if (!mounted)
            QSKIP("nothing can be mounted here");
        const QStringList before = tree(dir.path());
        QCOMPARE(removeAndWait(std::move(made)), Trash::Removal::Kept);
        QCOMPARE(tree(dir.path()), before);
        QCOMPARE(contentOf(mine + QStringLiteral("/keep.txt")), QByteArray("mine"));
    }
};

QTEST_GUILESS_MAIN(tst_MadeItem)
#include "tst_madeitem.moc"
