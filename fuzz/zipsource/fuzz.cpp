// SPDX-License-Identifier: MIT
// The zip source over any bytes, as untar opens them: from a file. What it
// hands on differs from the file only by the edits it is there to make, the
// same through a second source opened like the first, and libarchive's zip
// reader goes through it to the end of every entry's data (with a password,
// so that encrypted entries are read too).
#include "tools/untar/ZipSource.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string folder;
std::string file;

void removeFolder()
{
    ::unlink(file.c_str());
    ::rmdir(folder.c_str());
}

bool writeFile(const std::uint8_t* data, size_t size)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == size;
}

struct ReadFree
{
    void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReadFree>;

// Every byte as the source hands it on, read as one stream.
std::vector<unsigned char> handedOn(zip::Source& source)
{
    std::vector<unsigned char> bytes;
    Reader a(archive_read_new());
    archive_read_support_format_raw(a.get());
    archive_entry* entry = nullptr;
    if (source.attach(a.get()) != ARCHIVE_OK ||
        archive_read_next_header(a.get(), &entry) != ARCHIVE_OK)
        return bytes;
    for (;;) {
        const void* buffer = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        if (archive_read_data_block(a.get(), &buffer, &size, &offset) != ARCHIVE_OK)
            break;
        if (static_cast<size_t>(offset) != bytes.size())
            std::abort();
        const auto* p = static_cast<const unsigned char*>(buffer);
        bytes.insert(bytes.end(), p, p + size);
    }
    return bytes;
}

// What the source may make of a byte: the UTF-8 mark cleared (the high byte
// of the flags), a Unicode Path field's ID made unknown, a named pipe's type
// turned into a socket's; a byte both a local and a central header claim may
// get more than one of them.
bool mayBecome(unsigned char from, unsigned char to)
{
    bool seen[256] = {};
    unsigned char queue[256];
    size_t head = 0;
    size_t tail = 0;
    seen[from] = true;
    queue[tail++] = from;
    while (head < tail) {
        const unsigned char b = queue[head++];
        if (b == to)
            return true;
        for (const unsigned char next :
             {static_cast<unsigned char>(b & ~0x08), static_cast<unsigned char>(0xFF),
              static_cast<unsigned char>((b & 0x0F) | 0xC0)})
            if (!seen[next]) {
                seen[next] = true;
                queue[tail++] = next;
            }
    }
    return false;
}

// The zip reader through the source, every entry's data read and thrown
// away, at most `budget` bytes in all.
void readEntries(zip::Source& source, size_t budget)
{
    Reader a(archive_read_new());
    archive_read_support_format_zip_seekable(a.get());
    archive_read_add_passphrase(a.get(), "password");
    if (source.attach(a.get()) != ARCHIVE_OK)
        return;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF || r == ARCHIVE_FATAL || entry == nullptr)
            return;
        (void)archive_entry_pathname(entry);
        for (;;) {
            const void* buffer = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int d = archive_read_data_block(a.get(), &buffer, &size, &offset);
            if (d == ARCHIVE_FATAL)
                return;
            if (d != ARCHIVE_OK && d != ARCHIVE_WARN)
                break;
            if (size > budget)
                return;
            budget -= size;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/tavrel-fuzz-zipsource-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    folder = pattern;
    file = folder + "/archive.zip";
    std::atexit(removeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (!writeFile(data, size))
        std::abort();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        std::abort();
    const auto length = static_cast<int64_t>(size);
    const zip::End end = zip::findEnd(fd, length);
    if (end.at >= 0 && (end.at + 22 > length || end.dirEnd > end.at ||
                        end.dirSize > static_cast<uint64_t>(end.dirEnd)))
        std::abort();
    if (end.at >= 0 && !zip::isZip(fd, length))
        std::abort();
    ::close(fd);

    zip::Source source;
    if (!source.open(file.c_str()).empty())
        return 0;
    zip::Source like;
    if (!like.openLike(source).empty())
        std::abort();
    const std::vector<unsigned char> bytes = handedOn(source);
    if (size > 0) {
        if (bytes.size() != size)
            std::abort();
        for (size_t i = 0; i < size; ++i)
            if (bytes[i] != data[i] && !mayBecome(data[i], bytes[i]))
                std::abort();
        if (handedOn(like) != bytes)
            std::abort();
    }
    zip::Source third;
    if (!third.openLike(source).empty())
        std::abort();
    readEntries(third, size_t(16) << 20);
    return 0;
}
