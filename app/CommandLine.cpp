// SPDX-License-Identifier: MIT
#include "app/CommandLine.h"

#include "app/tavrelWindow.h"
#include "base/FileName.h"
#include "jobs/Format.h"
#include "jobs/Job.h"

#include <QAction>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QUrl>

#include <cstdlib>
#include <unistd.h>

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
    const QCommandLineOption expand(
        QStringLiteral("expand"),
        QStringLiteral("Expand each item as an archive, whatever its name, into a folder beside "
                       "it named like it without its archive suffix (or NAME.expanded). Does "
                       "not go with --format."));
    parser.addOption(format);
    parser.addOption(expand);
    parser.addOption(quit);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("items"), QStringLiteral("Files and folders."),
                                 QStringLiteral("[ITEM...]"));
    CommandLine cl;
    if (!parser.parse(arguments)) {
        cl.error = parser.errorText();
        return cl;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        cl.help = parser.helpText().replace(QStringLiteral("<executable_name>"),
                                            QStringLiteral("tavrel"));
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
    cl.quitWhenDone = parser.isSet(quit);
    cl.items = parser.positionalArguments();
    if (cl.expand && parser.isSet(format))
        cl.error = QStringLiteral("--format does not go with --expand");
    else if (cl.expand && cl.items.isEmpty())
        cl.error = QStringLiteral("--expand needs the archives to expand");
    return cl;
}

namespace {
// Whether every item of a run that quits when done has had its job, to its
// end.
bool g_everyJobEnded = false;

QCoro::Task<> dropAndMaybeQuit(tavrelWindow* window, QList<QUrl> urls, bool expand,
                               bool quitWhenDone)
{
    if (expand)
        co_await window->ExpandObjects(urls);
    else
        co_await window->DropObject(urls);
    if (!quitWhenDone)
        co_return;
    // Ends the run at once: quitting would first close the main window,
    // which brings up the announcement window.
    const auto end = [] {
        g_everyJobEnded = true;
        QCoreApplication::exit(0);
    };
    if (Job::liveJobs() == 0)
        end();
    else
        QObject::connect(Job::tracker(), &JobTracker::lastJobDisposed, qApp, end);
}
} // namespace

int CommandLine::quitStatus()
{
    Job::Outcome worst = Job::worstOutcome();
    if (!g_everyJobEnded)
        worst = qMax(worst, Job::Outcome::Cancelled);
    switch (worst) {
    case Job::Outcome::Made:
        return kMade;
    case Job::Outcome::MadeWithoutSome:
        return kMadeWithoutSome;
    case Job::Outcome::RefusedExisting:
        return kExists;
    case Job::Outcome::Cancelled:
        return kCancelled;
    case Job::Outcome::Refused:
        return kRefused;
    case Job::Outcome::Failed:
        break;
    }
    return kFailed;
}

void CommandLine::apply(tavrelWindow& window) const
{
    if (const Format* f = Formats::byName(format)) {
        auto* item = window.findChild<QAction*>(f->toolbarItem);
        if (item && item->isEnabled())
            item->trigger();
    }
    QList<QUrl> urls;
    for (const QString& path : absoluteItems())
        urls << FileName::toUrl(path);
    dropAndMaybeQuit(&window, urls, expand, quitWhenDone);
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

QStringList CommandLine::arguments(int argc, char** argv)
{
    QStringList out;
    for (int i = 0; i < argc; ++i)
        out << FileName::decode(QByteArray(argv[i]));
    return out;
}
