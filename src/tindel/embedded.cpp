/*
 * Serves the executable's embedded files as a read-only flat folder view. List scans every entry
 * for paths one level below the root and sorts the names it finds, and Read finds a file by exact
 * path. Seeds hands out one shared instance, built on its first call.
 */
#include "tindel/embedded.h"

#include <algorithm>

#include "common/text.h"

namespace tindel {

namespace {

class BuiltinDir final : public EmbeddedDir {
 public:
  common::Result<std::vector<std::string>> List(const std::string& root) const override {
    std::vector<std::string> names;
    const std::string prefix = root + "/";
    for (const EmbeddedFile& f : EmbeddedFiles()) {
      std::string_view p = f.path;
      if (p.substr(0, prefix.size()) != prefix) continue;
      p.remove_prefix(prefix.size());
      // Deeper paths such as root/sub/x are not listed. A root with no direct files reports that
      // it does not exist.
      if (p.find('/') == std::string_view::npos) names.emplace_back(p);
    }
    if (names.empty()) return common::Error("open " + root + ": file does not exist");
    std::sort(names.begin(), names.end());
    return names;
  }

  common::Result<std::string> Read(const std::string& path) const override {
    for (const EmbeddedFile& f : EmbeddedFiles())
      if (path == f.path) return std::string(f.Data());
    return common::Error("open " + path + ": file does not exist");
  }
};

}  // namespace

const EmbeddedDir& Seeds() {
  static const BuiltinDir kDir;
  return kDir;
}

}  // namespace tindel
