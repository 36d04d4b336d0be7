// SPDX-License-Identifier: MIT
#pragma once

// A zip archive expanded on several cores.
//
// A zip compresses each entry by itself and names them all in its central
// directory, so its files can be inflated side by side, each worker with a
// reader and a disk writer of its own. What keeps this as safe as reading the
// entries one by one is the order of the work, settled by a first pass over
// the directory:
//
// - Only the last entry of a name is written (as other readers of zip do);
//   the earlier ones are named in a line as usual. The one-by-one expansion
//   does the same, so that both give the same folder.
// - Folders are made first, by one thread. Then the workers write only
//   regular files, and only those whose every parent is a folder entry or no
//   entry at all and which are no entry's parent themselves: none of them can
//   meet what another writes, and none of their parents can ever be a link.
//   Small files are left in order: making them costs more than inflating.
// - Everything else (symbolic links, hard links, files or folders below a
//   name that is not a folder, names with ".." or absolute ones, names too
//   long to be written without changing folders) is left to the one-by-one
//   reading that follows once every worker has ended, in the archive's
//   order. No link is therefore made while a worker checks or writes a path.
//
// An archive whose directory cannot be read to its end is expanded one entry
// after the other as it stands, so that its damage is told the same way.

#include "ZipSource.h"

#include <archive.h>
#include <archive_entry.h>

#include <functional>
#include <string>
#include <vector>

namespace zip {

// Makes `a` read the zip archive `source` has opened: the format (its
// central directory is what names the entries, as for every reader that can
// seek) and the archive's bytes, through `source`; `passphrase` (or null)
// decrypts its encrypted entries. Every reader of a zip, one-by-one or
// parallel, is set up here.
inline int openReader(archive* a, Source& source, const char* passphrase)
{
    archive_read_support_format_zip_seekable(a);
    if (passphrase != nullptr && archive_read_add_passphrase(a, passphrase) != ARCHIVE_OK)
        return ARCHIVE_FATAL;
    return source.attach(a);
}

// How far the expansion went.
struct Tally
{
    bool failed = false;   // an entry could not be expanded
    bool skipped = false;  // a special entry was left out
    bool fatal = false;    // the reading cannot go on
    bool password = false; // it stopped for want of the right password
    std::string stopPath;  // what stopped it, and why
    std::string stopWhy;
    void add(const Tally& other);
};

// What the first pass found each entry (by its place in the archive) to be.
enum class Role : unsigned char {
    InOrder,    // expanded by the one-by-one reading
    Superseded, // a later entry has its name: only its line is printed
    Folder,     // made before the workers start
    File,       // written by a worker
};

struct Plan
{
    std::vector<Role> roles;
    std::vector<size_t> files;   // the entries of role File, in order
    std::vector<size_t> folders; // the entries of role Folder, in order
    Role role(size_t index) const { return index < roles.size() ? roles[index] : Role::InOrder; }
};

// The first pass over the directory, read as the expansion reads it (with
// `passphrase`, or null); an empty plan (every entry in order) when it
// cannot be read through, or holds a hard link.
Plan survey(const Source& source, const char* passphrase);

// Workers to use for an archive of `entries` entries: TAVREL_UNTAR_WORKERS
// when set, else the machine's cores; at most 8, and fewer when the archive
// holds so many entries that their readers would take much memory.
unsigned workers(size_t entries);

// The parts of the expansion that stay the caller's.
struct Expander
{
    // Expands the entry just read from `in` with `out` (its header read with
    // status `status`) and prints its line.
    std::function<void(archive* in, archive* out, archive_entry* entry, int status, Tally& tally)>
        entry;
    // The reading of `in` stopped at a damaged header: says so.
    std::function<void(archive* in, Tally& tally)> damaged;
    // A disk writer set up as the one-by-one expansion's is, which the
    // caller closes (setting the modes of the folders it made on the way)
    // with its own at the end, and frees.
    std::function<archive*()> writer;
    // The password for encrypted entries, or null; given to every reader.
    const char* passphrase = nullptr;
};

// Makes the plan's folders with `out` (whose closing later sets their modes
// and times), then writes its files on `count` threads (at least one). Returns how that
// went; after a fatal failure nothing more is to be read.
Tally expandInParallel(const Source& source, const Plan& plan, archive* out, unsigned count,
                       const Expander& expander);

} // namespace zip
