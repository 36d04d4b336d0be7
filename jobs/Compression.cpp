// SPDX-License-Identifier: MIT
#include "jobs/Compression.h"

#include "base/ShellForm.h"
#include "jobs/Commands.h"
#include "jobs/Format.h"
#include "lifecycle/MadeItem.h"

#include <cerrno>
#include <cstring>

Compression::Compression() = default;

// Nothing of the job's stays to be removed: the archivers leave no partial
// file, and the removal after a cancel runs on its own thread.
Compression::~Compression() = default;

void Compression::Compress(const QString& location, const FolderItem& item, const Format& format,
                           bool withPassword)
{
    setUp(location, item);
    m_format = format;
    m_withPassword = withPassword && format.archiver == Format::Archiver::Zip;
    compressFormat = format.name;
    compressEx = format.extension;
    Start();
}

QCoro::Task<> Compression::Run()
{
    co_await CompressTask();
}

void Compression::PrepCompress()
{
    cutFolder();
    checkFile(moveTo, file.Name(), compressEx, true);
}

FolderItem Compression::target() const
{
    return file.Parent().Child(file.Name() + compressEx);
}

bool Compression::resultOnDisk() const
{
    return target().Exists();
}

QCoro::Task<bool> Compression::refused()
{
    if (compressFormat.isEmpty())
        co_return false;
    // "/" itself, and what lies directly in it, is never archived.
    if (inRootFolder(file)) {
        co_await tellRootRefused(file.Name(), QStringLiteral("archive items"));
        co_return true;
    }
    const bool existing = co_await refusedAsExisting(JobView::Alert::ArchiveExists);
    if (existing)
        co_return true;
    if (!file.Exists()) {
        co_await tellFailure(QStringLiteral("archive"), file.Name(),
                             QString::fromLocal8Bit(std::strerror(ENOENT)));
        co_return true;
    }
    co_return false;
}

void Compression::startArchiving()
{
    // The archivers write beside the item under a temporary name and put the
    // archive in place only once it is whole, never over anything there.
    QString password;
    if (!m_password.isEmpty()) {
        password = ShellForm::path(m_password.path());
        connect(tool, &ToolRun::finished, this, [this] { m_password.drop(); });
    }
    tool->start(Commands::archiving(m_format, unixFileName, moveTo, password));
}

QCoro::Task<bool> Compression::passwordHandedOver()
{
    std::optional<QString> password = co_await askNewPassword(file.Name() + compressEx);
    if (!password || cancelRequested()) {
        if (password)
            password->fill(QChar(0));
        // Nothing has been made yet: nothing is left.
        file1 = file2 = 0;
        noteCancelled();
        co_await hold(QStringLiteral("Stopping:"), 2);
        co_return false;
    }
    const QString why = m_password.offer(*password);
    if (!why.isEmpty()) {
        m_password.drop();
        co_await tellFailure(QStringLiteral("archive"), file.Name(),
                             QStringLiteral("The password could not be handed over: %1").arg(why));
        co_return false;
    }
    co_return true;
}

QCoro::Task<> Compression::CompressTask()
{
    PrepCompress();
    file1 = 1;
    file2 = 0;
    // Cancel works from the start: a count or a check may never end.
    enableCancel();
    const bool stopHere = co_await refused();
    if (stopHere || cancelRequested()) {
        co_await stopIfCancelled();
        co_return;
    }
    if (!co_await countItems()) {
        co_await hold(QStringLiteral("Stopping:"), 2);
        co_return;
    }
    co_await waitTicks(2); // settling: the existence check's output comes in meanwhile
    if (compressFormat.isEmpty()) {
        co_await hold(QStringLiteral("Finalizing archive:"), 1);
        co_return;
    }
    if (resultExists()) {
        co_await tellExisting(JobView::Alert::ArchiveExists);
        co_return;
    }
    if (m_withPassword && !co_await passwordHandedOver())
        co_return;
    const ArchiverEnd end = co_await archive();
    co_await finish(end.cancelled, end.status, tool->complaint());
}

QCoro::Task<bool> Compression::countItems()
{
    co_return co_await count(
        Commands::countItems(comLocation), std::chrono::milliseconds(200),
        [](int lines) { return lines; }, QStringLiteral("Preparing to archive: %1 items"));
}

QCoro::Task<Compression::ArchiverEnd> Compression::archive()
{
    startArchiving();
    file1 = total();
    const bool cancelled = co_await followTool(QStringLiteral("Archiving %1 of %2 items:"),
                                               [](int lines) { return lines; });
    // The last item is printed before the archive is complete: it is done
    // when the archiver has ended.
    const QString ending =
        cancelled ? QStringLiteral("Stopping:") : QStringLiteral("Finalizing archive:");
    co_await hold(ending, 2);
    const int status = co_await untilToolEnded(ending);
    tool->stopCollecting();
    co_return ArchiverEnd{cancelled, status};
}

QCoro::Task<> Compression::finish(bool cancelled, int status, const QString& complaint)
{
    if (cancelled) {
        // Only an archive that the stopped archiver completed is this job's
        // to remove; anything else there was not made by it. It is noted at
        // once, and removed only while its name still names it.
        if (status == 0)
            MadeItem::remove(MadeItem::noteMade(target().AbsolutePath()));
        co_await waitTicks(1);
        co_return;
    }
    if (status != 0 && status != Commands::kSkippedSome) {
        co_await tellFailure(QStringLiteral("archive"), file.Name(), complaint);
        co_return;
    }
    if (status == Commands::kSkippedSome)
        co_await tellPartly(QStringLiteral("archived"), file.Name(),
                            QStringLiteral("some items were left out"), complaint);
    co_await hold(QStringLiteral("Finalizing archive:"), 1);
}
