// SPDX-License-Identifier: MIT
#pragma once

#include "lifecycle/Trash.h"

#include <QString>

// What a run half-made, kept so that the next run can move it into the Trash
// when this one is killed or crashes.
//
// Each run keeps a journal: a file in a private per-user folder,
// $XDG_STATE_HOME/tavrel/runs (by default ~/.local/state/tavrel/runs, mode
// 0700), on which the run holds an exclusive flock() for as long as it lives.
// The system drops that lock when the process ends in any way, so a journal
// whose lock can be taken belongs to a run that ended without closing it.
//
// The journal lists each item the run made (its path as bytes, device, inode,
// birth time and inode generation where the file system keeps them, and
// kind) and each item that was finished. At the next start each item of an
// ended run that was made and never finished is moved, whole, into the
// user's Trash (see lifecycle/Trash.h), restorable, and nothing is ever
// deleted; but only while the path still names the very item that was
// recorded, this user's, on its parent folder's own mount and with nothing
// mounted inside it: a path that now names something else (another inode,
// another birth time or generation, another kind, a symbolic link, a mount
// point) may be the user's own by now and is left alone, and so is an item
// recorded with neither a birth time nor a generation, which cannot be told
// from one the user made later on its freed inode. The item is
// checked and moved from its parent folder opened once, so a folder swapped
// for a link above it leads nowhere. An item for which no trash on its own
// file system can be had stays where it is. Symbolic links are never
// followed.
//
// Layout, all integers little-endian: an 8-byte header "TVRJRNL2", then
// records of
//   u32 path length (1..4096), u8 tag ('M' made, 'D' done), u8 kind ('d'
//   folder, 'f' file, 0 for done), u16 zero, u64 device, u64 inode,
//   i64 birth seconds, u32 birth nanoseconds (both 0 when not known),
//   u64 generation (0 when not known), path bytes, u32 FNV-1a of
//   everything before it in the record.
// A journal of the earlier layout, header "TVRJRNL1", has records without
// the generation; it is read as well.
// Each record is written with one write(), so a kill leaves whole records.
// A reader applies the records in order; a journal cut inside its last
// record is applied up to that record. A journal that holds a whole record
// that does not check out, or that is larger than kMaxJournalBytes, is not
// applied at all: the records that cannot be read may say that items listed
// earlier were finished, and a finished item must never be moved. A run
// rewrites its journal with only its open items as it grows, so that it stays
// far below the bound.
namespace RunJournal {

// Size past which a journal is not read.
constexpr qint64 kMaxJournalBytes = 1 << 20;

// What the tidying of ended runs did.
struct TidyReport
{
    int journals = 0; // journals of ended runs gone through and removed
    int trashed = 0;  // items moved into the Trash
    int kept = 0;     // items left: the path names something else, the item
                      // cannot be told from a newcomer, or no trash
};

// Called once at program start, before anything is made. Creates this run's
// journal (mode 0600, named by process number and random bytes) and locks it,
// then starts moving what ended runs left into the Trash on a worker thread
// and returns at once; an ended run's journal is removed once all its items
// were dealt with. Refuses, returning false, when there is no home folder or
// when the journal folder or a folder on the way to it below the state folder
// is a symbolic link or belongs to someone else; made() and done() then do
// nothing. Called again while running it does nothing and returns true;
// after finish() it starts a new journal.
bool start();

// Records an item that has just been made by this run, at an absolute path;
// call it right after creating it. Thread-safe. False when nothing was
// recorded (not started, relative path, or nothing of a file or folder there).
bool made(const QString& absolutePath);
// The same, with the identity the caller took from the item as it made it.
bool made(const QString& absolutePath, const Trash::Identity& id);

// Records that an item made earlier is finished: kept as a result or already
// removed. Call it as soon as a result is complete, before it is shown as
// done: an item still open when the run is killed is moved into the Trash at
// the next start.
void done(const QString& absolutePath);

// Called once at a normal exit, at the end of main(): waits until the tidying
// start() began has ended, then removes the journal and gives up its lock.
// Items made and not done are left as they are (their jobs' disposal removes
// them). Safe to call when start() was not or failed.
void finish();

// Waits until the tidying the last start() began has ended and tells what it
// did; an empty report when none was begun. Blocks: not for the GUI thread.
TidyReport waitForTidying();

} // namespace RunJournal
