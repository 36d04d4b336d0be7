// SPDX-License-Identifier: MIT
#include "update/Download.h"

#include "base/Paths.h"
#include "gui/Controls.h"
#include "gui/MenuBar.h"
#include "update/UpdateSwitch.h"
#include "update/Window4.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryFile>

#include <climits>

const QString Download::imagePath = QStringLiteral("/velmo/Tavrel2_4unreg.dmg");
const QString Download::imageName = QStringLiteral("Tavrel2_4unreg.dmg");
const QString Download::completeText = QStringLiteral("        Download Complete      ");
const QString Download::noUpdatesText = QStringLiteral("No New Updates are available");
const QString Download::cutShortText = QStringLiteral("Download failed: cut short");
const QString Download::notSavedText = QStringLiteral("Download failed: could not save it");
const QString Download::tooLargeText = QStringLiteral("Download failed: too large");
const QString Download::noSizeText = QStringLiteral("Download failed: no size given");
const QString Download::errorPrefix = QStringLiteral("Socket Error: ");

QPointer<Download> Download::s_open;

namespace {

// A progress bar counts in int: byte counts of 2 GiB and more are scaled down.
int barUnits(qint64 bytes, qint64 total)
{
    if (total <= INT_MAX)
        return int(bytes);
    return int(bytes / (total / INT_MAX + 1));
}

// "Tavrel2_4unreg.dmg", then "Tavrel2_4unreg 2.dmg", "Tavrel2_4unreg 3.dmg", ...
QString desktopName(int n)
{
    if (n == 1)
        return Download::imageName;
    const QString base = Download::imageName.section(QLatin1Char('.'), 0, -2);
    const QString suffix = Download::imageName.section(QLatin1Char('.'), -1);
    return QStringLiteral("%1 %2.%3").arg(base).arg(n).arg(suffix);
}

// A copy of `source` under a hidden temporary name in `folder`; null when
// it cannot be made.
FolderItem copyInto(const FolderItem& folder, const FolderItem& source)
{
    QFile in(source.AbsolutePath());
    QTemporaryFile out(folder.Child(QLatin1Char('.') + Download::imageName).AbsolutePath() +
                       QStringLiteral(".XXXXXX"));
    out.setAutoRemove(false);
    if (!in.open(QIODevice::ReadOnly) || !out.open())
        return {};
    bool ok = true;
    while (ok && !in.atEnd()) {
        const QByteArray piece = in.read(1024 * 1024);
        ok = !piece.isEmpty() && out.write(piece) == piece.size();
    }
    ok = ok && out.flush();
    const FolderItem copy(out.fileName());
    out.close();
    if (!ok) {
        QFile::remove(copy.AbsolutePath());
        return {};
    }
    return copy;
}

// Moves the whole image to the Desktop under the first name that is free,
// never replacing anything there. Returns where it went; null on failure.
FolderItem saveOnDesktop(const FolderItem& source)
{
    const QString desktopPath = Paths::desktopFolder();
    if (desktopPath.isEmpty() || !Paths::makeOwnFolder(desktopPath))
        return {};
    const FolderItem desktop(desktopPath);
    FolderItem staged = source;
    bool copied = false;
    FolderItem saved;
    for (int n = 1; n < 1000 && saved.isNull(); ++n) {
        const FolderItem target = desktop.Child(desktopName(n));
        if (staged.MoveTo(target)) {
            saved = target;
            break;
        }
        if (target.Exists())
            continue;
        if (copied)
            break;
        // The private folder may lie on another file system than the
        // Desktop, where no rename reaches: the image is copied into the
        // Desktop folder first and given its name from there, so a reader
        // never sees a half-copied image under the final name.
        staged = copyInto(desktop, source);
        if (staged.isNull())
            break;
        copied = true;
        --n;
    }
    if (copied && saved.isNull())
        QFile::remove(staged.AbsolutePath());
    if (copied && !saved.isNull())
        QFile::remove(source.AbsolutePath());
    return saved;
}

} // namespace

Download* Download::instance()
{
    if (!s_open)
        s_open = new Download;
    return s_open;
}

Download* Download::current()
{
    return s_open;
}

Download::Download()
{
    setObjectName(QStringLiteral("Download"));
    setWindowTitle(QStringLiteral("Tavrel Update"));

    content = MenuBar::withContent(this, 313, 93);

    StaticText5 = place(new QLabel(QStringLiteral("Downloading New Update to Desktop:"), content),
                        "StaticText5", 20, 21, 216, 20);
    StaticText5->setFont(systemFont(11));
    ProgressBar1 = place(new QProgressBar(content), "ProgressBar1", 20, 41, 274, 19);
    ProgressBar1->setRange(0, 1000000);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    // Below the bar, inside the content, as wide as the bar: a failed
    // connection is told where the user is looking.
    ResultStat = place(new QLabel(content), "ResultStat", 20, 66, 274, 20);
    ResultStat->setFont(systemFont(10));

    HTTPSocket1 = new HTTPSocket(this);
    HTTPSocket1->setObjectName(QStringLiteral("HTTPSocket1"));
    connect(HTTPSocket1, &HTTPSocket::ReceiveProgress, this,
            &Download::HTTPSocket1_ReceiveProgress);
    connect(HTTPSocket1, &HTTPSocket::DownloadComplete, this,
            &Download::HTTPSocket1_DownloadComplete);
    connect(HTTPSocket1, &HTTPSocket::Error, this, &Download::HTTPSocket1_Error);

    Open();
}

void Download::Open()
{
    StartDownload();
}

void Download::StartDownload()
{
    if (!UpdateSwitch::enabled()) {
        // Nothing is fetched: the outcome is where updates come from, told
        // in place of this window once it is asked to show.
        m_switchedOff = true;
        m_busy = false;
        message = UpdateSwitch::packageManagerText;
        if (isVisible())
            showResult();
        return;
    }
    m_switchedOff = false;
    // Each window downloads into a file of its own, so that a closed window
    // still finishing its transfer and a new one never share a file.
    static int windows = 0;
    if (LocalFile.isNull())
        LocalFile = FolderItem(Paths::privateTempDir())
                        .Child(QStringLiteral("incomplete-%1").arg(++windows));
    m_received = 0;
    m_busy = true;
    message.clear();
    HTTPSocket1->Get(Paths::downloadHost() + imagePath, LocalFile, maxImageBytes);
}

void Download::HTTPSocket1_ReceiveProgress(qint64 bytesReceived, qint64 totalBytes,
                                           const QByteArray&)
{
    if (totalBytes == 0 && bytesReceived > threshold) {
        // More than an error page, and without a size there is nothing to
        // tell a whole image from a cut one: reading on could only fill the
        // disk.
        HTTPSocket1->Abort();
        QFile::remove(LocalFile.AbsolutePath());
        m_busy = false;
        message = noSizeText;
        showResult();
        return;
    }
    m_received = bytesReceived;
    ProgressBar1->setMaximum(barUnits(totalBytes, totalBytes));
    ProgressBar1->setValue(barUnits(bytesReceived, totalBytes));
    if (isVisible())
        ProgressBar1->repaint();
    if (bytesReceived == totalBytes) {
        ProgressBar1->setMaximum(0);
        close();
    }
    // The image stays in the private folder until all of it has arrived:
    // only then does it go to the Desktop (at completion).
    if (totalBytes > threshold) {
        message = completeText;
    } else {
        if (!m_closed)
            close();
        message = noUpdatesText;
    }
}

void Download::HTTPSocket1_DownloadComplete(const QString&, int, const InternetHeaders& headers,
                                            const FolderItem&)
{
    m_busy = false;
    const qint64 total = HTTPSocket::AnnouncedLength(headers);
    if (total > threshold) {
        if (m_received >= total) {
            savedAs = saveOnDesktop(LocalFile);
            message = savedAs.isNull() ? notSavedText : completeText;
        } else {
            // A shortened image is of no use to anyone: it goes, and the
            // outcome says so.
            QFile::remove(LocalFile.AbsolutePath());
            message = cutShortText;
        }
    } else if (message.isEmpty()) {
        // Not a byte of body: nothing was offered.
        message = noUpdatesText;
    }
    showResult();
}

void Download::showResult()
{
    Window4::instance()->showText(message);
    // Whatever the outcome, the window is done: the next "Check for
    // Updates.." starts over with a new one.
    if (!m_closed)
        close();
    else
        deleteLater();
    emit resultShown();
}

void Download::HTTPSocket1_Error(int code)
{
    m_busy = false;
    if (code == HTTPSocket::bodyTooLarge) {
        // The connection was made and the server answered: this is an
        // outcome, told like the others, not a connection that failed.
        message = tooLargeText;
        showResult();
        return;
    }
    ResultStat->setText(errorPrefix + QString::number(code));
    if (m_closed)
        deleteLater();
}

void Download::setVisible(bool visible)
{
    if (visible && m_switchedOff && !m_closed) {
        showResult();
        return;
    }
    QWidget::setVisible(visible);
}

void Download::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (m_closed)
        return;
    m_closed = true;
    if (s_open == this)
        s_open = nullptr;
    // The transfer outlives the window: it is deleted once it has ended.
    if (!m_busy)
        deleteLater();
}
