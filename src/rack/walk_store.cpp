/*
 * Maps an instance ID to a walk file under the state directory, then writes, appends to or removes
 * that file. walkFilePath admits only IDs of letters, digits, dot, underscore and dash, at most 64
 * characters and not starting with a dot. With no slash and no leading dot, such an ID cannot
 * leave the walks folder. saveWalkText reads the old text when appending, caps the total size,
 * creates the folder and then replaces the file whole.
 */
#include "rack/walk_store.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/file_read.h"
#include "common/file_write.h"
#include "common/path_text.h"
#include "common/text.h"
#include "platform/files.h"

namespace rack {

common::Result<std::string> walkFilePath(const std::string& stateDir, const std::string& id) {
  const bool plain = !id.empty() && id.size() <= 64 && id[0] != '.' &&
                     id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") ==
                         std::string::npos;
  if (!plain) return common::Error("instance ID " + common::Quote(id) + " cannot name a file");
  return stateDir + "/walks/" + id + ".snmpwalk";
}

common::Status saveWalkText(const std::string& path, const std::string& text, bool append) {
  std::string all;
  // Appending to a file that is not there yet starts it fresh instead of failing.
  if (append && platform::StatFile(path)) {
    auto old = common::ReadRegularFile(path, kWalkFileMaxBytes);
    if (!old) return old.error();
    all = std::move(*old);
  }
  // The old text gets a closing newline so the new import starts on its own line; a fresh file
  // gets none.
  if (!all.empty() && all.back() != '\n') all += '\n';
  // The limit is checked before the texts are joined; kWalkFileMaxBytes >> 20 reports it in MiB,
  // which is 64.
  if (all.size() + text.size() > kWalkFileMaxBytes) {
    return common::Error("the saved walks would exceed " + std::to_string(kWalkFileMaxBytes >> 20) + " MiB");
  }
  all += text;
  const std::string dir = path.substr(0, path.find_last_of('/'));
  // A folder that already exists (EEXIST) is not an error.
  if (platform::MakeDir(dir) != 0 && errno != EEXIST) {
    return common::Error("create " + dir + ": " + common::ToLower(std::generic_category().message(errno)), "syscall",
                         errno);
  }
  return common::ReplaceFileAtomic(path, all);
}

common::Status removeWalkFile(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports a missing file as a false result, not as an error, so removing
  // twice succeeds.
  std::filesystem::remove(common::PathFromUtf8(path), ec);
  if (ec) return common::Error("remove " + path + ": " + ec.message());
  return common::Ok();
}

}  // namespace rack
