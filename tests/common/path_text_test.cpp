// Non-ASCII names between the program's UTF-8 text and the file system,
// checked against paths made from char8_t text, which every library reads
// as UTF-8.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_read.h"
#include "common/file_write.h"
#include "common/path_text.h"

namespace fs = std::filesystem;
using common::PathFromUtf8;
using common::Utf8FromPath;

// Round-trips non-ASCII folder and file names through PathFromUtf8 and Utf8FromPath, checking the
// results against paths built from u8 literals.
TEST(PathText, NonAsciiNamesReachTheFileSystemAsWritten) {
  std::error_code ec;
  // The steady-clock stamp gives each run its own root, and remove_all clears any leftover of that
  // name; its error code is ignored.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const fs::path root = fs::temp_directory_path() / ("corvane-path-text-" + std::to_string(stamp));
  fs::remove_all(root, ec);
  const std::string folder = Utf8FromPath(root) + "/Zoë José";
  ASSERT_TRUE(fs::create_directories(PathFromUtf8(folder), ec)) << ec.message();
  const std::string file = folder + "/Ünïcödé-MIB.mib";
  ASSERT_TRUE(common::ReplaceFileAtomic(file, "content").ok());

  // The check uses u8 paths, not PathFromUtf8, so a conversion that garbles names both ways still
  // fails here.
  EXPECT_TRUE(fs::is_regular_file(root / fs::path(u8"Zoë José") / fs::path(u8"Ünïcödé-MIB.mib")));
  auto read = common::ReadRegularFile(file, 100);
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_EQ(*read, "content");
  std::vector<std::string> names;
  // Expecting exactly one entry also shows ReplaceFileAtomic left no temporary file beside the
  // result.
  for (const auto& e : fs::directory_iterator(PathFromUtf8(folder))) names.push_back(Utf8FromPath(e.path().filename()));
  EXPECT_EQ(names, std::vector<std::string>{"Ünïcödé-MIB.mib"});
  EXPECT_EQ(Utf8FromPath(PathFromUtf8(file).parent_path().filename()), "Zoë José");
  fs::remove_all(root, ec);
}
