// SPDX-License-Identifier: MIT
#pragma once

#include "Ditto.h"

#include <string>

namespace ditto {

// Stores the file or folder tree `src` in a new archive at `archivePath`,
// which must not exist, in the format the options name. The archive is
// written under a private temporary name beside it and moved into place
// only once complete. Returns the exit status.
int createArchive(const Options& options, const std::string& src, const std::string& archivePath);

} // namespace ditto
