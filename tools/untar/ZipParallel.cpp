// SPDX-License-Identifier: MIT
#include "ZipParallel.h"

#include "tools/common/PathParts.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <sys/stat.h>

namespace zip {

namespace {

constexpr unsigned MaxWorkers = 8;

// Each reader holds the whole central directory, a few hundred bytes an
// entry: the workers' readers together stay within this.
constexpr size_t ReadersMemory = 64 << 20;
constexpr size_t MemoryPerEntry = 320;

// Names at least this long go in order: the disk writer may change the
// current folder to write a name longer than PATH_MAX, which would move every
// other worker too.
constexpr size_t MaxParallelName = 1024;

// Smaller files go in order: making a file, which the disk writer does one
// at a time (it changes the umask for a moment), is then most of its cost,
// and a worker would add to it rather than take from it.
constexpr la_int64_t MinParallelSize = 64 << 10;

struct ReaderFree
{
    void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

// A reader of the archive with a source of its own; null when it cannot be
// opened.
struct OwnReader
{
    Source source;
    Reader reader{archive_read_new()};

    bool open(const Source& like, const char* passphrase)
    {
        return reader && like.isOpen() && source.openLike(like).empty() &&
               openReader(reader.get(), source, passphrase) == ARCHIVE_OK;
    }
};

// The name as the disk writer resolves it ("./" parts and repeated slashes
// dropped), or false when the writer refuses it (absolute, "..") or it names
// the folder itself.
bool keyOf(std::string_view path, std::string& key)
{
    key.clear();
    if (path.empty() || path.front() == '/')
        return false;
    const std::vector<std::string_view> parts = tool::pathParts(path);
    for (const std::string_view part : parts) {
        if (part == "..")
            return false;
        if (!key.empty())
            key += '/';
        key += part;
    }
    return !key.empty();
}

struct Item
{
    std::string key;
    size_t index;
    mode_t type;
    la_int64_t size;
    bool clean; // its header was read without a warning
};

} // namespace

void Tally::add(const Tally& other)
{
    failed = failed || other.failed;
    skipped = skipped || other.skipped;
    if (other.fatal && !fatal) {
        fatal = true;
        password = other.password;
        stopPath = other.stopPath;
        stopWhy = other.stopWhy;
    }
}

unsigned workers(size_t entries)
{
    unsigned count = std::thread::hardware_concurrency();
    if (const char* forced = std::getenv("TAVREL_UNTAR_WORKERS"); forced != nullptr) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(forced, &end, 10);
        if (end != forced && *end == '\0')
            count = static_cast<unsigned>(std::min<unsigned long>(n, MaxWorkers));
    }
    const size_t fit = ReadersMemory / (std::max<size_t>(entries, 1) * MemoryPerEntry);
    return static_cast<unsigned>(std::clamp<size_t>(std::min<size_t>(count, fit), 1, MaxWorkers));
}

Plan survey(const Source& source, const char* passphrase)
{
    OwnReader own;
    if (!own.open(source, passphrase))
        return {};
    // Every entry that the disk writer would write, by name.
    std::vector<Item> items;
    size_t count = 0;
    std::string key;
    for (;; ++count) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(own.reader.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN || entry == nullptr || archive_entry_hardlink(entry) != nullptr)
            return {};
        const mode_t type = archive_entry_filetype(entry);
        const char* name = archive_entry_pathname(entry);
        if ((type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK) && name != nullptr &&
            keyOf(name, key))
            items.push_back({key, count, type, archive_entry_size(entry), r == ARCHIVE_OK});
    }

    Plan plan;
    plan.roles.assign(count, Role::InOrder);
    // The last entry of each name, and every folder the names pass through.
    std::unordered_map<std::string_view, const Item*> last;
    last.reserve(items.size());
    for (const Item& item : items)
        last[item.key] = &item;
    std::unordered_set<std::string_view> parents;
    for (const auto& [name, item] : last)
        for (size_t slash = name.find('/'); slash != std::string_view::npos;
             slash = name.find('/', slash + 1))
            parents.insert(name.substr(0, slash));

    for (const Item& item : items) {
        if (last[item.key] != &item) {
            plan.roles[item.index] = Role::Superseded;
            continue;
        }
        // A parent named by an entry that is not a folder: the entry goes in
        // order, where the writer refuses what passes through a link.
        const std::string_view name = item.key;
        bool alone = item.clean;
        for (size_t slash = name.find('/'); alone && slash != std::string_view::npos;
             slash = name.find('/', slash + 1)) {
            const auto parent = last.find(name.substr(0, slash));
            alone = parent == last.end() || parent->second->type == AE_IFDIR;
        }
        if (!alone)
            continue;
        if (item.type == AE_IFDIR)
            plan.roles[item.index] = Role::Folder;
        else if (item.type == AE_IFREG && !parents.contains(name) &&
                 name.size() < MaxParallelName && item.size >= MinParallelSize)
            plan.roles[item.index] = Role::File;
    }
    for (size_t i = 0; i < count; ++i) {
        if (plan.roles[i] == Role::File)
            plan.files.push_back(i);
        else if (plan.roles[i] == Role::Folder)
            plan.folders.push_back(i);
    }
    return plan;
}

namespace {

// Reads `in` up to the entry at `target`, `at` being the place of the next
// header; false when the reading stopped (told through `expander`).
bool readUpTo(archive* in, size_t& at, size_t target, archive_entry*& entry, int& status,
              const Expander& expander, Tally& tally)
{
    while (at <= target) {
        status = archive_read_next_header(in, &entry);
        ++at;
        if (status == ARCHIVE_EOF || status < ARCHIVE_WARN || entry == nullptr) {
            expander.damaged(in, tally);
            return false;
        }
    }
    return true;
}

struct Worker
{
    OwnReader own;
    archive* out = nullptr;
    Tally tally;
    std::thread thread;
};

} // namespace

Tally expandInParallel(const Source& source, const Plan& plan, archive* out, unsigned count,
                       const Expander& expander)
{
    Tally tally;
    // Folders first, one by one; their modes and times are set when `out`
    // closes, after everything else.
    {
        OwnReader own;
        if (!own.open(source, expander.passphrase)) {
            expander.damaged(own.reader.get(), tally);
            return tally;
        }
        size_t at = 0;
        for (const size_t index : plan.folders) {
            archive_entry* entry = nullptr;
            int status = ARCHIVE_OK;
            if (!readUpTo(own.reader.get(), at, index, entry, status, expander, tally))
                return tally;
            expander.entry(own.reader.get(), out, entry, status, tally);
            if (tally.fatal)
                return tally;
        }
    }

    // Everything is set up here, before any thread starts: the disk writer
    // reads the umask by changing it.
    std::vector<std::unique_ptr<Worker>> workers;
    const size_t wanted = std::clamp<size_t>(count, 1, std::max<size_t>(plan.files.size(), 1));
    for (size_t i = 0; i < wanted; ++i) {
        auto worker = std::make_unique<Worker>();
        if (!worker->own.open(source, expander.passphrase) ||
            (worker->out = expander.writer()) == nullptr) {
            if (!workers.empty())
                break;
            expander.damaged(worker->own.reader.get(), tally);
            return tally;
        }
        workers.push_back(std::move(worker));
    }

    // Each worker takes the next file not yet taken, so a big one keeps one
    // worker busy while the others go on; its reader only moves forward.
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    for (auto& w : workers) {
        Worker* worker = w.get();
        worker->thread = std::thread([&plan, &next, &stop, &expander, worker] {
            archive* in = worker->own.reader.get();
            size_t at = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                const size_t k = next.fetch_add(1);
                if (k >= plan.files.size())
                    break;
                archive_entry* entry = nullptr;
                int status = ARCHIVE_OK;
                if (readUpTo(in, at, plan.files[k], entry, status, expander, worker->tally))
                    expander.entry(in, worker->out, entry, status, worker->tally);
                if (worker->tally.fatal)
                    stop = true;
            }
        });
    }
    for (auto& worker : workers) {
        worker->thread.join();
        tally.add(worker->tally);
    }
    return tally;
}

} // namespace zip
