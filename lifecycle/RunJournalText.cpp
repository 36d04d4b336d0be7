// SPDX-License-Identifier: MIT
#include "lifecycle/RunJournalText.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace {

// Builds the bytes of journal records and works out from a journal's bytes which items are still
// open. Writer and reader share the byte-order helpers and the checksum, so a field moved in one
// must move in the other. The reader steps from record to record by the stored path length, and
// applies a record only after its checksum and fields have passed. No state is kept between calls.
std::uint32_t fnv1a(const char* data, size_t n)
{
    std::uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) {
        // The cast keeps bytes from 0x80 up from being sign-extended into the hash where char is
        // signed.
        h ^= static_cast<unsigned char>(data[i]);
        h *= 16777619u;
    }
    return h;
}

void putLE(std::string& out, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint64_t getLE(const char* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

} // namespace

bool RunJournalText::acceptablePath(std::string_view path)
{
    return !path.empty() && path.size() <= kMaxPath && path.front() == '/' &&
           path.find('\0') == std::string_view::npos;
}

std::string RunJournalText::record(char tag, std::string_view path, const Trash::Identity& id)
{
    std::string r;
    r.reserve(kFixed + path.size() + 4);
    putLE(r, path.size(), 4);
    r.push_back(tag);
    r.push_back(tag == 'M' ? id.kind : '\0');
    putLE(r, 0, 2);
    putLE(r, id.dev, 8);
    putLE(r, id.ino, 8);
    putLE(r, static_cast<std::uint64_t>(id.birthSec), 8);
    putLE(r, id.birthNsec, 4);
    putLE(r, id.generation, 8);
    r += path;
    // The sum covers the 44 fixed bytes and the path: for "/tmp/a" it is taken over 50 bytes and
    // the record ends at 54.
    putLE(r, fnv1a(r.data(), r.size()), 4);
    return r;
}

std::optional<std::vector<RunJournalText::Item>> RunJournalText::openItems(std::string_view data,
                                                                           size_t maxBytes)
{
    if (data.size() > maxBytes)
        return std::nullopt;
    const std::string_view header = data.substr(0, kHeader.size());
    const bool earlier = header == kEarlierHeader;
    if (header != kHeader && !earlier)
        return std::nullopt;
    const size_t fixed = earlier ? kFixedEarlier : kFixed;
    struct Entry
    {
        Item item;
        bool open = true;
    };
    std::vector<Entry> entries;
    // Maps a path to the index of its open entry; an index stays valid when the vector
    // reallocates.
    std::map<std::string, size_t, std::less<>> latest;
    size_t at = kHeader.size();
    while (at < data.size()) {
        const size_t left = data.size() - at;
        const char* p = data.data() + at;
        const size_t len = left >= 4 ? getLE(p, 4) : 0;
        // A length out of range does not count as cut short; it falls through to be refused below,
        // before the checksum could read past the data.
        if (left < 4 || (len >= 1 && len <= kMaxPath && left < fixed + len + 4))
            break; // cut short
        if (len == 0 || len > kMaxPath || fnv1a(p, fixed + len) != getLE(p + fixed + len, 4))
            return std::nullopt;
        const char tag = p[4];
        const char kind = p[5];
        const std::string_view path(p + fixed, len);
        if (!acceptablePath(path) || getLE(p + 6, 2) != 0 ||
            !(tag == 'D' || (tag == 'M' && (kind == 'd' || kind == 'f'))))
            return std::nullopt;
        at += fixed + len + 4;
        const auto found = latest.find(path);
        // A second 'M' for a path also closes the earlier entry, so only the newest identity stays
        // open.
        if (found != latest.end()) {
            entries[found->second].open = false;
            latest.erase(found);
        }
        if (tag == 'D')
            continue;
        Entry e;
        e.item.path = std::string(path);
        e.item.id.kind = kind;
        e.item.id.dev = getLE(p + 8, 8);
        e.item.id.ino = getLE(p + 16, 8);
        e.item.id.birthSec = static_cast<std::int64_t>(getLE(p + 24, 8));
        e.item.id.birthNsec = static_cast<std::uint32_t>(getLE(p + 32, 4));
        e.item.id.generation = earlier ? 0 : getLE(p + 36, 8);
        latest.emplace(e.item.path, entries.size());
        entries.push_back(std::move(e));
    }
    std::vector<Item> open;
    for (Entry& e : entries) {
        if (e.open)
            open.push_back(std::move(e.item));
    }
    return open;
}
