// SPDX-License-Identifier: MIT
#include "Names.h"

#include "Ditto.h"
#include "FileSystem.h"

#include <cerrno>
#include <cstdlib>

namespace ditto {

bool isUtf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char lead = static_cast<unsigned char>(s[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t more;
        char32_t cp;
        char32_t least;
        if ((lead & 0xe0) == 0xc0) {
            more = 1;
            cp = lead & 0x1f;
            least = 0x80;
        } else if ((lead & 0xf0) == 0xe0) {
            more = 2;
            cp = lead & 0x0f;
            least = 0x800;
        } else if ((lead & 0xf8) == 0xf0) {
            more = 3;
            cp = lead & 0x07;
            least = 0x10000;
        } else {
            return false;
        }
        if (s.size() - i <= more)
            return false;
        for (size_t k = 1; k <= more; ++k) {
            const unsigned char next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (next & 0x3f);
        }
        if (cp < least || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += more + 1;
    }
    return true;
}

std::string topNameOf(const std::string& src)
{
    std::string name = baseOf(stripTrailingSlashes(src));
    if (name.empty() || name == "." || name == ".." || name == "/") {
        char* resolved = ::realpath(src.c_str(), nullptr);
        if (resolved == nullptr)
            fail(src, errno);
        name = baseOf(resolved);
        std::free(resolved);
        if (name.empty())
            fail(src, "cannot store the root folder under a name");
    }
    return name;
}

} // namespace ditto
