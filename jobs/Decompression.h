// SPDX-License-Identifier: MIT
#pragma once

#include "base/FolderItem.h"
#include "jobs/Job.h"
#include "lifecycle/MadeItem.h"

#include <QFuture>

// Expands one archive into a folder beside it: a dropped one into the folder
// named like the archive without its extension, one whose expansion was
// asked for into the folder it is given.
class Decompression : public Job
{
    Q_OBJECT
public:
    Decompression();
    ~Decompression() override;

    // Sets the job up, starts it and returns at once. `folderName`, when
    // given, is the name of the folder to make beside the archive, in place
    // of the name without the drop's archive extension.
    void Decompress(const QString& location, const FolderItem& item,
                    const QString& folderName = QString());

protected:
    QCoro::Task<> Run() override;

private:
    void PrepDecompress();
    QCoro::Task<> DecompressTask();
    // The folder made, the expansion started and the archive counted beside
    // it; false when the job ends there (told, or cancelled and cleaned up).
    QCoro::Task<bool> startWithCount();
    // The expansion followed to its end, again with a password for as long
    // as an encrypted zip asks for one.
    struct ExpansionEnd
    {
        bool cancelled = false;
        int status = 0;
        bool over = false; // the job ended while its password was asked for
    };
    QCoro::Task<ExpansionEnd> followExpansion();
    // What the expansion's end means: a failure removed and told, items
    // left out told, a cancelled result removed.
    QCoro::Task<> finish(bool cancelled, int status);
    // Refusals come before any work: what lies in "/", anything but a
    // regular file, an existing result. True when the job is not to go on.
    QCoro::Task<bool> refused();
    bool resultOnDisk() const override;
    FolderItem madeItem() const override { return m_result; }
    // Made at once, so that the folder is this job's own; false when it was
    // not (the user has been told why).
    QCoro::Task<bool> makeResult();
    // Types the expanding tool into the work list and collects its output.
    void startExpanding();
    // A bzip2 archive is costly to read: its expansion writes the listing
    // to a named pipe in the program's private folder, read by the count.
    // Without one (none could be made) the listing reads the archive itself.
    void makeNamesPipe();
    // The counting line: the listing of the archive, or of its expansion.
    QString listingLine() const;
    // Lets go a listing still waiting for the expansion to open the pipe
    // (one that never started); removes the pipe.
    void releaseNamesPipe();
    void removeNamesPipe();
    // An encrypted zip: untar stopped for a password (none or a wrong one,
    // after `wrong`). What it made goes, the folder is made again to keep its
    // place, the user is asked, and untar starts again with the password.
    // False when the job is to end: cancelled in the dialog (the folder
    // goes), or the folder could not be made again (the user was told).
    QCoro::Task<bool> expandWithPassword(bool wrong);
    // Hands `password` to untar through a named pipe in the program's
    // private folder, written before untar starts and kept open until it
    // has ended; the password is cleared here. Empty, or why it could not.
    QString offerPassword(QString& password);
    void dropPasswordPipe();
    // Stops the expanding tool and waits for its end ("Stopping:").
    QCoro::Task<> endExpansion();
    // Starts removing the result, when it still is the folder the job made,
    // off the event loop; what the removal did comes in the future.
    QFuture<Trash::Removal> startRemoval();
    // The same, waiting until the removal has ended.
    QCoro::Task<> removal();
    // After a listing or an expansion that failed: stops the expansion (if
    // it still runs) and removes what it made, waiting for the removal.
    QCoro::Task<> removeAfterFailure();
    QCoro::Task<> cleanUp();

    QString m_folderName;   // as given, or empty
    QString m_base;         // base in shell form
    QString m_namesPipe;    // the named pipe of the listing, when there is one
    QString m_passwordPipe; // the named pipe of the password, when there is one
    int m_passwordFd = -1;  // our end of it, open until untar has ended
    FolderItem m_result;    // folder + base
    MadeItem m_made;        // the result, as it was made, until its removal
    bool m_madeResult = false;
    bool m_removed = false;
};
