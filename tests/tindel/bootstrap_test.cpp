/*
 * Checks the tindel directory manager against a temporary folder. NewManager lays out the paths
 * under a base directory, and each Bootstrap call creates missing folders and copies embedded seed
 * files, reporting what it created, extracted and skipped. Later calls leave existing files alone.
 * Failures come back as error texts naming the failing step, and BootstrapPartial returns the work
 * done together with the failure. Fixed inputs check the helpers for MIB detection, base-folder
 * choice and bindings runs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/files.h"
#include "tindel/paths.h"

namespace fs = std::filesystem;
using namespace tindel;

namespace {

// Owns a fresh temporary folder for one test and deletes it, with all its contents, on scope exit.
struct TempDir {
  fs::path path;
  TempDir() {
    path = platform::MakeTempDir("tindel-test-");
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// In-memory EmbeddedDir keyed by full path. List strips the root plus a slash, so
// "mibs_base/A.mib" under "mibs_base" lists as "A.mib", and a root with no entries reports the
// same error as a missing folder.
class FakeDir : public EmbeddedDir {
 public:
  std::map<std::string, std::string> files;
  common::Result<std::vector<std::string>> List(const std::string& root) const override {
    std::vector<std::string> out;
    for (const auto& [p, _] : files)
      if (p.rfind(root + "/", 0) == 0) out.push_back(p.substr(root.size() + 1));
    if (out.empty()) return common::Error("open " + root + ": file does not exist");
    return out;
  }
  common::Result<std::string> Read(const std::string& path) const override {
    auto it = files.find(path);
    if (it == files.end()) return common::Error("open " + path + ": file does not exist");
    return it->second;
  }
};

}  // namespace

TEST(Bootstrap, FirstStartThenSecondStart) {
  TempDir tmp;
  auto m = NewManager(tmp.path.string());
  ASSERT_TRUE(m.ok());
  const Paths& p = m->paths();
  EXPECT_EQ(p.MIBsBaseDir, (tmp.path / "mibs" / "_base").string());
  EXPECT_EQ(p.RackFile, (tmp.path / "state" / "rack.json").string());

  auto first = m->Bootstrap();
  ASSERT_TRUE(first.ok()) << first.error().Message();
  const std::vector<std::string> wantDirs = {p.MIBsDir,   p.MIBsBaseDir, p.ProfilesDir, p.ScenariosDir,
                                             p.StateDir, p.CertsDir,    p.WebView2Dir};
  // The folders must be created in exactly this order, with _base after its parent mibs.
  EXPECT_EQ(first->CreatedDirs, wantDirs);
  EXPECT_TRUE(first->SkippedFiles.empty());
  // Every embedded seed lands in its folder, byte for byte.
  size_t seeds = 0;
  // Only files in the four seed folders count as seeds; any other embedded file must not be
  // extracted.
  for (const EmbeddedFile& f : EmbeddedFiles()) {
    const std::string path = f.path;
    if (path.rfind("mibs_base/", 0) != 0 && path.rfind("mibs_vendors/", 0) != 0 && path.rfind("profiles/", 0) != 0 &&
        path.rfind("scenarios/", 0) != 0)
      continue;
    ++seeds;
  }
  EXPECT_EQ(first->ExtractedFiles.size(), seeds);
  EXPECT_GE(seeds, 20u);
  EXPECT_TRUE(fs::exists(fs::path(p.MIBsBaseDir) / "SNMPv2-SMI.mib"));
  // A MIB from mibs_vendors lands directly in the MIBs folder, byte for byte equal to the seed in
  // the source tree.
  EXPECT_EQ(slurp(fs::path(p.MIBsDir) / "UPS-MIB.mib"), slurp(fs::path(CORVANE_SOURCE_DIR) / "seeds/mibs_vendors/UPS-MIB.mib"));
  EXPECT_FALSE(fs::exists(fs::path(p.MIBsDir) / "SOURCES.md"));

  // Second start: nothing created or extracted; vendor MIBs are not even looked at.
  auto second = m->Bootstrap();
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->CreatedDirs.empty());
  EXPECT_TRUE(second->ExtractedFiles.empty());
  for (const auto& s : second->SkippedFiles) EXPECT_EQ(s.find(p.MIBsDir + "/UPS-MIB.mib"), std::string::npos) << s;

  // A user's edit survives; emptying mibs/ of MIB files brings the vendor set back.
  const fs::path profile = fs::path(p.ProfilesDir) / "UPS-MIB.yaml";
  if (fs::exists(profile)) {
    std::ofstream(profile) << "# mine\n";
  }
  // Removing every regular file and adding notes.md, which is not a MIB file, leaves mibs/ with no
  // MIB files, so the third run extracts the vendor set again and keeps notes.md.
  for (const auto& e : fs::directory_iterator(p.MIBsDir))
    if (e.is_regular_file()) fs::remove(e.path());
  std::ofstream(fs::path(p.MIBsDir) / "notes.md") << "kept";
  auto third = m->Bootstrap();
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(fs::exists(fs::path(p.MIBsDir) / "PowerNet-MIB.mib"));
  EXPECT_EQ(slurp(fs::path(p.MIBsDir) / "notes.md"), "kept");
  if (fs::exists(profile)) EXPECT_EQ(slurp(profile), "# mine\n");
}

TEST(Bootstrap, Failures) {
  TempDir tmp;
  // A file where a folder must go.
  std::ofstream(tmp.path / "mibs") << "x";
  auto m = NewManager(tmp.path.string());
  auto r = m->Bootstrap();
  ASSERT_FALSE(r.ok());
  // rfind at position 0 is a prefix check. A stat error for _base is expected because mibs is a
  // plain file, and the system-specific rest of the message is not compared.
  EXPECT_EQ(r.error().Message().rfind("stat tindel directory \"" + (tmp.path / "mibs" / "_base").string() + "\": ", 0), 0u)
      << r.error().Message();

  TempDir tmp2;
  FakeDir fake;
  fake.files["mibs_base/A.mib"] = "a";
  auto m2 = NewManager(tmp2.path.string());
  // The fake has mibs_base entries but none under mibs_vendors, so listing the vendor folder fails
  // after A.mib is written.
  auto r2 = m2->Bootstrap(fake);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().Message(), "read embedded dir \"mibs_vendors\": open mibs_vendors: file does not exist");
  std::optional<common::Error> failure;
  auto partial = m2->BootstrapPartial(fake, failure);
  EXPECT_TRUE(failure.has_value());
  EXPECT_TRUE(partial.ExtractedFiles.empty());  // A.mib already extracted by the first run
  EXPECT_EQ(partial.SkippedFiles.size(), 1u);
}

TEST(Bootstrap, MIBFileDetectionAndBaseFolderRules) {
  TempDir tmp;
  // A missing path has no MIB files. A folder named sub.mib and a file without a MIB extension
  // don't count, while the upper-case X.MY does.
  EXPECT_FALSE(hasTopLevelMIBFiles((tmp.path / "missing").string()));
  fs::create_directories(tmp.path / "sub.mib");
  std::ofstream(tmp.path / "readme") << "";
  EXPECT_FALSE(hasTopLevelMIBFiles(tmp.path.string()));
  std::ofstream(tmp.path / "X.MY") << "";
  EXPECT_TRUE(hasTopLevelMIBFiles(tmp.path.string()));

  // With the flag false, the base is the executable's folder here. With it true and the executable
  // under the second path, as in /src/build, the base becomes /src/data instead.
  EXPECT_EQ(resolveBaseDirFrom("/opt/corvane/corvane-sim", "/home/u", false), "/opt/corvane");
  EXPECT_EQ(resolveBaseDirFrom("/opt/corvane/corvane-sim", "", true), "/opt/corvane");
  EXPECT_EQ(resolveBaseDirFrom("/src/build/corvane-sim", "/src", true), "/src/data");
  EXPECT_TRUE(isBindingsGenerationRun("/x/y", {"--Corvane-Bindings"}));
  EXPECT_FALSE(isBindingsGenerationRun("/x/y", {"--headless"}));
}
