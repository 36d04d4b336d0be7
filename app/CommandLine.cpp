#include "app/CommandLine.h"

#include "app/tavrelWindow.h"
#include "jobs/Format.h"
#include "jobs/Job.h"

#include <QAction>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

#include <qcoro/qcorotask.h>

CommandLine CommandLine::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Compresses the items given, or expands them when they are archives."));
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("Archive format: zip, compress, bzip or gzip."),
                                    QStringLiteral("format"));
    const QCommandLineOption quit(QStringLiteral("quit-when-done"),
                                  QStringLiteral("Quit once the last job has ended."));
    parser.addOption(format);
    parser.addOption(quit);
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("items"), QStringLiteral("Files and folders."),
                                 QStringLiteral("[ITEM...]"));
    CommandLine cl;
    if (!parser.parse(arguments)) {
        cl.error = parser.errorText();
        return cl;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        cl.help = parser.helpText();
        return cl;
    }
    cl.format = parser.value(format);
    if (!cl.format.isEmpty() && !Formats::byName(cl.format))
        cl.error = QStringLiteral("Unknown format: %1").arg(cl.format);
    cl.quitWhenDone = parser.isSet(quit);
    cl.items = parser.positionalArguments();
    return cl;
}

namespace {
QCoro::Task<> dropAndMaybeQuit(tavrelWindow* window, QList<QUrl> urls, bool quitWhenDone)
{
    co_await window->DropObject(urls);
    if (!quitWhenDone)
        co_return;
    // Ends the run at once: quitting would first close the main window,
    // which brings up the announcement window.
    if (Job::liveJobs() == 0)
        QCoreApplication::exit(0);
    else
        QObject::connect(Job::tracker(), &JobTracker::lastJobDisposed, qApp,
                         [] { QCoreApplication::exit(0); });
}
} // namespace

void CommandLine::apply(tavrelWindow& window) const
{
    if (const Format* f = Formats::byName(format)) {
        auto* item = window.findChild<QAction*>(f->toolbarItem);
        if (item && item->isEnabled())
            item->trigger();
    }
    QList<QUrl> urls;
    for (const QString& item : items)
        urls << QUrl::fromLocalFile(QFileInfo(item).absoluteFilePath());
    dropAndMaybeQuit(&window, urls, quitWhenDone);
}
