// SPDX-License-Identifier: MIT
#pragma once

#include "base/FolderItem.h"
#include "net/HTTPSocket.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;

// The update download window: fetches the disk image of the next version
// into a private temporary file with a progress bar, saves it to the Desktop
// once the whole of it has arrived, and has Window4 tell the outcome. The
// size the server announces decides: more than `threshold` bytes is an
// update, anything less (a short error page, a short reply without a size)
// is none.
//
// What is written is bounded: an announced size above maxImageBytes is
// refused before any of it is read, and a reply without a size is given up
// once it passes `threshold` bytes, since it can then be neither an error
// page nor an image that could be saved. Both end as a failure in Window4
// and leave no file behind.
//
// With updates switched off (UpdateSwitch) nothing is fetched: the window
// never shows, and showing it has Window4 say that updates come from the
// package manager.
//
// There is at most one open window. It is made hidden and starts its
// transfer at once; "Check for Updates.." shows it, the update check leaves
// it hidden. A closed window lives on until its transfer has ended.
class Download : public QWidget
{
    Q_OBJECT
public:
    static constexpr qint64 threshold = 9999;
    // The largest disk image accepted. The program's image is a few
    // megabytes; a gigabyte leaves it room to grow a hundredfold while a
    // hostile or broken server cannot fill the temporary folder.
    static constexpr qint64 maxImageBytes = qint64(1) << 30;
    static const QString imagePath;     // "/velmo/Tavrel2_4unreg.dmg" on the download host
    static const QString imageName;     // "Tavrel2_4unreg.dmg", its name on the Desktop
    static const QString completeText;  // "        Download Complete      "
    static const QString noUpdatesText; // "No New Updates are available"
    static const QString cutShortText;
    static const QString notSavedText;
    static const QString tooLargeText;
    static const QString noSizeText;
    static const QString errorPrefix; // "Socket Error: "

    // The open window, made (hidden, its transfer started) when none is open.
    static Download* instance();
    // The open window, or nullptr; never makes one.
    static Download* current();

    // Temporary target of the transfer, in the program's private folder.
    FolderItem LocalFile;
    // The outcome Window4 is to show; empty until the first progress report.
    QString message;
    // Where the last whole image was saved on the Desktop; null before.
    FolderItem savedAs;

    // The window's area below the menu bar, 313 x 93, holding the controls.
    QWidget* content = nullptr;
    QLabel* StaticText5 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* ResultStat = nullptr;
    HTTPSocket* HTTPSocket1 = nullptr;

    // Starts the transfer afresh; a transfer in progress is dropped.
    void StartDownload();

    void HTTPSocket1_ReceiveProgress(qint64 bytesReceived, qint64 totalBytes,
                                     const QByteArray& newData);
    void HTTPSocket1_DownloadComplete(const QString& url, int httpStatus,
                                      const InternetHeaders& headers, const FolderItem& file);
    void HTTPSocket1_Error(int code);

    // Switched off, showing the window tells the outcome instead.
    void setVisible(bool visible) override;

signals:
    // The transfer has ended and Window4 shows its outcome.
    void resultShown();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Download();
    void Open();
    // Has Window4 show `message` and lets the window go.
    void showResult();

    static QPointer<Download> s_open;
    bool m_closed = false;
    bool m_busy = false;
    bool m_switchedOff = false;
    qint64 m_received = 0;
};
