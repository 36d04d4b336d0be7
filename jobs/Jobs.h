// SPDX-License-Identifier: MIT
#pragma once

#include "base/FolderItem.h"
#include "jobs/JobView.h"

#include <QString>

class FormatToolbar;

// Where the main window hands its items on: each call sets up a new job for
// `item` (its shell path given as `location`), starts it and returns at
// once. The job disposes of itself once its run is over; the caller keeps
// nothing of it.
namespace Jobs {
// What shows each job set up from now on and answers its questions: the
// program's windows, or a test's stand-in. Without one a job is shown
// nowhere, an alert counts as acknowledged and a password as refused.
void setViews(JobView::Maker make);
// The view of `job`, as it is set up; `job` owns it.
JobView* makeView(QObject* job);

// An archive of the item, in the format selected on `toolbar` now: the
// job keeps it as a value and never reads the toolbar itself.
// `withPassword`: a zip encrypted with a password the job asks for.
void compress(const QString& location, const FolderItem& item, const FormatToolbar& toolbar,
              bool withPassword = false);
// The archive expanded beside itself.
void decompress(const QString& location, const FolderItem& item);
// The item expanded beside itself as an archive whatever its name, into the
// folder Formats::expandedName() names; the kind of archive is told from
// its data.
void expand(const QString& location, const FolderItem& item);
} // namespace Jobs
