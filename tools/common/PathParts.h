// SPDX-License-Identifier: MIT
#pragma once

// How an archive's entry name is cut into names, the way the disk writer
// resolves it: at every slash, without the empty and "." parts that
// repeated slashes and "./" leave. The bytes of each part are kept as they
// are.

#include <string_view>
#include <vector>

namespace tool {

inline std::vector<std::string_view> pathParts(std::string_view path)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

} // namespace tool
