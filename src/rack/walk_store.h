// The walk text imported into each instance, kept in the state folder so a
// restart serves it again: state/walks/<instance ID>.snmpwalk holds every
// import of the instance, in the order they were made.
#pragma once

#include <string>

#include "common/result.h"

namespace rack {

// Walk files are at most this large (a walk of a big device is a few MiB).
inline constexpr uint64_t kWalkFileMaxBytes = 64ull << 20;

// The instance's walk file under `stateDir`. An ID that could name another
// path (a hand-edited rack.json) gets none: "instance ID %q cannot name a file".
common::Result<std::string> walkFilePath(const std::string& stateDir, const std::string& id);

// Adds one import's text after what the file holds (`append`), or starts
// the file with it, replacing the file atomically (a crash leaves the old
// text or the new one).
common::Status saveWalkText(const std::string& path, const std::string& text, bool append);

// Removes the file if it is there.
common::Status removeWalkFile(const std::string& path);

}  // namespace rack
