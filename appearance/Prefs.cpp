#include "appearance/Prefs.h"

#include "framework/FolderItem.h"
#include "framework/TextField.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

QString Prefs::filePath(const QString& supportFolder)
{
    if (supportFolder.isEmpty())
        return {};
    return supportFolder + QStringLiteral("/Prefs");
}

QString Prefs::valueText(const QString& path)
{
    const QString fallback = QStringLiteral("100");
    if (path.isEmpty())
        return fallback;
    // Read as bytes: text mode drops every carriage return, which would
    // join lines that end in a lone CR.
    QFile file(path);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        return fallback;
    const QString text = QString::fromUtf8(file.readAll());
    // Lines end in LF, CR LF or a lone CR; a line end at the very end of the
    // file closes the last line rather than starting an empty one.
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineEnd);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.isEmpty() ? QString() : lines.last();
}

int Prefs::readValue(const QString& path)
{
    return Val(valueText(path));
}

bool Prefs::store(const QString& supportFolder, int value)
{
    if (supportFolder.isEmpty() || !QDir().mkpath(supportFolder))
        return false;
    return FolderItem(filePath(supportFolder))
        .WriteText(QString::number(value) + QLatin1Char('\n'));
}
