// SPDX-License-Identifier: MIT
#pragma once

#include "base/FolderItem.h"
#include "jobs/Job.h"

class FormatToolbar;

// Turns one dropped item into an archive beside it, in the format selected
// on the main window's toolbar when the job was set up.
class Compression : public Job
{
    Q_OBJECT
public:
    Compression();
    ~Compression() override;

    // Sets the job up, starts it and returns at once.
    void Compress(const QString& location, const FolderItem& item, const FormatToolbar& toolbar);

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
    bool resultOnDisk() const override;
    FolderItem madeItem() const override { return target(); }
    void startArchiving();
    void cleanUp();
    void closeWindows();

    FolderItem target() const;
};
