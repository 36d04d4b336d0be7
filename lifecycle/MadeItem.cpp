// SPDX-License-Identifier: MIT
#include "lifecycle/MadeItem.h"

#include "base/FileName.h"
#include "lifecycle/RunJournal.h"

#include <QPromise>

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace {

// The removals at work, for the exit to wait on. Never destroyed: a
// removal stopped at exit may still be ending as the program does.
struct Removals
{
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
    std::atomic<bool> stop{false};
};

Removals& removals()
{
    static Removals* r = new Removals;
    return *r;
}

// The folder part and the last name of an absolute path, as bytes.
bool split(const QString& absolutePath, QByteArray& folder, QByteArray& name)
{
    QByteArray bytes = FileName::encode(absolutePath);
    while (bytes.size() > 1 && bytes.endsWith('/'))
        bytes.chop(1);
    const qsizetype slash = bytes.lastIndexOf('/');
    if (!bytes.startsWith('/') || slash < 0)
        return false;
    folder = slash == 0 ? QByteArray("/") : bytes.left(slash);
    name = bytes.mid(slash + 1);
    return !name.isEmpty() && name != "." && name != "..";
}

// The folder where the item is made, as the job's tools reach it (links on
// the way followed, as theirs are).
Fd openFolder(const QByteArray& folder)
{
    return Fd(::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

} // namespace

MadeItem MadeItem::makeFolder(const QString& absolutePath, int& error)
{
    MadeItem made;
    QByteArray folder;
    QByteArray name;
    error = EINVAL;
    if (!split(absolutePath, folder, name))
        return made;
    Fd parent = openFolder(folder);
    if (!parent || ::mkdirat(parent.get(), name.constData(), 0777) != 0) {
        error = errno;
        return made;
    }
    // The folder is held from its making on: what is removed later is this
    // one, or nothing.
    Fd item(
        ::openat(parent.get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Trash::Identity id;
    struct stat st
    {
    };
    if (!item || !Trash::identify(parent.get(), name.constData(), id) ||
        ::fstat(item.get(), &st) != 0 || st.st_dev != id.dev || st.st_ino != id.ino ||
        id.kind != 'd') {
        // Made, but not as it can be told again: an empty folder is all it
        // can be, and only an empty folder goes.
        error = errno ? errno : EIO;
        ::unlinkat(parent.get(), name.constData(), AT_REMOVEDIR);
        return made;
    }
    error = 0;
    return noted(std::move(parent), std::move(item), name, id, absolutePath);
}

MadeItem MadeItem::noteMade(const QString& absolutePath)
{
    MadeItem made;
    QByteArray folder;
    QByteArray name;
    if (!split(absolutePath, folder, name))
        return made;
    Fd parent = openFolder(folder);
    if (!parent)
        return made;
    Fd item(::openat(parent.get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    Trash::Identity id;
    struct stat st
    {
    };
    if (!item || !Trash::identify(parent.get(), name.constData(), id) || id.kind == 0 ||
        ::fstat(item.get(), &st) != 0 || st.st_dev != id.dev || st.st_ino != id.ino)
        return made;
    return noted(std::move(parent), std::move(item), name, id, absolutePath);
}

MadeItem MadeItem::noted(Fd parent, Fd item, const QByteArray& name, const Trash::Identity& id,
                         const QString& absolutePath)
{
    MadeItem made;
    made.m_parent = std::move(parent);
    made.m_item = std::move(item);
    made.m_name = name.toStdString();
    made.m_id = id;
    made.m_path = absolutePath;
    RunJournal::made(absolutePath, id);
    return made;
}

Trash::Removal MadeItem::removeNow(const std::atomic<bool>& stop) const
{
    return Trash::removeIfStill(m_parent.get(), m_name, m_id, m_item.get(), stop);
}

QFuture<Trash::Removal> MadeItem::remove(MadeItem item)
{
    QPromise<Trash::Removal> promise;
    QFuture<Trash::Removal> future = promise.future();
    promise.start();
    if (!item.isNoted()) {
        promise.addResult(Trash::Removal::Kept);
        promise.finish();
        return future;
    }
    Removals& r = removals();
    {
        std::lock_guard lock(r.mutex);
        ++r.running;
    }
    auto work = [item = std::move(item), promise = std::move(promise)]() mutable {
        Removals& all = removals();
        const Trash::Removal outcome = item.removeNow(all.stop);
        // Stopped part way, the item stays open in the journal.
        if (outcome != Trash::Removal::Stopped)
            RunJournal::done(item.path());
        item = MadeItem();
        promise.addResult(outcome);
        promise.finish();
        std::lock_guard lock(all.mutex);
        --all.running;
        all.ended.notify_all();
    };
    const auto shared = std::make_shared<decltype(work)>(std::move(work));
    try {
        std::thread([shared] { (*shared)(); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the removal is done here, as it cannot wait.
        (*shared)();
    }
    return future;
}

bool MadeItem::waitForRemovals(std::chrono::milliseconds grace)
{
    Removals& r = removals();
    std::unique_lock lock(r.mutex);
    if (r.ended.wait_for(lock, grace, [&] { return r.running == 0; }))
        return true;
    // Each stops before its next entry; what it left is still in the
    // journal.
    r.stop = true;
    r.ended.wait_for(lock, std::chrono::seconds(1), [&] { return r.running == 0; });
    return false;
}
