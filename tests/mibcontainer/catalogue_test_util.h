// Folders and options for the catalogue tests: a private temporary folder
// per test, the shipped seed folders, the fixture modules and the scan
// worker of this build.
#pragma once


#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/path_text.h"
#include "platform/files.h"
#include "mibcontainer/container.h"
#include "mibcontainer/scan.h"

namespace catalogue_test {

namespace fs = std::filesystem;

// SourcePath joins the build-defined CORVANE_SOURCE_DIR to a relative path with a forward slash.
// FixturePath, BaseMIBs and VendorMIBs all build on it, so the tests read the checked-in folders
// in place.
inline std::string SourcePath(const std::string& rel) { return std::string(CORVANE_SOURCE_DIR) + "/" + rel; }
inline std::string FixturePath(const std::string& name) { return SourcePath("tests/mibcontainer/fixtures/" + name); }
inline std::string BaseMIBs() { return SourcePath("seeds/mibs_base"); }
inline std::string VendorMIBs() { return SourcePath("seeds/mibs_vendors"); }
// The scan worker is looked up in the build output folder, with platform::kExecutableSuffix
// appended, so one name works on every platform.
inline std::string WorkerPath() {
  return std::string(CORVANE_BINARY_DIR) + "/corvane-mibscan" + platform::kExecutableSuffix;
}

// Default scan options except for the worker path. A test that wants a scan cache sets CacheFile
// on its own copy.
inline mibcontainer::ScanOptions Options() {
  mibcontainer::ScanOptions o;
  o.WorkerPath = WorkerPath();
  return o;
}

// A folder removed with everything in it when the test ends.
class TempDir {
 public:
  // The folder exists from construction on. The destructor skips an empty path and uses the
  // error_code overload of remove_all, so a failed removal is ignored rather than thrown while a
  // test unwinds.
  TempDir() {
    path_ = platform::MakeTempDir("corvane-mibtest-");
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(common::PathFromUtf8(path_), ec);
  }
  // Copying is deleted so that two objects never remove the same folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // create_directories makes every missing level, so a nested name such as "Zoë/mibs" works. An
  // existing folder is accepted, so calling Sub twice for one name is harmless. The path is
  // returned as UTF-8 text.
  std::string Sub(const std::string& name) const {
    fs::create_directories(common::PathFromUtf8(path_ + "/" + name));
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

// Binary mode with truncation writes the content byte for byte, with no line-end translation,
// replacing any old file. The folder must already exist.
inline void WriteFile(const std::string& dir, const std::string& name, const std::string& content) {
  std::ofstream out(common::PathFromUtf8(dir + "/" + name), std::ios::binary | std::ios::trunc);
  out << content;
}

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, since
// the stream reads nothing.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(common::PathFromUtf8(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The target name is `as` when given, else the fixture's own name. An existing target is
// overwritten, so a test can copy over an earlier file.
inline void CopyFixture(const std::string& fixture, const std::string& dir, const std::string& as = "") {
  fs::copy_file(common::PathFromUtf8(FixturePath(fixture)), common::PathFromUtf8(dir + "/" + (as.empty() ? fixture : as)),
                fs::copy_options::overwrite_existing);
}

inline void CopyVendor(const std::string& file, const std::string& dir, const std::string& as = "") {
  fs::copy_file(common::PathFromUtf8(VendorMIBs() + "/" + file), common::PathFromUtf8(dir + "/" + (as.empty() ? file : as)),
                fs::copy_options::overwrite_existing);
}

// Linear search for the first entry with this exact file name; nullptr when there is none. The
// overload below does the same over a Snapshot.
inline const mibcontainer::FileStatus* FindStatus(const mibcontainer::ScanResult& r, const std::string& file) {
  for (const auto& f : r.Files) {
    if (f.FileName == file) return &f;
  }
  return nullptr;
}

inline const mibcontainer::FileStatus* FindStatus(const mibcontainer::Snapshot& s, const std::string& file) {
  for (const auto& f : s.Files) {
    if (f.FileName == file) return &f;
  }
  return nullptr;
}

// The catalogue over the shipped folders, refreshed once per test program
// (parsing the APC module alone takes seconds).
inline const mibcontainer::Container& ShippedCatalogue() {
  // The lambda runs once, on first use. The container is allocated with new and never deleted, so
  // the returned reference stays valid for the whole program. A failed refresh is only recorded as
  // a test failure; the container is still returned with whatever snapshot it holds.
  static const mibcontainer::Container* catalogue = [] {
    auto* c = new mibcontainer::Container(
        mibcontainer::ContainerPaths{BaseMIBs(), VendorMIBs(), SourcePath("seeds/profiles"), SourcePath("seeds/scenarios")},
        Options());
    auto r = c->RefreshContainer();
    if (!r.ok()) ADD_FAILURE() << "refresh of the shipped catalogue: " << r.error().Message();
    return c;
  }();
  return *catalogue;
}

}  // namespace catalogue_test
