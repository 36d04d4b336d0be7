// SPDX-License-Identifier: MIT
#pragma once

#include "Ditto.h"

#include <string>

namespace ditto {

// Copies the file or folder tree `src` to `dst`, which must not exist:
// permissions (without set-ID bits), times to the nanosecond and links are
// kept. The copy is built under a private temporary name beside `dst` and
// moved into place only once complete. Returns the exit status.
int copyTree(const Options& options, const std::string& src, const std::string& dst);

} // namespace ditto
