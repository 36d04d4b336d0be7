#pragma once

#include "framework/Shell.h"
#include "framework/TextField.h"

#include <QTimer>
#include <QWidget>

// A job's hidden workbench: the session in which its archiving or expanding
// tool is typed and runs, the collection of that tool's output, the counts
// derived from it, and the one-second tick the job waits with.
class outWindow : public QWidget
{
    Q_OBJECT
public:
    explicit outWindow(QWidget* parent = nullptr);

    Shell* mShell = nullptr;
    int fileDone = 0;

    TextField EditField1; // output of the counting tool
    TextField EditField3; // its line count: the total
    TextField EditField4; // output of mShell
    TextField EditField2; // its line count: items done
    QTimer Timer1;        // 1000 ms tick
    QTimer Timer2;        // 250 ms output collection

    void zipCompress(const QString& options, const QString& name, const QString& extension,
                     const QString& folder);
    void otherCompress(const QString& options, const QString& name, const QString& extension,
                       const QString& folder);
    void zipDecompress(const QString& options, const QString& folderName,
                       const QString& archiveName, const QString& folder);
    void otherDecompress(const QString& options, const QString& archiveName,
                         const QString& folder);

    // Number of lines typed into mShell so far; the tool has ended once
    // mShell->endedCount() reaches it.
    int typedLines() const { return m_typed; }
    bool toolEnded() const { return m_toolEnded; }
    // Exit status of the tool, once it has ended.
    int toolStatus() const { return m_toolStatus; }

private:
    void Open();
    void typeLines(const QStringList& lines);
    void Timer1_Action();
    void Timer2_Action();
    void mShell_Ended(int status);
    int m_typed = 0;
    bool m_toolEnded = false;
    int m_toolStatus = 0;
};
