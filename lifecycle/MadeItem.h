// SPDX-License-Identifier: MIT
#pragma once

#include "base/Fd.h"
#include "lifecycle/Trash.h"

#include <QFuture>
#include <QString>

#include <chrono>
#include <string>

// An item a job made (the folder it expands into, the archive its tool
// put in place), noted as it was made: the folder it lies in, opened then,
// its name there, its identity as the run journal keeps it, and a
// descriptor of the item itself, which keeps its inode from going to any
// other item for as long as the note lives. The note is recorded in the run
// journal as it is taken, so that a killed run's leftover goes into the
// Trash at the next start.
//
// Its removal works from that folder alone, never from a path resolved
// again: it removes the item only while its name there still names it (see
// Trash::removeIfStill), and leaves anything that does not match where it
// is. It runs on a thread of its own, as a large tree takes a while.
class MadeItem
{
public:
    MadeItem() = default;
    MadeItem(MadeItem&&) = default;
    MadeItem& operator=(MadeItem&&) = default;

    // Makes the folder `absolutePath` (0777 less the umask) and notes it.
    // Nothing noted when it cannot be made; `error` then tells why (EEXIST
    // when anything is there already).
    static MadeItem makeFolder(const QString& absolutePath, int& error);
    // Notes the folder or regular file at `absolutePath`, which a tool of
    // the job has just put there; nothing noted for anything else.
    static MadeItem noteMade(const QString& absolutePath);

    bool isNoted() const { return static_cast<bool>(m_parent); }
    QString path() const { return m_path; }

    // Starts removing the item, when it still is the one noted, on a thread
    // of its own, and gives the note up; the future tells what was done. The
    // run journal is told the item is done with, unless the removal was
    // stopped part way (then the next start moves what is left into the
    // Trash). Kept at once without a note.
    static QFuture<Trash::Removal> remove(MadeItem item);

    // At exit: lets the removals still at work end by themselves for `grace`
    // at most, then stops them between two entries. True when they all
    // ended by themselves.
    static bool waitForRemovals(std::chrono::milliseconds grace);

private:
    // Holds the item from now on and journals it.
    static MadeItem noted(Fd parent, Fd item, const QByteArray& name, const Trash::Identity& id,
                          const QString& absolutePath);
    // The blocking removal; on the removal's own thread.
    Trash::Removal removeNow(const std::atomic<bool>& stop) const;

    Fd m_parent;
    Fd m_item;
    std::string m_name;
    Trash::Identity m_id;
    QString m_path;
};
