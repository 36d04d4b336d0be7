// SPDX-License-Identifier: MIT
#include "app/CommandLine.h"

#include "app/tavrelWindow.h"
#include "base/FileName.h"
#include "jobs/Format.h"

#include <QAction>
#include <QCommandLineParser>
#include <QDir>
#include <QUrl>

#include <cstdlib>
#include <unistd.h>

namespace {
struct Parser
{
    QCommandLineParser parser;
    const QCommandLineOption format{
        QStringLiteral("format"),
        QStringLiteral("Archive format: zip, compress, bzip, gzip, zstd or xz."),
        QStringLiteral("format")};
    const QCommandLineOption password{
        QStringLiteral("password"),
        QStringLiteral("Encrypt the zips made (AES-256) with a password, asked for in a dialog. "
                       "Goes only with --format zip.")};
    const QCommandLineOption quit{
        QStringLiteral("quit-when-done"),
        QStringLiteral("Show only the jobs' progress and quit once the last one has ended.")};
    const QCommandLineOption expand{
        QStringLiteral("expand"),
        QStringLiteral("Expand each item as an archive, whatever its name, into a folder beside "
                       "it named like it without its archive suffix (or NAME.expanded). Does "
                       "not go with --format.")};

    Parser()
    {
        parser.setApplicationDescription(
            QStringLiteral("Compresses the items given, or expands them when they are archives."));
        parser.addOption(format);
        parser.addOption(password);
        parser.addOption(expand);
        parser.addOption(quit);
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addPositionalArgument(QStringLiteral("items"), QStringLiteral("Files and folders."),
                                     QStringLiteral("[ITEM...]"));
    }

    // Without an application object Qt cannot name the program.
    QString help() const
    {
        return parser.helpText().replace(QStringLiteral("<executable_name>"),
                                         QStringLiteral("tavrel"));
    }
};
} // namespace

QString CommandLine::usage()
{
    return Parser().help();
}

CommandLine CommandLine::parse(const QStringList& arguments)
{
    Parser p;
    QCommandLineParser& parser = p.parser;
    const QCommandLineOption& format = p.format;
    const QCommandLineOption& expand = p.expand;
    const QCommandLineOption& quit = p.quit;
    CommandLine cl;
    if (!parser.parse(arguments)) {
        cl.error = parser.errorText();
        return cl;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        cl.help = p.help();
        return cl;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        cl.version = QStringLiteral("tavrel %1\n").arg(QStringLiteral(TAVREL_VERSION));
        return cl;
    }
    cl.format = parser.value(format);
    if (!cl.format.isEmpty() && !Formats::byName(cl.format))
        cl.error = QStringLiteral("Unknown format: %1").arg(cl.format);
    cl.expand = parser.isSet(expand);
    cl.password = parser.isSet(p.password);
    cl.quitWhenDone = parser.isSet(quit);
    cl.items = parser.positionalArguments();
    if (cl.expand && parser.isSet(format))
        cl.error = QStringLiteral("--format does not go with --expand");
    else if (cl.password && cl.expand)
        cl.error = QStringLiteral("--password does not go with --expand");
    else if (cl.password && Formats::byName(cl.format) != &Formats::zip())
        cl.error = QStringLiteral("--password goes only with --format zip");
    else if (cl.expand && cl.items.isEmpty())
        cl.error = QStringLiteral("--expand needs the archives to expand");
    return cl;
}

void CommandLine::apply(tavrelWindow& window, bool select) const
{
    QList<QUrl> urls;
    for (const QString& path : absoluteItems())
        urls << FileName::toUrl(path);
    const Format* f = Formats::byName(format);
    if (expand) {
        window.ExpandObjects(urls);
    } else if (f && password) {
        // The password counts for these items alone, as a format handed
        // over does; the start's own window also selects the format.
        if (select) {
            auto* item = window.findChild<QAction*>(f->toolbarItem);
            if (item && item->isEnabled())
                item->trigger();
        }
        window.DropObject(urls, *f, true);
    } else if (f && (!select || f->toolbarItem.isEmpty())) {
        // A format the toolbar does not offer counts for these items alone,
        // as a handed-over one does; the toolbar keeps its choice.
        window.DropObject(urls, *f);
    } else {
        if (f) {
            auto* item = window.findChild<QAction*>(f->toolbarItem);
            if (item && item->isEnabled())
                item->trigger();
        }
        window.DropObject(urls);
    }
}

QStringList CommandLine::absoluteItems() const
{
    QString cwd;
    if (char* here = ::getcwd(nullptr, 0)) {
        cwd = FileName::decode(here);
        std::free(here);
    }
    QStringList out;
    for (const QString& item : items) {
        const QString path =
            item.startsWith(QLatin1Char('/')) ? item : cwd + QLatin1Char('/') + item;
        out << QDir::cleanPath(path);
    }
    return out;
}
