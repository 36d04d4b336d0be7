// SPDX-License-Identifier: MIT
#include "ZipSink.h"

#include "Ditto.h"
#include "FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <zlib.h>

namespace ditto {

namespace {

// zlib's default, as zip and earlier versions of ditto use.
constexpr int Level = 6;
constexpr uint64_t InFlightPerWorker = 4 << 20;
// Entries waiting behind a slow one: each holds its name and little else.
constexpr size_t MaxPending = 4096;
constexpr size_t Window = 32 * 1024;

} // namespace

ZipSink::ZipSink(const Options& options, std::string topName, std::string archivePath, int out)
    : m_options(options), m_topName(std::move(topName)), m_archivePath(std::move(archivePath)),
      m_aes(options.passphrase != nullptr
                ? std::make_unique<ZipAes>(options.passphrase, DeflatePool::availableCores())
                : nullptr),
      m_zip(out, m_archivePath, m_aes.get()),
      m_maxInFlight(InFlightPerWorker * DeflatePool::availableCores()),
      m_pool(DeflatePool::availableCores(), Level)
{
    m_haveOutput = ::fstat(out, &m_outputStat) == 0;
}

ZipSink::~ZipSink() = default;

std::string ZipSink::storedPath(const Node& node) const
{
    return node.rel.empty() ? m_topName : m_topName + '/' + node.rel;
}

ZipEntry ZipSink::entryFor(std::string name, const struct stat& st) const
{
    ZipEntry entry;
    entry.name = std::move(name);
    entry.mode = st.st_mode;
    entry.mtime = st.st_mtim.tv_sec;
    entry.uid = st.st_uid;
    entry.gid = st.st_gid;
    return entry;
}

ZipSink::Pending& ZipSink::enqueue(std::string name, const struct stat& st)
{
    makeRoom(0);
    Pending& pending = m_queue.emplace_back();
    pending.entry = entryFor(std::move(name), st);
    return pending;
}

void ZipSink::beginDirectory(const Node& node)
{
    std::string path = storedPath(node) + '/';
    if (m_abandoned) {
        report(m_options.verbose, path);
        return;
    }
    enqueue(std::move(path), node.st).complete = true;
    writeReady();
}

void ZipSink::symlink(const Node& node, const std::string& target)
{
    std::string path = storedPath(node);
    if (m_abandoned) {
        report(m_options.verbose, path);
        return;
    }
    Pending& pending = enqueue(std::move(path), node.st);
    pending.data = target;
    pending.complete = true;
    writeReady();
}

void ZipSink::file(const Node& node, int fd)
{
    if (m_abandoned) {
        drain(fd, node.st.st_size, m_drainBuffer);
        report(m_options.verbose, storedPath(node));
        return;
    }
    Pending& pending = enqueue(storedPath(node), node.st);
    pending.size = static_cast<uint64_t>(node.st.st_size);
    try {
        readPieces(pending, fd, node.st.st_size);
    } catch (...) {
        // The item gives a complaint in place of its line and no entry; it
        // is the last one queued.
        for (size_t i = pending.next; i < pending.pieces.size(); ++i)
            m_inFlight -= pending.pieces[i]->input.size();
        m_queue.pop_back();
        throw;
    }
    pending.complete = true;
    writeReady();
}

// Exactly the size examined: a file that grows is stored as it was when
// examined; one that shrinks cannot be stored consistently and fails the run.
void ZipSink::readPieces(Pending& pending, int fd, off_t size)
{
    std::vector<unsigned char> window;
    off_t left = size;
    while (left > 0) {
        const size_t want = static_cast<size_t>(std::min<off_t>(left, PieceSize));
        makeRoom(want);
        auto job = std::make_shared<DeflateJob>();
        job->input.resize(want);
        size_t have = 0;
        while (have < want) {
            const ssize_t n = readSome(fd, job->input.data() + have, want - have);
            if (n < 0)
                unreadable(errno);
            if (n == 0)
                unreadable("file shrank while being read");
            have += static_cast<size_t>(n);
        }
        left -= static_cast<off_t>(want);
        job->last = left == 0;
        job->dictionary = std::move(window);
        if (!job->last)
            window.assign(job->input.end() - static_cast<std::ptrdiff_t>(std::min(want, Window)),
                          job->input.end());
        m_inFlight += want;
        pending.pieces.push_back(job);
        m_pool.submit(std::move(job));
    }
}

void ZipSink::checkPiece(const DeflateJob& job) const
{
    if (job.failed)
        fail(m_archivePath, ENOMEM);
}

// Writes what can be written of an entry without waiting; true once the
// entry is complete in the archive.
bool ZipSink::advance(Pending& pending)
{
    if (pending.pieces.empty()) {
        if (!pending.complete)
            return false;
        const auto* data = reinterpret_cast<const Bytef*>(pending.data.data());
        const auto crc = static_cast<uint32_t>(crc32_z(0, data, pending.data.size()));
        m_zip.add(pending.entry, ZipContainer::Stored, crc, pending.data.size(), data,
                  pending.data.size());
        return true;
    }
    if (pending.complete && pending.pieces.size() == 1) {
        DeflateJob& job = *pending.pieces.front();
        if (!m_pool.isDone(job))
            return false;
        checkPiece(job);
        if (job.output.size() < job.input.size())
            m_zip.add(pending.entry, ZipContainer::Deflated, job.crc, job.input.size(),
                      job.output.data(), job.output.size());
        else
            m_zip.add(pending.entry, ZipContainer::Stored, job.crc, job.input.size(),
                      job.input.data(), job.input.size());
        m_inFlight -= job.input.size();
        pending.pieces.front().reset();
        pending.next = 1;
        return true;
    }
    while (pending.next < pending.pieces.size()) {
        DeflateJob& job = *pending.pieces[pending.next];
        if (!m_pool.isDone(job))
            return false;
        checkPiece(job);
        if (!pending.started) {
            m_zip.begin(pending.entry, pending.size);
            pending.started = true;
        }
        m_zip.append(job.output.data(), job.output.size());
        pending.crc = pending.next == 0
                          ? job.crc
                          : static_cast<uint32_t>(crc32_combine(
                                pending.crc, job.crc, static_cast<z_off_t>(job.input.size())));
        m_inFlight -= job.input.size();
        pending.pieces[pending.next].reset();
        ++pending.next;
    }
    if (!pending.complete)
        return false;
    m_zip.end(pending.crc);
    return true;
}

void ZipSink::writeReady()
{
    while (!m_queue.empty()) {
        Pending& head = m_queue.front();
        if (!advance(head))
            return;
        report(m_options.verbose, head.entry.name);
        m_queue.pop_front();
    }
}

// Waits for the oldest pieces until `bytes` more fit in the bound.
void ZipSink::makeRoom(size_t bytes)
{
    writeReady();
    while (!m_queue.empty() &&
           (m_inFlight + bytes > m_maxInFlight || m_queue.size() >= MaxPending)) {
        Pending& head = m_queue.front();
        // The head is the file being read, with all its read pieces written.
        if (head.next >= head.pieces.size())
            return;
        m_pool.waitFor(*head.pieces[head.next]);
        writeReady();
    }
}

void ZipSink::close()
{
    while (!m_queue.empty()) {
        writeReady();
        if (m_queue.empty())
            break;
        Pending& head = m_queue.front();
        if (head.next >= head.pieces.size())
            fail(m_archivePath, "an entry was left unfinished");
        m_pool.waitFor(*head.pieces[head.next]);
    }
    m_zip.finish();
}

bool ZipSink::isOwnOutput(const struct stat& st) const
{
    return m_haveOutput && sameFile(st, m_outputStat);
}

// Items are named as the archive names them, folders with their slash.
std::string ZipSink::nameOf(const Node& node) const
{
    return S_ISDIR(node.st.st_mode) ? storedPath(node) + '/' : storedPath(node);
}

// Nothing more is written; what is already there is discarded with the
// temporary file. The items read so far still give their lines, in order.
void ZipSink::abandon()
{
    m_abandoned = true;
    m_pool.dropWaiting();
    std::deque<Pending> pending = std::exchange(m_queue, {});
    m_inFlight = 0;
    m_drainBuffer.resize(BlockSize);
    for (const Pending& item : pending)
        report(m_options.verbose, item.entry.name);
}

} // namespace ditto
