// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

class tavrelWindow;

// tavrel [--format zip|compress|bzip|gzip|zstd|xz] [--quit-when-done] [ITEM...]
// tavrel --format zip --password [--quit-when-done] ITEM...
// tavrel --expand [--quit-when-done] ITEM...
// The items are handed to the main window as one drop once it is open,
// after --format has clicked that format's toolbar item (zstd and xz, which
// the toolbar does not offer, count for those items alone). With --expand each
// item is expanded as an archive whatever its name (--format does not go
// with it). With --password the zips made are encrypted with a password
// each job asks for in a dialog (never from the command line). With
// --quit-when-done there is no main window: the items are a
// batch of their own (app/Batch.h). This is how a file manager's "compress
// with" and "expand here" actions, the benchmarks and the end-to-end tests
// drive the program.
struct CommandLine
{
    // Exit statuses. A run that quits when done ends with kMade only when
    // every job made its result; otherwise with the status of the worst way
    // a job ended, worst first: kFailed, kRefused, kCancelled (also a quit
    // or a signal before every item's job had ended), kExists,
    // kMadeWithoutSome. kUsageError: the arguments make no sense.
    static constexpr int kMade = 0;
    static constexpr int kFailed = 1;
    static constexpr int kUsageError = 2;
    static constexpr int kMadeWithoutSome = 3; // the helpers' own status for it
    static constexpr int kExists = 4;
    static constexpr int kCancelled = 5;
    static constexpr int kRefused = 6; // an item in "/", never worked on

    QString format;
    bool expand = false;
    bool password = false; // only with --format zip
    bool quitWhenDone = false;
    QStringList items;
    QString error;   // set when the arguments make no sense
    QString help;    // set when help was asked for
    QString version; // set when the version was asked for

    // Needs no application object: the command line is read before the
    // program connects to a display.
    static CommandLine parse(const QStringList& arguments);
    // What a command line not understood is answered with, after its error.
    static QString usage();
    // The items as absolute, clean paths (relative ones are taken from the
    // working folder), as the drop and a hand-over to a running window
    // need them.
    QStringList absoluteItems() const;
    // Hands the items to the open main window as one drop. `select`: the
    // format asked for is selected on the toolbar, as in the start's own
    // window; otherwise, and for a format the toolbar does not offer, it
    // counts for these items alone, as for a start handed over to a running
    // window, whose selection stays.
    void apply(tavrelWindow& window, bool select) const;
};
