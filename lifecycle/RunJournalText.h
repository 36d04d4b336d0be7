// SPDX-License-Identifier: MIT
#pragma once

#include "lifecycle/Trash.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The bytes of a run journal (see lifecycle/RunJournal.h for its layout and
// why it is read the way it is): how a record is written and what a journal
// says is still open. Nothing here touches a file.
namespace RunJournalText {

// What every journal starts with.
constexpr std::string_view kHeader{"TVRJRNL2", 8};
// Record bytes before the path.
constexpr size_t kFixed = 44;
// What a journal of the earlier layout starts with: its records have no
// generation and are kFixedEarlier bytes long before the path. Such a
// journal is still read (the run that wrote it may have been killed just
// before an update); its items without a birth time stay where they are.
constexpr std::string_view kEarlierHeader{"TVRJRNL1", 8};
constexpr size_t kFixedEarlier = 36;
// The longest path a record carries.
constexpr size_t kMaxPath = 4096;

// A path a journal may name: absolute, bounded, a C string.
bool acceptablePath(std::string_view path);

// One record: 'M' for an item made (its identity), 'D' for one done.
std::string record(char tag, std::string_view path, const Trash::Identity& id);

// An item a journal lists as made and not done.
struct Item
{
    std::string path;
    Trash::Identity id;
};

// The items a journal lists as made and not done, in the order they were
// made. A journal cut inside its last record (the write the run was killed
// in) is read up to that record. None (untrusted, not to be applied at all)
// when the journal is longer than maxBytes, starts with neither header, or
// holds a whole record that does not check out: the records after it, which
// cannot be found, may say that items listed before it were finished, and a
// finished item must never be moved.
std::optional<std::vector<Item>> openItems(std::string_view data, size_t maxBytes);

} // namespace RunJournalText
