// SPDX-License-Identifier: MIT
#include "jobs/Decompression.h"

#include "base/FileName.h"
#include "base/Paths.h"
#include "base/ShellForm.h"
#include "jobs/Commands.h"
#include "jobs/Format.h"
#include "lifecycle/RunJournal.h"

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// One line per entry, in the listing as in the expansion.
int entries(int lines)
{
    return lines;
}

// Whether the archive's data starts as bzip2 data does, whatever its name.
// Opened without waiting: what is there now may be a named pipe.
bool startsAsBzip2(const FolderItem& archive)
{
    const int fd = ::open(FileName::encode(archive.AbsolutePath()).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st
    {
    };
    char head[3] = {};
    const bool bzip2 = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) &&
                       std::memcmp(head, "BZh", sizeof head) == 0;
    ::close(fd);
    return bzip2;
}
} // namespace

Decompression::Decompression() = default;

Decompression::~Decompression()
{
    // The removal after a cancel ran at the end of the run; it is not
    // repeated here, where a folder of that name may meanwhile be another's.
    removeNamesPipe();
    dropPasswordPipe();
}

void Decompression::Decompress(const QString& location, const FolderItem& item,
                               const QString& folderName)
{
    m_folderName = folderName;
    setUp(location, item);
    moveTo = location;
    Start();
}

QCoro::Task<> Decompression::Run()
{
    PrepDecompress();
    co_await DecompressTask();
}

void Decompression::PrepDecompress()
{
    Commands::Names n = cutFolder();
    if (!m_folderName.isEmpty()) {
        n.plainBase = m_folderName;
        n.base = ShellForm::name(m_folderName);
    }
    m_base = n.base;
    m_result = file.Parent().Child(n.plainBase);
    checkFile(moveTo, n.plainBase, QString(), false);
}

bool Decompression::resultOnDisk() const
{
    return m_result.Exists() || m_result == file.Parent();
}

QCoro::Task<bool> Decompression::refused()
{
    if (inRootFolder(file)) {
        co_await tellRootRefused(file.Name(), QStringLiteral("expand archives"));
        co_return true;
    }
    // Only a regular file is read as an archive: a named pipe would keep the
    // listing waiting for ever, a folder or a device is no archive.
    struct stat st
    {
    };
    const int found = ::stat(FileName::encode(file.AbsolutePath()).constData(), &st);
    const int error = errno;
    if (found != 0 || !S_ISREG(st.st_mode)) {
        // (g++ 12 miscompiles a conditional expression inside a co_await.)
        QString why = QStringLiteral("It is not a file.");
        if (found != 0)
            why = QString::fromLocal8Bit(std::strerror(error));
        co_await tellFailure(QStringLiteral("expand"), file.Name(), why);
        co_return true;
    }
    const bool existing = co_await refusedAsExisting(JobView::Alert::FolderExists);
    co_return existing;
}

QCoro::Task<bool> Decompression::makeResult()
{
    // Made here, at once, so that the folder is this job's own: nothing that
    // appeared under that name meanwhile is expanded into or removed.
    int error = 0;
    m_made = MadeItem::makeFolder(m_result.AbsolutePath(), error);
    if (!m_made.isNoted()) {
        if (error == EEXIST)
            co_await tellExisting(JobView::Alert::FolderExists);
        else
            co_await tellFailure(QStringLiteral("expand"), file.Name(),
                                 QString::fromLocal8Bit(std::strerror(error)));
        co_return false;
    }
    m_madeResult = true;
    co_return true;
}

void Decompression::makeNamesPipe()
{
    static int made = 0;
    const QString dir = Paths::privateTempDir();
    if (dir.isEmpty())
        return;
    const QString pipe = dir + QStringLiteral("/names-%1").arg(++made);
    if (::mkfifo(FileName::encode(pipe).constData(), 0600) == 0)
        m_namesPipe = pipe;
}

void Decompression::releaseNamesPipe()
{
    if (m_namesPipe.isEmpty())
        return;
    // A reader waiting in its opening is let go by a writer that comes and
    // goes, and then reads the end; one already reading is not disturbed.
    const int fd =
        ::open(FileName::encode(m_namesPipe).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    removeNamesPipe();
}

void Decompression::removeNamesPipe()
{
    if (!m_namesPipe.isEmpty())
        ::unlink(FileName::encode(m_namesPipe).constData());
    m_namesPipe.clear();
}

QString Decompression::listingLine() const
{
    if (!m_namesPipe.isEmpty())
        return Commands::listingBeside(ShellForm::path(m_namesPipe));
    return Commands::tarListing(comLocation);
}

void Decompression::startExpanding()
{
    // untar expands every kind of archive, zip included, under one set of
    // rules, and prints one line per entry, as its listing does.
    QString names;
    if (!m_namesPipe.isEmpty()) {
        names = ShellForm::path(m_namesPipe);
        // An expansion that ends, however, ends the listing that waits on it.
        connect(tool, &ToolRun::finished, this, &Decompression::releaseNamesPipe);
    }
    QString password;
    if (!m_password.isEmpty()) {
        password = ShellForm::path(m_password.path());
        connect(tool, &ToolRun::finished, this, &Decompression::dropPasswordPipe,
                Qt::UniqueConnection);
    }
    tool->start(Commands::otherDecompress(Commands::tarExpandOptions(m_base, names, password),
                                          unixFileName, moveTo));
    tool->startCollecting();
}

QCoro::Task<bool> Decompression::expandWithPassword(bool wrong)
{
    // What the expansion made before it stopped goes, as after a failure;
    // the folder is made again at once, so that its place stays the job's.
    dropPasswordPipe();
    co_await removal();
    m_madeResult = m_removed = false;
    const bool made = co_await makeResult();
    if (!made)
        co_return false;
    // An empty answer is asked for again, as it was asked: nothing was tried,
    // and untar would fail the job on an empty passphrase.
    std::optional<QString> password;
    do
        password = co_await askPassword(file.Name(), wrong);
    while (password && password->isEmpty() && !cancelRequested());
    if (!password || cancelRequested()) {
        // As the progress window's "Cancel": nothing of the job is left. The
        // folder is empty, and only an empty folder is removed.
        file1 = file2 = 0;
        noteCancelled();
        co_await hold(QStringLiteral("Stopping:"), 2);
        co_await removal();
        co_return false;
    }
    // untar reads it from a named pipe in the program's private folder.
    const QString why = m_password.offer(*password);
    if (!why.isEmpty()) {
        // Asking again could not help: the job fails, and leaves nothing.
        dropPasswordPipe();
        co_await removal();
        co_await tellFailure(QStringLiteral("expand"), file.Name(),
                             QStringLiteral("The password could not be handed over: %1").arg(why));
        co_return false;
    }
    tool->clearOutput();
    startExpanding();
    co_return true;
}

QCoro::Task<> Decompression::endExpansion()
{
    // The expansion is ended before anything it made is removed, so that it
    // cannot go on writing there.
    tool->stop();
    co_await untilToolEnded(QStringLiteral("Stopping:"));
}

QFuture<Trash::Removal> Decompression::startRemoval()
{
    m_removed = true;
    return MadeItem::remove(std::move(m_made));
}

QCoro::Task<> Decompression::removal()
{
    co_await startRemoval();
}

QCoro::Task<> Decompression::removeAfterFailure()
{
    co_await endExpansion();
    co_await removal();
}

QCoro::Task<> Decompression::DecompressTask()
{
    file1 = 1;
    file2 = 0;
    // Cancel works from the start: a listing may never end.
    enableCancel();
    setCaption(QStringLiteral("Preparing to unarchive items:"));
    if (co_await refused()) {
        co_await stopIfCancelled();
        co_return;
    }
    if (!co_await startWithCount())
        co_return;
    // The listing fails on a damaged archive or one that is no archive at
    // all; what the expansion made of it meanwhile is removed.
    if (listingFailed()) {
        co_await removeAfterFailure();
        co_await tellFailure(QStringLiteral("expand"), file.Name(), listingComplaint());
        co_return;
    }
    const ExpansionEnd end = co_await followExpansion();
    if (end.over)
        co_return;
    co_await finish(end.cancelled, end.status);
}

QCoro::Task<bool> Decompression::startWithCount()
{
    // An archive is expanded while it is counted: side by side, the listing
    // and the expansion take the time of the longer one where there are
    // cores for both (a zip's listing reads its directory alone, a tar's
    // reads all of its data). A bzip2 archive is read once: its
    // decompression keeps every core busy alone, so the expansion lists it
    // as it reads it (two of them side by side took longer than one after
    // the other). Without a pipe it is read twice, side by side.
    if (startsAsBzip2(file))
        makeNamesPipe();
    if (!co_await makeResult())
        co_return false;
    startExpanding();
    const bool counted = co_await count(listingLine(), std::chrono::milliseconds(250), entries,
                                        QStringLiteral("Preparing to unarchive: %1 items"));
    // Both ends have the pipe open by now, or will never open it.
    removeNamesPipe();
    if (!counted) {
        // Cancelled while counting: the expansion stops and its folder goes.
        file1 = file2 = 0;
        co_await endExpansion();
        co_await cleanUp();
        co_return false;
    }
    file1 = total();
    // The existence check's output comes in while the listing is read; give
    // it the same settling time a compression has.
    co_await waitTicks(1);
    setBar(file1, 0);
    co_return true;
}

QCoro::Task<Decompression::ExpansionEnd> Decompression::followExpansion()
{
    // An encrypted zip is expanded again with its password, asked for until
    // it is right or the user cancels.
    for (bool wrong = false;; wrong = true) {
        const bool cancelled =
            co_await followTool(QStringLiteral("Unarchiving %1 of %2 items"), entries);
        const QString ending =
            cancelled ? QStringLiteral("Stopping:") : QStringLiteral("Finalizing:");
        const int status = co_await untilToolEnded(ending);
        if (cancelled || status != Commands::kNeedsPassword)
            co_return ExpansionEnd{cancelled, status, false};
        if (!co_await expandWithPassword(wrong))
            co_return ExpansionEnd{false, status, true};
    }
}

QCoro::Task<> Decompression::finish(bool cancelled, int status)
{
    const QString complaint = tool->complaint();
    // untar's status 3: the rest is there, without the special entries it
    // left out (and named). Any other failure (an entry it could not write,
    // a damaged archive, an encrypted entry) leaves nothing: what the
    // expansion made is removed before the user is told why.
    const bool skipped = !cancelled && status == Commands::kSkippedSome;
    if (!cancelled && status != 0 && !skipped) {
        co_await removeAfterFailure();
        co_await tellFailure(QStringLiteral("expand"), file.Name(), complaint);
        co_return;
    }
    // A cancelled result stays noted until its removal, so a killed run's
    // leftover goes at the next start.
    if (!cancelled) {
        RunJournal::done(m_result.AbsolutePath());
        co_await hold(QStringLiteral("Finalizing:"), 1);
    }
    if (skipped)
        co_await tellPartly(QStringLiteral("expanded"), file.Name(),
                            QStringLiteral("some items were left out"), complaint);
    co_await waitTicks(1);
    if (cancelled)
        co_await cleanUp();
}

QCoro::Task<> Decompression::cleanUp()
{
    if (file1 != 0 || file2 != 0 || !m_madeResult || m_removed)
        co_return;
    co_await hold(QStringLiteral("Stopping:"), 2);
    startRemoval();
}
