#pragma once

#include "framework/FolderItem.h"
#include "framework/Shell.h"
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

    QString comLocation;
    Shell* aShell = nullptr;
    Shell* calShell = nullptr;
    Shell* kShell = nullptr;
    Shell* mShell = nullptr;
    QString moveTo;
    FolderItem file;
    int file1 = 1;
    int file2 = 0;
    QString unixFileName;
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
    bool targetExists() const;
    QCoro::Task<> count();
    void startArchiving();
    void cleanUp();
    void closeWindows();

    FolderItem target() const;
    bool m_cancelled = false;
};
