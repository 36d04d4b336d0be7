#pragma once

#include "framework/FolderItem.h"
#include "jobs/Format.h"

#include <QString>
#include <QStringList>

// Every command line the jobs send, built apart from running it. Names and
// paths reach the lines in shell form only, so each arrives at its tool as
// itself, one word.
namespace Commands {

// The values a job derives from its item, in shell form.
struct Names
{
    QString path;      // the item's shell path
    QString name;      // the item's name
    QString folder;    // the item's folder, ending in "/"
    QString base;      // an archive's name without its extension
    QString plainBase; // the same, as the file system spells it
};
Names of(const FolderItem& item);

// Options of the archiving and expanding lines.
inline const QString kZipCreate = QStringLiteral("ditto -c -k -X --rsrc -V ");
inline const QString kZipExpand = QStringLiteral("unzip -u -d ");
// bsdtar follows the staged link named on its command line (-H) and so
// archives the item itself under its own name.
QString tarCreateOptions(const Format& format);
// Expands into `base`, which the job has made, never as root restoring the
// archive's owners.
QString tarExpandOptions(const QString& base);

// The existence check typed into the progress window's session.
QStringList existenceCheck(const QString& folder, const QString& name, const QString& extension,
                           bool isCompression);
// The four typing forms of the work-list window.
QStringList zipCompress(const QString& options, const QString& name, const QString& extension,
                        const QString& folder);
QStringList otherCompress(const QString& options, const QString& name, const QString& extension,
                          const QString& folder);
QStringList zipDecompress(const QString& options, const QString& folderName,
                          const QString& archiveName, const QString& folder);
QStringList otherDecompress(const QString& options, const QString& archiveName,
                            const QString& folder);

// unzip reads its archive operand as a pattern: this is the name written so
// that it matches only itself, in shell form.
QString unzipName(const QString& plainName);

// Counting: a copy that prints a line per item (zip), a line per item of a
// folder tree (tar formats), the listing of an archive.
QString countingCopy(const QString& itemPath, const QString& copyPath);
QString countItems(const QString& itemPath);
QString zipListing(const FolderItem& archive);
QString tarListing(const QString& archivePath);

// Removal of what a cancelled job made.
QString removeZip(const QString& folder, const QString& name);
QString removeBase(const QString& folder, const QString& base);

} // namespace Commands
