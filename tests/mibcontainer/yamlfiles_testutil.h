// Temporary folders and small file helpers for the profile, scenario and walk tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"

namespace mibtest {

class TempDir {
 public:
  // Creates a fresh folder through the platform helper. An empty path counts as a test failure,
  // but construction still goes on.
  TempDir() {
    path_ = platform::MakeTempDir("corvane-mib-");
    EXPECT_FALSE(path_.empty());
  }
  // Gives the owner full permissions back before removal, so folders a test made unreadable can
  // still be deleted. Errors go into ec, so the destructor never throws.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string write(const std::string& name, const std::string& text) const {
    // Creates any parent folders named in name first, so "sub/x.yaml" works.
    std::filesystem::create_directories(std::filesystem::path(file(name)).parent_path());
    std::ofstream(file(name), std::ios::binary) << text;
    return file(name);
  }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string sourcePath(const std::string& rel) { return std::string(CORVANE_SOURCE_DIR) + "/" + rel; }

}  // namespace mibtest
