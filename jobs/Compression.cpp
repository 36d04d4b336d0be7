#include "jobs/Compression.h"

#include "framework/Paths.h"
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

namespace {
// A private folder: in the run's own temporary folder, or beside the item so
// that the finished archive reaches its place by a rename.
FolderItem makePrivateFolder(const QString& in, const char* prefix)
{
    QByteArray templ = QFile::encodeName(in + QLatin1Char('/') + QLatin1String(prefix)) + "XXXXXX";
    if (!::mkdtemp(templ.data()))
        return {};
    return FolderItem(QFile::decodeName(templ));
}
} // namespace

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

QCoro::Task<> Compression::count()
{
    QPointer<Compression> self(this);
    if (compressFormat == QLatin1String("zip")) {
        m_countCopy = makePrivateFolder(Paths::privateTempDir(), "count-");
        if (!m_countCopy.isNull())
            calShell->run(Commands::countingCopy(
                comLocation, m_countCopy.Child(file.Name() + QStringLiteral(".temp")).ShellPath()));
    } else if (!compressFormat.isEmpty()) {
        calShell->run(Commands::countItems(comLocation));
    }
    while (self && calShell->PID() != 0) {
        co_await Sleep(std::chrono::milliseconds(200));
        if (!self)
            co_return;
        progOut->EditField1.Append(calShell->ReadAll());
        progOut->EditField3.SetText(QString::number(progOut->EditField1.LineCount()));
        setCaption(QStringLiteral("Preparing to archive: ") + progOut->EditField3.Text() +
                   QStringLiteral(" items"));
    }
    progOut->EditField1.Append(calShell->ReadAll());
    progOut->EditField3.SetText(QString::number(progOut->EditField1.LineCount()));
    if (!compressFormat.isEmpty())
        setCaption(QStringLiteral("Preparing to archive: ") + progOut->EditField3.Text() +
                   QStringLiteral(" items"));
    // The copy served only to count; it goes at once.
    if (!m_countCopy.isNull()) {
        m_countCopy.RemoveTree();
        m_countCopy = {};
    }
}

QCoro::Task<bool> Compression::startArchiving()
{
    if (compressFormat == QLatin1String("zip")) {
        progOut->zipCompress(Commands::kZipCreate, unixFileName, compressEx, moveTo);
        co_return true;
    }
    m_staging = makePrivateFolder(file.Parent().AbsolutePath(), ".tavrel-");
    const FolderItem staged = m_staging.isNull() ? FolderItem() : m_staging.Child(file.Name());
    if (m_staging.isNull() ||
        ::symlink(QFile::encodeName(file.AbsolutePath()).constData(),
                  QFile::encodeName(staged.AbsolutePath()).constData()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        co_await tellFailure(QStringLiteral("archive"), file.Name(), why);
        co_return false;
    }
    // bsdtar would read a name starting with "@" as an archive to copy from.
    const QString item = file.Name().startsWith(QLatin1Char('@'))
                             ? QStringLiteral("./") + unixFileName
                             : unixFileName;
    progOut->otherCompress(Commands::tarCreateOptions(*Formats::byName(compressFormat)), item,
                           compressEx, m_staging.ShellPath());
    co_return true;
}

QCoro::Task<> Compression::CompressTask()
{
    QPointer<Compression> self(this);
    PrepCompress();
    file1 = 1;
    file2 = 0;

    progOut->Timer1.start();
    progOut->fileDone = 0;
    co_await count();
    if (!self)
        co_return;
    co_await waitTicks(2); // settling: the existence check's output comes in meanwhile
    if (!self)
        co_return;
    progOut->Timer1.stop();

    if (compressFormat.isEmpty()) {
        co_await hold(QStringLiteral("Finalizing archive:"), 1);
        co_return;
    }
    if (progWin->EditField2.Val() > 5 || target().Exists()) {
        co_await Window1::instance()->showAndWait();
        co_return;
    }
    if (moveTo == QLatin1String("/")) {
        co_await tellRootRefused(file.Name(), QStringLiteral("archive items"));
        co_return;
    }

    if (!co_await startArchiving())
        co_return;
    if (!self)
        co_return;
    progOut->Timer2.start();
    file1 = progOut->EditField3.Val();
    setBar(file1, 0);
    while (file2 < file1 || file1 == 0) {
        file2 = progOut->EditField2.Val();
        if (file2 < file1)
            setCaption(QStringLiteral("Archiving %1 of %2 items:").arg(file2).arg(file1));
        progWin->cancelButton->setEnabled(true);
        if (progWin->stop && !calShell->IsRunning()) {
            m_cancelled = true;
            file1 = file2 = 0;
            mShell->Stop();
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
    co_await hold(m_cancelled ? QStringLiteral("Stopping:") : QStringLiteral("Finalizing archive:"),
                  2);
    if (!self)
        co_return;
    co_await untilToolEnded(m_cancelled ? QStringLiteral("Stopping:")
                                        : QStringLiteral("Finalizing archive:"));
    if (!self)
        co_return;
    progOut->Timer2.stop();
    const int status = progOut->toolStatus();
    const QString output = progOut->EditField4.Text();
    progOut->EditField1.SetText({});
    progOut->EditField4.SetText({});
    progOut->EditField3.SetText({});
    progOut->EditField2.SetText({});

    if (m_cancelled) {
        // Only an archive that the stopped archiver completed is this job's
        // to remove; anything else there was not made by it.
        if (compressFormat == QLatin1String("zip") && status == 0)
            aShell->run(Commands::removeZip(moveTo, unixFileName));
        co_await waitTicks(1);
        co_return;
    }
    if (status != 0) {
        co_await tellFailure(QStringLiteral("archive"), file.Name(), errorLine(output));
        co_return;
    }
    if (compressFormat != QLatin1String("zip"))
        co_await finishTar();
    if (!self)
        co_return;
    co_await hold(QStringLiteral("Finalizing archive:"), 1);
}

QCoro::Task<> Compression::finishTar()
{
    const FolderItem archive = m_staging.Child(file.Name() + compressEx);
    if (archive.MoveTo(target()))
        co_return;
    if (target().Exists())
        co_await Window1::instance()->showAndWait();
    else
        co_await tellFailure(QStringLiteral("archive"), file.Name(),
                             QString::fromLocal8Bit(std::strerror(errno)));
}

void Compression::cleanUp()
{
    // The staging folder holds only what this job put there: the link to the
    // item and the archive, if it was not moved into place.
    if (!m_staging.isNull()) {
        QFile::remove(m_staging.Child(file.Name()).AbsolutePath());
        m_staging.RemoveTree();
        m_staging = {};
    }
    if (!m_countCopy.isNull()) {
        m_countCopy.RemoveTree();
        m_countCopy = {};
    }
}

void Compression::closeWindows()
{
    closeJobWindows();
    mShell = calShell = kShell = aShell = nullptr;
}
