#pragma once

#include "framework/FolderItem.h"
#include "framework/Shell.h"
#include "jobs/Job.h"

// Expands one dropped archive into a folder beside it, named like the
// archive without its extension.
class Decompression : public Job
{
    Q_OBJECT
public:
    Decompression();
    ~Decompression() override;

    // Sets the job up, starts it and returns at once.
    void Decompress(const QString& location, const FolderItem& item);

    Shell* aShell = nullptr;
    Shell* calShell = nullptr;
    Shell* mShell = nullptr;
    Shell* kShell = nullptr;
    QString comLocation;
    QString moveTo;
    FolderItem file;
    int file1 = 1;
    int file2 = 0;
    QString unixFileName;

protected:
    QCoro::Task<> Run() override;

private:
    void PrepDecompress();
    QCoro::Task<> DecompressTask();
    // Refusals come before any work: what lies in "/", anything but a
    // regular file, an existing result. True when the job is not to go on.
    QCoro::Task<bool> refused();
    bool resultExists() const;
    QCoro::Task<> cleanUp();
    void closeWindow();
    bool isZip() const;
    // Items listed by the counting tool, from its line count.
    int listed(int lines) const;
    // Items expanded so far, from the expanding tool's line count.
    int expanded(int lines) const;

    QString m_base;      // base in shell form
    FolderItem m_result; // folder + base
    bool m_madeResult = false;
    bool m_removed = false;
};
