// SPDX-License-Identifier: MIT
#include "gui/ItemChooser.h"

#include "base/FileName.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

namespace {
// A folder with more entries than this is not searched for a name: the
// search runs on the GUI thread.
constexpr int kMostEntries = 100000;

bool exists(const QString& path)
{
    struct stat st;
    return ::lstat(FileName::encode(path).constData(), &st) == 0;
}

bool isFolder(const QString& path)
{
    struct stat st;
    return ::stat(FileName::encode(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The one entry of `folder` whose name, decoded as the dialog decodes it,
// reads `shown`; empty when there is none or more than one.
QString entryShownAs(const QString& folder, const QString& shown)
{
    DIR* dir = ::opendir(FileName::encode(folder).constData());
    if (!dir)
        return {};
    QString found;
    int matches = 0;
    int seen = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (++seen > kMostEntries) {
            matches = 0;
            break;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (QFile::decodeName(name) == shown) {
            found = FileName::decode(name);
            ++matches;
        }
    }
    ::closedir(dir);
    return matches == 1 ? found : QString();
}
} // namespace

ItemChooser::ItemChooser(QWidget* parent, Choosing choosing)
    : QFileDialog(parent), m_choosing(choosing)
{
    setObjectName(QStringLiteral("ItemChooser"));
    setWindowTitle(choosing == Choosing::FilesOnly ? QStringLiteral("Expand")
                                                   : QStringLiteral("Open"));
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
    setLabelText(QFileDialog::Accept, choosing == Choosing::FilesOnly ? QStringLiteral("Expand")
                                                                      : QStringLiteral("Open"));
    setAttribute(Qt::WA_DeleteOnClose);
}

QString ItemChooser::exactPath(const QString& shown)
{
    const QString clean = QDir::cleanPath(shown);
    if (!clean.startsWith(QLatin1Char('/')))
        return {};
    // A name the dialog could not decode shows U+FFFD where its bytes were;
    // so does a name that holds U+FFFD itself. Such a part is looked up
    // among all the folder's entries and taken only when one entry alone
    // reads that way, so that one item is never taken for another.
    const QChar replacement(0xFFFD);
    if (!clean.contains(replacement))
        return exists(clean) ? clean : QString();
    QString path;
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        const QString folder = path.isEmpty() ? QStringLiteral("/") : path;
        const QString name = part.contains(replacement) ? entryShownAs(folder, part) : part;
        if (name.isEmpty() || !exists(path + QLatin1Char('/') + name))
            return {};
        path += QLatin1Char('/') + name;
    }
    return path;
}

QList<QUrl> ItemChooser::chosenUrls() const
{
    QList<QUrl> urls;
    for (const QString& shown : selectedFiles()) {
        const QString path = exactPath(shown);
        if (!path.isEmpty())
            urls << FileName::toUrl(path);
    }
    return urls;
}

void ItemChooser::accept()
{
    // The toolkit's dialog would open a selected folder here; the folder is
    // what was chosen, unless files alone are. Typed names that name
    // nothing leave the dialog open.
    const QStringList shown = selectedFiles();
    if (shown.isEmpty())
        return;
    for (const QString& item : shown) {
        const QString path = exactPath(item);
        if (path.isEmpty())
            return;
        if (m_choosing == Choosing::FilesOnly && isFolder(path)) {
            QFileDialog::accept();
            return;
        }
    }
    emit itemsChosen(chosenUrls());
    QDialog::accept();
}
