// Reading files that users drop into the data folder: only regular files are
// read, and only up to a size limit. A FIFO would block the reader forever, a
// device might never end, and a stray archive would be read in full.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"

namespace common {

// open(2) with O_CLOEXEC; -1 and errno on failure. On Windows the
// descriptor is binary and not inherited, and the file is shared for
// reading, writing and deleting: holding it open never keeps another
// process, or a save of our own, from replacing it.
int OpenFile(const std::string& path, int flags, int mode = 0644);

// The whole content of a regular file of at most `maxBytes`. Errors:
// "open PATH: ...", "read PATH: ...", "PATH is not a regular file",
// "PATH is too large (N bytes; the limit is M)".
Result<std::string> ReadRegularFile(const std::string& path, uint64_t maxBytes);

}  // namespace common
