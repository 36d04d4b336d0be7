// SPDX-License-Identifier: MIT
#include "update/UpdateCheck.h"

#include "appearance/Modal.h"
#include "base/Paths.h"
#include "update/Download.h"
#include "update/UpdateSwitch.h"

#include <QFile>
#include <QListWidget>
#include <QMessageBox>

#include <qcoro/qcorotimer.h>

#include <chrono>

const QString UpdateCheck::offerText =
    QStringLiteral("A New Update is available, download it now?");
const QString UpdateCheck::messagePath = QStringLiteral("/velmo/messTavrel2_4unreg.txt");
const QString UpdateCheck::adPath = QStringLiteral("/velmo/velmoAd/ad1.jpg");
const QString UpdateCheck::adFileName = QStringLiteral("TavrelAd.jpg");

namespace {

const QString messageFileName = QStringLiteral("messTavrel2_4unreg.txt");

// Reads a file line by line. A line ends at LF, CR LF or a lone CR; a line
// break at the very end starts no further line. A line longer than maxLine
// is handed on in pieces, so a file without breaks is never held whole.
class LineReader
{
public:
    static constexpr qsizetype maxLine = 64 * 1024;

    explicit LineReader(QIODevice& in) : m_in(in) {}

    bool next(QByteArray& line)
    {
        for (;;) {
            qsizetype end = m_scanned;
            while (end < m_buf.size() && m_buf[end] != '\n' && m_buf[end] != '\r')
                ++end;
            m_scanned = end;
            if (end < m_buf.size()) {
                // A CR at the end of what has been read may be the first half
                // of a CR LF.
                if (m_buf[end] == '\r' && end + 1 == m_buf.size() && !m_eof) {
                    fill();
                    continue;
                }
                const bool crlf =
                    m_buf[end] == '\r' && end + 1 < m_buf.size() && m_buf[end + 1] == '\n';
                line = m_buf.left(end);
                m_buf.remove(0, end + (crlf ? 2 : 1));
                m_scanned = 0;
                return true;
            }
            if (m_buf.size() >= maxLine) {
                line = m_buf.left(maxLine);
                m_buf.remove(0, maxLine);
                m_scanned = 0;
                return true;
            }
            if (m_eof) {
                if (m_buf.isEmpty())
                    return false;
                line = std::exchange(m_buf, {});
                m_scanned = 0;
                return true;
            }
            fill();
        }
    }

private:
    void fill()
    {
        const QByteArray more = m_in.read(64 * 1024);
        if (more.isEmpty())
            m_eof = true;
        else
            m_buf += more;
    }

    QIODevice& m_in;
    QByteArray m_buf;
    qsizetype m_scanned = 0;
    bool m_eof = false;
};

} // namespace

UpdateCheck::UpdateCheck(HTTPSocket* HTTPSocket1, QListWidget* ListBox1,
                         std::function<QString()> supportFolder, QObject* parent)
    : QObject(parent), m_client(HTTPSocket1), m_list(ListBox1),
      m_supportFolder(std::move(supportFolder))
{
    connect(HTTPSocket1, &HTTPSocket::DownloadComplete, this,
            [this](const QString& url, int status, const InternetHeaders& headers,
                   const FolderItem& file) {
                HTTPSocket1_DownloadComplete(url, status, headers, file);
            });
}

void UpdateCheck::Start()
{
    // Switched off, the launch sends nothing at all.
    if (!UpdateSwitch::enabled())
        return;
    const QString folder = Paths::privateTempDir();
    if (folder.isEmpty() || !m_client)
        return;
    m_client->Get(QStringLiteral("http://") + Paths::updateServerHost() + messagePath,
                  FolderItem(folder).Child(messageFileName), maxMessageBytes);
}

QCoro::Task<> UpdateCheck::HTTPSocket1_DownloadComplete(QString, int, InternetHeaders,
                                                        FolderItem file)
{
    const QPointer<UpdateCheck> self(this);
    if (!file.isNull()) {
        QFile in(file.AbsolutePath());
        if (in.open(QIODevice::ReadOnly)) {
            LineReader lines(in);
            QByteArray line;
            while (m_list && lines.next(line)) {
                m_list->addItem(QString::fromUtf8(line));
                // Jobs and windows go on while a long file is read.
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                if (!self)
                    co_return;
            }
        }
    }
    if (!m_list)
        co_return;

    const int rows = m_list->count();
    if (rows < 2 || m_list->item(rows - 2)->text() != offerText) {
        emit handled();
        co_return;
    }

    // On the heap: the main window may go while the question is open, and
    // takes its children with it; the wait then ends without an answer.
    QPointer<QMessageBox> question = new QMessageBox(
        QMessageBox::Question, QStringLiteral("Tavrel"), m_list->item(rows - 2)->text(),
        QMessageBox::Yes | QMessageBox::No, m_list->window());
    question->setDefaultButton(QMessageBox::Yes);
    // The server's words are shown as the text they are, never as markup.
    question->setTextFormat(Qt::PlainText);
    // Modal to the application, as a question that holds up everything else.
    question->setWindowModality(Qt::ApplicationModal);
    question->show();
    co_await Modal::signalOrGone(question.data(), &QDialog::finished);
    const QMessageBox::StandardButton answer =
        question ? question->standardButton(question->clickedButton()) : QMessageBox::NoButton;
    delete question.data();
    if (!self)
        co_return;
    if (answer != QMessageBox::Yes) {
        emit handled();
        co_return;
    }

    const QString support = m_supportFolder ? m_supportFolder() : QString();
    if (!support.isEmpty() && m_client)
        m_client->Get(QStringLiteral("http://") + Paths::updateServerHost() + adPath,
                      FolderItem(support).Child(adFileName), maxAdBytes);
    // A window already open from the menu is the one that starts over.
    Download::instance()->StartDownload();
    emit handled();
}
