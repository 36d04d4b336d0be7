// SPDX-License-Identifier: MIT
#pragma once

#include "base/FolderItem.h"
#include "net/HTTPSocket.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class QListWidget;

// The check at launch whether the update server offers a newer version. It
// fetches the message file on the main window's HTTP client and keeps every
// line in the main window's hidden list. When the next-to-last line is the
// offer, the user is asked; on Yes the announcement image is fetched into
// the support folder and the update download starts, hidden. Every failure
// passes silently.
//
// Every file the client completes is read this way, the image included; it
// never ends in the offer, so nothing follows from it.
//
// Both fetches are bounded, since every byte of them ends up as rows of the
// list, which lives as long as the main window: a reply beyond its bound is
// refused by the client (the connection closed, the file removed) and, like
// any failed fetch, passes silently without an offer.
class UpdateCheck : public QObject
{
    Q_OBJECT
public:
    static const QString offerText;   // "A New Update is available, download it now?"
    static const QString messagePath; // "/velmo/messTavrel2_4unreg.txt" on the update server
    static const QString adPath;      // "/velmo/velmoAd/ad1.jpg" on the update server
    static const QString adFileName;  // "TavrelAd.jpg" in the support folder
    // The message file holds a few short lines (the offer is 43 characters):
    // 64 KiB leaves the server a thousandfold room for notes of its own.
    static constexpr qint64 maxMessageBytes = 64 * 1024;
    // The announcement picture covers a 401 x 323 window; as a JPEG that is
    // some tens of kilobytes.
    static constexpr qint64 maxAdBytes = 1024 * 1024;

    // `HTTPSocket1` and `ListBox1` are the main window's; `supportFolder`
    // gives the user's support folder when the image is fetched (empty when
    // there is none).
    UpdateCheck(HTTPSocket* HTTPSocket1, QListWidget* ListBox1,
                std::function<QString()> supportFolder, QObject* parent = nullptr);

    // Asks for the message file; returns at once.
    void Start();

    // Reads a completed file into the list, one row per line, yielding
    // after each, then offers the update when its next-to-last row is the
    // offer.
    QCoro::Task<> HTTPSocket1_DownloadComplete(QString url, int httpStatus, InternetHeaders headers,
                                               FolderItem file);

signals:
    // A completed file has been read and, if it offered, answered.
    void handled();

private:
    QPointer<HTTPSocket> m_client;
    QPointer<QListWidget> m_list;
    std::function<QString()> m_supportFolder;
};
