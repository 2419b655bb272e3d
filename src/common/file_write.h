// Writing files so that a crash, a kill or a full disk at any moment leaves
// either the old content or the new one, never a mix or a truncated file.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "common/result.h"

namespace common {

// Writes the whole text to `path` (created with `mode`, or truncated) and
// flushes it to disk before closing. Errors: "open|write|sync|close PATH: ...".
Status WriteFileSynced(const std::string& path, std::string_view text, mode_t mode = 0644);

// Flushes a folder's entries (a rename in it) to disk; best effort.
void SyncFolder(const std::string& dir);

// Renames `from` over `to`, replacing it in one step; 0, or -1 and errno.
// On Windows another process that holds `to` open without delete sharing (a
// virus scanner, the search indexer, a sync client) makes the replace fail
// for a moment with access denied or a sharing violation: it is tried again
// for up to two seconds before the error stands.
int RenameOver(const std::string& from, const std::string& to);

// Replaces `path` with `text`: a temporary file beside it with a unique name,
// flushed, renamed over the target, the folder flushed. On failure the target
// is untouched and the temporary file removed.
Status ReplaceFileAtomic(const std::string& path, std::string_view text, mode_t mode = 0644);

}  // namespace common
