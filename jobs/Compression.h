// SPDX-License-Identifier: MIT
#pragma once

#include "base/FolderItem.h"
#include "jobs/Format.h"
#include "jobs/Job.h"
#include "jobs/PasswordPipe.h"

// Turns one dropped item into an archive beside it, in the format it is
// given: the one selected on the main window's toolbar when the job was set
// up.
class Compression : public Job
{
    Q_OBJECT
public:
    Compression();
    ~Compression() override;

    // Sets the job up, starts it and returns at once. A format without a
    // name (none was selected) makes nothing. `withPassword`: a zip whose
    // files are encrypted with a password the user is asked for.
    void Compress(const QString& location, const FolderItem& item, const Format& format,
                  bool withPassword = false);

    QString compressFormat;
    QString compressEx;

protected:
    QCoro::Task<> Run() override;

private:
    void PrepCompress();
    QCoro::Task<> CompressTask();
    // Refusals come before any work: "/" and what lies in it, an existing
    // target, a missing item. True when the job is not to go on.
    QCoro::Task<bool> refused();
    // The items counted; false when cancelled meanwhile.
    QCoro::Task<bool> countItems();
    bool resultOnDisk() const override;
    FolderItem madeItem() const override { return target(); }
    // The archiver started and followed to its end: whether the job was
    // cancelled meanwhile, and the archiver's exit status.
    struct ArchiverEnd
    {
        bool cancelled = false;
        int status = 0;
    };
    QCoro::Task<ArchiverEnd> archive();
    void startArchiving();
    // What the archiver's end means: a cancelled archive removed, a failure
    // or items left out told.
    QCoro::Task<> finish(bool cancelled, int status, const QString& complaint);

    FolderItem target() const;
    // Asks for the archive's password (twice) and puts it where ditto will
    // read it; false when the job ends here: cancelled, or the password
    // could not be handed over (the user was told).
    QCoro::Task<bool> passwordHandedOver();

    // The row compressFormat and compressEx come from, for what else differs.
    Format m_format;
    bool m_withPassword = false;
    PasswordPipe m_password; // handed to ditto, until it has ended
};
