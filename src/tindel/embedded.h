// Files carried inside the executable: the seed MIB modules, profiles and
// scenarios, and the built page. Paths are "<folder>/<name>".
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tindel {

struct EmbeddedFile {
  const char* path;
  const unsigned char* begin;
  const unsigned char* end;
  std::string_view Data() const { return {reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin)}; }
};

std::span<const EmbeddedFile> EmbeddedFiles();

// An embedded folder: the flat list of files under one root, as a file system view.
class EmbeddedDir {
 public:
  virtual ~EmbeddedDir() = default;
  // Names of the files directly under `root`, in listing order.
  virtual common::Result<std::vector<std::string>> List(const std::string& root) const = 0;
  virtual common::Result<std::string> Read(const std::string& path) const = 0;
};

// The executable's own embedded files.
const EmbeddedDir& Seeds();

}  // namespace tindel
