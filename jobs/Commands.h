// SPDX-License-Identifier: MIT
#pragma once

#include "base/FolderItem.h"
#include "jobs/Format.h"
#include "protocol/ToolProtocol.h"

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

// The tools' exit statuses the jobs tell apart (protocol/ToolProtocol.h).
inline constexpr int kSkippedSome = tool::ExitSkipped;
inline constexpr int kNeedsPassword = tool::ExitPassword;

// Options of the archiving and expanding lines.
inline const QString kZipCreate = QStringLiteral("ditto -c -k -X --rsrc -V ");
// ditto writes the tar formats as it writes zip: the item under its own
// name, special files left out with a line each, the archive put in place
// only once it is whole. The format's tar filter names the compression.
QString tarCreateOptions(const Format& format);
// Expands into `base`, which the job has made, any archive (zip and the tar
// formats alike): untar never restores owners,
// set-ID bits, device nodes or named pipes, and never writes outside `base`.
// Given a named pipe, the expansion also writes there the listing that
// listingBeside() reads, from its own reading of the archive.
// Given a second named pipe, untar reads the archive's password from it.
QString tarExpandOptions(const QString& base, const QString& namesPipe = QString(),
                         const QString& passwordPipe = QString());

// The existence check typed into the progress window's session, for the
// item's name as the file system spells it (the archive it makes, or the
// folder it expands into).
QStringList existenceCheck(const QString& folder, const QString& plainName,
                           const QString& extension, bool isCompression);
// The three typing forms of the work-list window.
QStringList zipCompress(const QString& options, const QString& name, const QString& extension,
                        const QString& folder);
QStringList otherCompress(const QString& options, const QString& name, const QString& extension,
                          const QString& folder);
// The archiving lines for `format`: the work-list window's typing form and
// the options that its archiver kind takes. Given a named pipe, ditto reads
// from it the password a zip's files are encrypted with.
QStringList archiving(const Format& format, const QString& name, const QString& folder,
                      const QString& passwordPipe = QString());
QStringList otherDecompress(const QString& options, const QString& archiveName,
                            const QString& folder);

// unzip reads its archive operand as a pattern: this is the name written so
// that it matches only itself, in shell form (the existence check of a zip
// archive to be made).
QString unzipName(const QString& plainName);

// Counting: a line per item of a folder tree, walked as the archivers walk
// it (staying on the item's file system); the listing of an archive.
QString countItems(const QString& itemPath);
QString tarListing(const QString& archivePath);
// The listing an expansion writes to `namesPipe` as it reads the archive;
// it fails as the archive's reading failed.
QString listingBeside(const QString& namesPipe);

} // namespace Commands
