// SPDX-License-Identifier: MIT
#pragma once

// What the program and its tools (ditto, untar) agree on: how a run ends,
// told by its exit status, and how a name stands in one line of output, the
// lines being counted one per item. Plain C++, so that both sides share it.

#include <optional>
#include <string>
#include <string_view>

namespace tool {

// Exit statuses of ditto and untar.
// Everything was written.
inline constexpr int ExitOk = 0;
// Something could not be read or written; no result is left at all.
inline constexpr int ExitFailure = 1;
// The command line was not understood.
inline constexpr int ExitUsage = 2;
// The result was written, but items the tool will not write (named pipes,
// sockets, device nodes) were left out.
inline constexpr int ExitSkipped = 3;
// untar: an encrypted entry needs a password, and none was given or the one
// given is wrong; the caller may ask for it and expand again.
inline constexpr int ExitPassword = 4;

// Makes a name safe for a line-oriented reader: control characters (line
// breaks above all) and the backslash are escaped C-style, so every item
// stays on exactly one line and the escaping can be undone.
inline std::string escaped(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                static const char hex[] = "0123456789abcdef";
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 0xf];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

// The name an escaped() text stands for; nothing when the text is not one
// escaped() writes (a lone backslash, an unknown escape, a raw control
// character), so that a damaged line is never read as another name.
inline std::optional<std::string> unescaped(std::string_view s)
{
    const auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f)
            return std::nullopt;
        if (c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        if (++i == s.size())
            return std::nullopt;
        switch (s[i]) {
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'x': {
            if (s.size() - i < 3)
                return std::nullopt;
            const int high = hexValue(s[i + 1]);
            const int low = hexValue(s[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            const int value = high * 16 + low;
            // Only the bytes escaped() writes this way.
            if ((value >= 0x20 && value != 0x7f) || value == '\n' || value == '\r' || value == '\t')
                return std::nullopt;
            out += static_cast<char>(value);
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

} // namespace tool
