#include "jobs/Compression.h"

#include "framework/FileName.h"
#include "framework/ShellForm.h"
#include "jobs/Alert.h"
#include "jobs/Commands.h"
#include "jobs/Format.h"
#include "jobs/FormatToolbar.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>

#include <cerrno>
#include <cstring>
#include <unistd.h>

Compression::Compression() = default;

Compression::~Compression()
{
    cleanUp();
    closeWindows();
}

void Compression::Compress(const QString& location, const FolderItem& item,
                           const FormatToolbar& toolbar)
{
    comLocation = location;
    createWindows(item.Name());
    mShell = new Shell(this);
    calShell = new Shell(this);
    kShell = new Shell(this);
    aShell = new Shell(this);
    for (Shell* s : {mShell, calShell, kShell, aShell})
        s->Mode = 2;
    file = item;
    // The selected format's item is the disabled one.
    for (const char* name : {"zip", "compress", "gzip", "bzip"}) {
        const Format* f = Formats::byName(QLatin1String(name));
        if (!toolbar.formatItemEnabled(f->toolbarItem)) {
            compressFormat = f->name;
            compressEx = f->extension;
        }
    }
    Start();
}

QCoro::Task<> Compression::Run()
{
    co_await CompressTask();
}

void Compression::PrepCompress()
{
    const Commands::Names n = Commands::of(file);
    moveTo = n.path;
    unixFileName = n.name;
    moveTo.chop(unixFileName.size());
    progWin->checkFile(moveTo, Commands::unzipName(file.Name()), compressEx, true);
}

FolderItem Compression::target() const
{
    return file.Parent().Child(file.Name() + compressEx);
}

bool Compression::targetExists() const
{
    return progWin->EditField2.Val() > 5 || target().Exists();
}

QCoro::Task<bool> Compression::refused()
{
    if (compressFormat.isEmpty())
        co_return false;
    // "/" itself, and what lies directly in it, is never archived.
    if (inRootFolder(file)) {
        // (g++ 12 miscompiles a conditional expression inside a co_await.)
        QString shown = file.Name();
        if (shown.isEmpty())
            shown = QStringLiteral("/");
        co_await tellRootRefused(shown, QStringLiteral("archive items"));
        co_return true;
    }
    if (target().Exists()) {
        co_await Window1::instance()->showAndWait();
        co_return true;
    }
    // The existence check's answer is complete before anything is decided.
    const bool checked = co_await existenceChecked();
    if (!checked)
        co_return true;
    if (targetExists()) {
        co_await Window1::instance()->showAndWait();
        co_return true;
    }
    if (!file.Exists()) {
        co_await tellFailure(QStringLiteral("archive"), file.Name(),
                             QString::fromLocal8Bit(std::strerror(ENOENT)));
        co_return true;
    }
    co_return false;
}

QCoro::Task<> Compression::count()
{
    QPointer<Compression> self(this);
    calShell->run(Commands::countItems(comLocation));
    const auto show = [this] {
        progOut->EditField1.Append(calShell->ReadAll());
        progOut->EditField3.SetText(QString::number(progOut->EditField1.LineCount()));
        setCaption(QStringLiteral("Preparing to archive: ") + progOut->EditField3.Text() +
                   QStringLiteral(" items"));
    };
    while (self && calShell->PID() != 0) {
        if (progWin->stop) {
            calShell->Stop();
            co_return;
        }
        co_await Sleep(std::chrono::milliseconds(200));
        if (!self)
            co_return;
        show();
    }
    show();
}

void Compression::startArchiving()
{
    // The archivers write beside the item under a temporary name and put the
    // archive in place only once it is whole, never over anything there.
    if (compressFormat == QLatin1String("zip"))
        progOut->zipCompress(Commands::kZipCreate, unixFileName, compressEx, moveTo);
    else
        progOut->otherCompress(Commands::tarCreateOptions(*Formats::byName(compressFormat)),
                               unixFileName, compressEx, moveTo);
}

QCoro::Task<> Compression::CompressTask()
{
    QPointer<Compression> self(this);
    PrepCompress();
    file1 = 1;
    file2 = 0;
    // Cancel works from the start: a count or a check may never end.
    progWin->cancelButton->setEnabled(true);

    const bool stopHere = co_await refused();
    if (stopHere || !self || progWin->stop) {
        if (self && progWin && progWin->stop)
            co_await hold(QStringLiteral("Stopping:"), 2);
        co_return;
    }
    progOut->Timer1.start();
    progOut->fileDone = 0;
    co_await count();
    if (!self)
        co_return;
    if (progWin->stop) {
        co_await hold(QStringLiteral("Stopping:"), 2);
        co_return;
    }
    co_await waitTicks(2); // settling: the existence check's output comes in meanwhile
    if (!self)
        co_return;
    progOut->Timer1.stop();

    if (compressFormat.isEmpty()) {
        co_await hold(QStringLiteral("Finalizing archive:"), 1);
        co_return;
    }
    if (targetExists()) {
        co_await Window1::instance()->showAndWait();
        co_return;
    }

    startArchiving();
    progOut->Timer2.start();
    file1 = progOut->EditField3.Val();
    setBar(file1, 0);
    while (file2 < file1 || file1 == 0) {
        file2 = progOut->EditField2.Val();
        if (file2 < file1)
            setCaption(QStringLiteral("Archiving %1 of %2 items:").arg(file2).arg(file1));
        if (progWin->stop && !calShell->IsRunning()) {
            m_cancelled = true;
            file1 = file2 = 0;
            progOut->mShell->Stop();
            break;
        }
        if (progOut->toolEnded() || file2 >= file1)
            break;
        co_await pass();
        if (!self)
            co_return;
        progOut->EditField2.SetText(QString::number(qMin(progOut->EditField4.LineCount(), file1)));
        setBar(file1, progOut->EditField2.Val());
    }
    // The last item is printed before the archive is complete: it is done
    // when the archiver has ended.
    const QString ending =
        m_cancelled ? QStringLiteral("Stopping:") : QStringLiteral("Finalizing archive:");
    co_await hold(ending, 2);
    if (!self)
        co_return;
    co_await untilToolEnded(ending);
    if (!self)
        co_return;
    progOut->Timer2.stop();
    const int status = progOut->toolStatus();
    const QString complaint = errorLine(progOut->EditField4);
    progOut->EditField1.SetText({});
    progOut->EditField4.SetText({});
    progOut->EditField3.SetText({});
    progOut->EditField2.SetText({});

    if (m_cancelled) {
        // Only an archive that the stopped archiver completed is this job's
        // to remove; anything else there was not made by it.
        if (status == 0)
            aShell->run(Commands::removeArchive(moveTo, unixFileName, compressEx));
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
    if (!self)
        co_return;
    co_await hold(QStringLiteral("Finalizing archive:"), 1);
}

void Compression::cleanUp()
{
    // Nothing of the job's stays to be removed: the archivers leave no
    // partial file, and the removal after a cancel runs in its own session.
}

void Compression::closeWindows()
{
    closeJobWindows();
    mShell = calShell = kShell = aShell = nullptr;
}
