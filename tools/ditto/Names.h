// SPDX-License-Identifier: MIT
#pragma once

// How items are named inside an archive.

#include <string>
#include <string_view>

namespace ditto {

// Whether a name is well-formed UTF-8 (shortest forms, no surrogates, nothing
// beyond U+10FFFF), which is what the zip UTF-8 flag promises to readers.
bool isUtf8(std::string_view s);

// The name the source is stored under: its own last component, also when it
// was given as "." or with trailing slashes.
std::string topNameOf(const std::string& src);

} // namespace ditto
