// SPDX-License-Identifier: MIT
#include "jobs/Commands.h"

#include "base/ShellForm.h"

Commands::Names Commands::of(const FolderItem& item)
{
    Names n;
    n.path = item.ShellPath();
    n.name = ShellForm::name(item.Name());
    n.folder = n.path.left(n.path.size() - n.name.size());
    if (const Format* f = Formats::ofArchive(item.Name())) {
        n.plainBase = item.Name().left(item.Name().size() - f->extension.size());
        n.base = ShellForm::name(n.plainBase);
    }
    return n;
}

QString Commands::tarCreateOptions(const Format& format)
{
    return QStringLiteral("ditto -c -t ") + format.tarFilter + QStringLiteral(" -X --rsrc -V ");
}

QString Commands::tarExpandOptions(const QString& base, const QString& namesPipe,
                                   const QString& passwordPipe)
{
    QString options = QStringLiteral("untar -C ") + base;
    if (!namesPipe.isEmpty())
        options += QStringLiteral(" --names-to ") + namesPipe;
    if (!passwordPipe.isEmpty())
        options += QStringLiteral(" --passphrase-from ") + passwordPipe;
    return options + QStringLiteral(" -f ");
}

namespace {
// Were the change of folder to fail, the next line would run in "/" on
// whatever carries the item's name there: the session ends instead.
QString cd(const QString& folder)
{
    return QStringLiteral("cd ") + folder + QStringLiteral(" || exit");
}
} // namespace

QStringList Commands::existenceCheck(const QString& folder, const QString& plainName,
                                     const QString& extension, bool isCompression)
{
    if (!isCompression)
        return {cd(folder), QStringLiteral("ls -la ") + ShellForm::name(plainName)};
    // unzip opens what it lists: a named pipe or a device of that name would
    // keep it waiting for ever. Only a regular file is listed; anything else
    // there is found on the disk by the job.
    const QString archive = plainName + extension;
    return {cd(folder), QStringLiteral("test -f ") + ShellForm::name(archive) +
                            QStringLiteral(" && unzip -l ") + unzipName(archive)};
}

QStringList Commands::zipCompress(const QString& options, const QString& name,
                                  const QString& extension, const QString& folder)
{
    return {cd(folder), options + name + QLatin1Char(' ') + name + extension};
}

QStringList Commands::otherCompress(const QString& options, const QString& name,
                                    const QString& extension, const QString& folder)
{
    // ditto writes the tar formats too, and takes the item before the archive.
    return zipCompress(options, name, extension, folder);
}

QStringList Commands::archiving(const Format& format, const QString& name, const QString& folder,
                                const QString& passwordPipe)
{
    if (format.archiver == Format::Archiver::Zip && !passwordPipe.isEmpty())
        return zipCompress(kZipCreate + QStringLiteral("--passphrase-from ") + passwordPipe +
                               QLatin1Char(' '),
                           name, format.extension, folder);
    if (format.archiver == Format::Archiver::Zip)
        return zipCompress(kZipCreate, name, format.extension, folder);
    return otherCompress(tarCreateOptions(format), name, format.extension, folder);
}

QStringList Commands::otherDecompress(const QString& options, const QString& archiveName,
                                      const QString& folder)
{
    return {cd(folder), options + archiveName};
}

QString Commands::unzipName(const QString& plainName)
{
    return ShellForm::name(ShellForm::unzipLiteral(plainName));
}

QString Commands::countItems(const QString& itemPath)
{
    // One dot per item, so that names holding line breaks count once; the
    // path is absolute, so find never reads it as an expression.
    return QStringLiteral("find ") + itemPath + QStringLiteral(" -xdev -printf .\\\\n");
}

QString Commands::tarListing(const QString& archivePath)
{
    return QStringLiteral("untar -t -f ") + archivePath;
}

QString Commands::listingBeside(const QString& namesPipe)
{
    return QStringLiteral("untar -t --names-from ") + namesPipe;
}
