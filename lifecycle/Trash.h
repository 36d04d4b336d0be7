// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/types.h>

// Moving an item, whole and restorable, into the user's Trash as the desktop
// Trash layout has it (the folders files/ and info/, an info file
// NAME.trashinfo beside each item), never by deleting it.
//
// The item is reached from its parent folder, opened once: what is checked
// is what is moved, and a folder swapped for a symbolic link above it leads
// only to a folder where the item is not found. It goes with one rename into
// a trash on its own mount: the home trash when it lies there, else the
// trash at the top of the item's mount ($topdir/.Trash/$uid in a shared
// .Trash with the sticky bit, else $topdir/.Trash-$uid). When neither can be
// had the item stays where it is: it is never copied and never deleted.
namespace Trash {

// What an item is, to tell it from another later found under its name.
//
// Device and inode alone do not tell: a file system hands a freed inode
// number to the next item made, so a folder the user makes where a removed
// one was often gets its very number. What tells them apart is the birth
// time, where the file system keeps one, or else the inode's generation
// number (FS_IOC_GETVERSION), which the file system draws anew each time it
// hands out an inode (it is what lets a network file handle go stale when
// its inode is reused), so an item made later on the same inode has another.
// ext4 volumes made with 128-byte inodes keep no birth time but do keep the
// generation; tmpfs keeps the birth time but has no generation to read. No
// mark is written on the item instead (an extended attribute): it would stay
// on every result the user keeps and go into the archives made of it, and on
// those very volumes it takes a block of its own per item.
struct Identity
{
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t birthSec = 0;
    std::uint32_t birthNsec = 0;
    std::uint64_t generation = 0; // 0 when not known
    char kind = 0;                // 'd' folder, 'f' regular file, 0 anything else
    uid_t uid = 0;
};

// The item `name` in the folder `dirFd` (AT_FDCWD and a path alike), a
// symbolic link not followed. Birth time and generation 0 where the file
// system keeps none, or where the item cannot be opened for reading.
bool identify(int dirFd, const char* name, Identity& out);

enum class Outcome {
    Moved,  // the item is in the trash
    Absent, // nothing is at the path any more
    Kept,   // the item, or what stands there now, is left where it is
};

// Moves the item at `absolutePath` into the trash when it still is
// `recorded` (device, inode, kind, and the birth time and generation where
// recorded) and belongs to the effective user, sits on its parent folder's
// own mount and, for a folder, holds no mount below it. An item recorded
// with neither a birth time nor a generation cannot be told from a newcomer
// on its inode: it is kept. What arrived in the trash is checked
// again; should it be something else that raced in, it goes straight back.
Outcome moveIfStill(const std::string& absolutePath, const Identity& recorded);

// What the removal of an item a job made did.
enum class Removal {
    Removed, // the item is gone, whole
    Absent,  // nothing was at its name any more
    Kept,    // what stands at its name is not the item made, is a mount or
             // holds one, or could not be removed whole: part of it may be gone
    Stopped, // `stop` was set before the item was gone; part of it may be
};

// Removes, never into the trash, the item `name` of the folder `parentFd`
// (opened when the item was made) when it still is `recorded`, as
// moveIfStill() tells it. `heldFd`, a descriptor of the item taken when it
// was made (or -1), keeps its inode from going to another item: with it, an
// item whose file system keeps neither a birth time nor a generation is
// told by its inode. A folder is emptied from descriptors opened below the
// one checked, each checked to be the folder seen there: symbolic links are
// removed as links and never followed, and whatever lies on another mount
// (or holds one) stays, with the folders above it. Blocks for as long as
// the tree takes; `stop` ends it between two entries.
Removal removeIfStill(int parentFd, const std::string& name, const Identity& recorded, int heldFd,
                      const std::atomic<bool>& stop);

// The home trash, $XDG_DATA_HOME/Trash (by default ~/.local/share/Trash) of
// the effective user (see Paths::dataHome); empty when there is no home. Its
// folders are made only inside folders of the effective user.
std::string homeTrashFolder();

} // namespace Trash
