// SPDX-License-Identifier: MIT
#pragma once

// Writes the walked tree into a zip archive, deflating on every core.
//
// The walk runs on the main thread and reads each file in pieces; worker
// threads deflate the pieces (DeflatePool); the main thread writes the
// entries in the order of the walk as their pieces come back, and prints
// each item's -V line once its entry is written. What is read but not yet
// written is bounded by bytes, a few MiB per worker, and by entries, so
// memory stays small whatever the tree.
//
// A file that fits one piece is stored instead of deflated when deflating
// does not make it smaller, as zip does; an empty file is stored.
//
// With a password (Options::passphrase) each file's pieces are encrypted
// as they are written, in order, after being deflated on every core.

#include "ParallelDeflate.h"
#include "Walker.h"
#include "ZipContainer.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace ditto {

class ZipSink : public Sink
{
public:
    // The archive goes to `out`, the temporary file.
    ZipSink(const Options& options, std::string topName, std::string archivePath, int out);
    ~ZipSink() override;

    // Writes what is left and the central directory.
    void close();

    void beginDirectory(const Node& node) override;
    void endDirectory(const Node&) override {}
    void file(const Node& node, int fd) override;
    void symlink(const Node& node, const std::string& target) override;
    bool isOwnOutput(const struct stat& st) const override;
    std::string nameOf(const Node& node) const override;
    void abandon() override;

    // The size of the pieces large files are split into.
    static constexpr size_t PieceSize = 1 << 20;

private:
    // An entry on its way into the archive, in the order of the walk.
    struct Pending
    {
        ZipEntry entry;
        std::string data;      // stored as it is: a link's target
        uint64_t size = 0;     // of a file
        bool complete = false; // every piece read and submitted
        std::vector<std::shared_ptr<DeflateJob>> pieces;
        size_t next = 0; // the first piece not yet written
        bool started = false;
        uint32_t crc = 0; // of the pieces written so far
    };

    std::string storedPath(const Node& node) const;
    ZipEntry entryFor(std::string name, const struct stat& st) const;
    Pending& enqueue(std::string name, const struct stat& st);
    void readPieces(Pending& pending, int fd, off_t size);
    bool advance(Pending& pending);
    void writeReady();
    void makeRoom(size_t bytes);
    void checkPiece(const DeflateJob& job) const;

    const Options& m_options;
    std::string m_topName;
    std::string m_archivePath;
    struct stat m_outputStat
    {
    };
    bool m_haveOutput = false;
    bool m_abandoned = false;
    std::unique_ptr<ZipAes> m_aes; // with a password
    ZipContainer m_zip;
    std::deque<Pending> m_queue;
    uint64_t m_inFlight = 0; // bytes read and not yet written
    uint64_t m_maxInFlight;
    std::vector<char> m_drainBuffer;
    // Last, so that its threads end before anything they might touch goes.
    DeflatePool m_pool;
};

} // namespace ditto
