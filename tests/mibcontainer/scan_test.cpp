// The folder scan against the real parser in its worker process: load order,
// statuses, duplicate and fallback rules, and broken files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <filesystem>
#include <string>

#include "catalogue_test_util.h"
#include "mibcontainer/scan.h"
#include "mibcontainer/scan_worker.h"

using namespace mibcontainer;
using namespace catalogue_test;

namespace {

// When a test starts this test program as the scan worker, it runs the real
// worker but crashes on files named crash* and hangs on files named stall*.
// Files named flaky-crash* and flaky-stall* do the same only while the file
// named by CORVANE_TEST_FLAKY_MARKER exists.
const bool kRunsAsWorker = [] {
  if (!std::getenv("CORVANE_TEST_FAULTY_MIBSCAN")) return false;
  ScanWorkerHooks hooks;
  hooks.BeforeJob = [](const ScanJob& job) {
    std::string name = job.FileName;
    if (name.rfind("flaky-", 0) == 0) {
      const char* marker = std::getenv("CORVANE_TEST_FLAKY_MARKER");
      if (!marker || ::access(marker, F_OK) != 0) return;
      name = name.substr(6);
    }
    if (name.rfind("crash", 0) == 0) {
      std::signal(SIGSEGV, SIG_DFL);
      std::raise(SIGSEGV);
    }
    if (name.rfind("stall", 0) == 0) {
      for (;;) ::pause();
    }
  };
  ::_exit(ScanWorkerMain(hooks));
}();

std::string smallModule(const std::string& name, int arc) {
  return name + " DEFINITIONS ::= BEGIN\nIMPORTS OBJECT-TYPE, Integer32, enterprises FROM SNMPv2-SMI;\n" +
         "root OBJECT IDENTIFIER ::= { enterprises " + std::to_string(arc) + " }\n" +
         "rootValue OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only STATUS current\n" +
         "  DESCRIPTION \"v\" ::= { root 1 }\nEND\n";
}

ScanResult scan(const std::string& userDir, const ScanOptions& options = Options()) {
  auto r = ScanAndMaterializeMIBs(BaseMIBs(), userDir, options);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Message());
  return r.ok() ? std::move(r.value()) : ScanResult{};
}

void expectOK(const ScanResult& r, const std::string& file, const std::string& module) {
  const FileStatus* st = FindStatus(r, file);
  ASSERT_NE(st, nullptr) << file;
  EXPECT_EQ(st->Status, "OK") << file << ": " << st->Error;
  EXPECT_EQ(st->ModuleName, module) << file;
  EXPECT_TRUE(st->Error.empty()) << file;
}

void expectError(const ScanResult& r, const std::string& file, const std::string& module, const std::string& text) {
  const FileStatus* st = FindStatus(r, file);
  ASSERT_NE(st, nullptr) << file;
  EXPECT_EQ(st->Status, "Error") << file;
  EXPECT_EQ(st->ModuleName, module) << file;
  EXPECT_NE(st->Error.find(text), std::string::npos) << file << ": " << st->Error;
  EXPECT_EQ(st->ScalarCount + st->ColumnCount + st->NotificationCount, 0) << file;
}

TEST(Scan, EmptyUserFolderServesTheBaseUpsMib) {
  TempDir tmp;
  ScanResult r = scan(tmp.Sub("mibs"));
  EXPECT_TRUE(r.Files.empty());
  ASSERT_EQ(r.Modules.size(), 1u);
  ASSERT_TRUE(r.Modules.count("UPS-MIB"));
  EXPECT_EQ(r.Modules.at("UPS-MIB").FileName, "UPS-MIB.mib");
  EXPECT_EQ(r.BaseModules.size(), 14u);
  EXPECT_EQ(r.BaseModules.at("SNMPv2-MIB").Scalars.size(), 8u);
  EXPECT_EQ(r.BaseModules.at("SNMPv2-MIB").Notifications.size(), 3u);
}

TEST(Scan, UnreadableUserFolderFailsTheScan) {
  TempDir tmp;
  const std::string missing = tmp.Path() + "/no-such-folder";
  auto r = ScanAndMaterializeMIBs(BaseMIBs(), missing, Options());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("read mibs directory \"" + missing + "\": ", 0), 0u) << r.error().Message();
}

TEST(Scan, FolderRules) {
  struct Copy {
    const char* fixture;
    const char* as;
  };
  const struct {
    const char* name;
    std::vector<Copy> files;
    std::function<void(const ScanResult&)> check;
  } cases[] = {
      {"a file importing a module from a file named otherwise loads after it",
       {{"a-uses-acme.mib", ""}, {"acme_v2.txt", ""}},
       [](const ScanResult& r) {
         expectOK(r, "a-uses-acme.mib", "USES-ACME-MIB");
         expectOK(r, "acme_v2.txt", "ACME-MIB");
         EXPECT_EQ(r.Modules.at("USES-ACME-MIB").Scalars.at(0).OIDStr, "1.3.6.1.4.1.99001.2");
         EXPECT_EQ(r.Modules.at("ACME-MIB").Organization, "Acme Test Lab");
       }},
      {"two files importing each other both load",
       {{"CYCLE-A-MIB.mib", ""}, {"CYCLE-B-MIB.mib", ""}},
       [](const ScanResult& r) {
         expectOK(r, "CYCLE-A-MIB.mib", "CYCLE-A-MIB");
         expectOK(r, "CYCLE-B-MIB.mib", "CYCLE-B-MIB");
         EXPECT_TRUE(r.Modules.count("CYCLE-A-MIB"));
         EXPECT_TRUE(r.Modules.count("CYCLE-B-MIB"));
       }},
      {"two files declaring one module: content of the first, file name of the later",
       {{"dup-one.mib", ""}, {"dup-two.mib", ""}},
       [](const ScanResult& r) {
         expectOK(r, "dup-one.mib", "DUP-MIB");
         expectOK(r, "dup-two.mib", "DUP-MIB");
         const ModuleDef& m = r.Modules.at("DUP-MIB");
         EXPECT_EQ(m.FileName, "dup-two.mib");
         ASSERT_EQ(m.Scalars.size(), 1u);
         EXPECT_EQ(m.Scalars[0].Name, "duponeValue1");
         EXPECT_EQ(FindStatus(r, "dup-two.mib")->ScalarCount, 1);
       }},
      {"a user UPS-MIB that differs is reported OK but the base copy is served",
       {{"user-UPS-MIB.mib", "UPS-MIB.mib"}},
       [](const ScanResult& r) {
         expectOK(r, "UPS-MIB.mib", "UPS-MIB");
         const ModuleDef& m = r.Modules.at("UPS-MIB");
         EXPECT_EQ(m.FileName, "UPS-MIB.mib");
         EXPECT_EQ(m.Scalars.size(), 42u);
         EXPECT_EQ(FindStatus(r, "UPS-MIB.mib")->ScalarCount, 42);
         for (const auto& s : m.Scalars) EXPECT_NE(s.Name, "upsOnlyValue");
       }},
      {"extensions match in any case; other names are not scanned",
       {{"CASE-EXT.MIB", ""}, {"CASE-EXT.mib.bak", ""}, {"NOEXTENSION", ""}},
       [](const ScanResult& r) {
         ASSERT_EQ(r.Files.size(), 1u);
         expectOK(r, "CASE-EXT.MIB", "CASE-EXT-MIB");
         EXPECT_FALSE(r.Modules.count("NO-EXT-MIB"));
       }},
      {"a missing import names the header's module",
       {{"missing-import.mib", ""}},
       [](const ScanResult& r) {
         expectError(r, "missing-import.mib", "MISSING-IMPORT-MIB",
                     "missing imported MIB module \"NO-SUCH-MIB\": failed to locate MIB module `NO-SUCH-MIB'");
         EXPECT_FALSE(r.Modules.count("MISSING-IMPORT-MIB"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string dir = tmp.Sub("mibs");
    for (const auto& f : c.files) CopyFixture(f.fixture, dir, f.as);
    c.check(scan(dir));
  }
}

TEST(Scan, FilesAreListedByNameWithOneStatusEach) {
  TempDir tmp;
  const std::string dir = tmp.Sub("mibs");
  CopyFixture("acme_v2.txt", dir);
  CopyFixture("a-uses-acme.mib", dir);
  CopyFixture("dup-one.mib", dir, "Z-upper.my");
  CopyFixture("defaults.mib", dir, "b.smi");
  std::filesystem::create_directories(dir + "/_base");
  ScanResult r = scan(dir);
  std::vector<std::string> names;
  for (const auto& f : r.Files) names.push_back(f.FileName);
  EXPECT_EQ(names, (std::vector<std::string>{"Z-upper.my", "a-uses-acme.mib", "acme_v2.txt", "b.smi"}));
}

TEST(Scan, BrokenFilesGiveErrorsWhileEveryOtherFileLoads) {
  TempDir tmp;
  const std::string dir = tmp.Sub("mibs");
  CopyFixture("bad-syntax.mib", dir);
  CopyFixture("missing-import.mib", dir);
  CopyFixture("self-oid.mib", dir);
  CopyFixture("no-header.mib", dir);
  WriteFile(dir, "empty.mib", "");
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919 + 13) % 256);
  WriteFile(dir, "binary.mib", binary);
  // A vendor module cut off in the middle, listed before the complete copy.
  const std::string xups = ReadFile(VendorMIBs() + "/XUPS-MIB.mib");
  WriteFile(dir, "XUPS-MIB-cut.mib", xups.substr(0, xups.size() / 2));
  CopyVendor("XUPS-MIB.mib", dir);
  // Files that depend on load order and on modules of earlier files, so
  // that they only load if every restart of the worker restored its store.
  CopyFixture("acme_v2.txt", dir);
  CopyFixture("a-uses-acme.mib", dir, "zz-uses-acme.mib");
  CopyFixture("defaults.mib", dir);
  CopyFixture("dup-one.mib", dir);
  CopyFixture("dup-two.mib", dir, "zz-dup.mib");

  ScanResult r = scan(dir);
  ASSERT_EQ(r.Files.size(), 13u);
  expectError(r, "bad-syntax.mib", "BAD-SYNTAX-MIB",
              "MIB parser failed to load file bad-syntax.mib (BAD-SYNTAX-MIB): bad-syntax.mib:9: syntax error");
  expectError(r, "self-oid.mib", "SELF-OID-MIB",
              "MIB parser failed to load file self-oid.mib (SELF-OID-MIB): self-oid.mib:7: object identifier `x' "
              "defined recursively");
  expectError(r, "missing-import.mib", "MISSING-IMPORT-MIB", "missing imported MIB module \"NO-SUCH-MIB\"");
  for (const char* f : {"no-header.mib", "empty.mib", "binary.mib"}) {
    expectError(r, f, "", "missing MIB module header (DEFINITIONS ::= BEGIN)");
  }
  expectError(r, "XUPS-MIB-cut.mib", "XUPS-MIB", "MIB parser failed to load file XUPS-MIB-cut.mib (XUPS-MIB): XUPS-MIB-cut.mib:");

  expectOK(r, "XUPS-MIB.mib", "XUPS-MIB");
  EXPECT_EQ(FindStatus(r, "XUPS-MIB.mib")->ScalarCount, 88);
  EXPECT_EQ(r.Modules.at("XUPS-MIB").FileName, "XUPS-MIB.mib");
  expectOK(r, "acme_v2.txt", "ACME-MIB");
  expectOK(r, "zz-uses-acme.mib", "USES-ACME-MIB");
  expectOK(r, "defaults.mib", "DEFAULTS-MIB");
  expectOK(r, "dup-one.mib", "DUP-MIB");
  expectOK(r, "zz-dup.mib", "DUP-MIB");
  EXPECT_EQ(r.Modules.at("DUP-MIB").Scalars.at(0).Name, "duponeValue1");
  for (const char* m : {"BAD-SYNTAX-MIB", "SELF-OID-MIB", "MISSING-IMPORT-MIB"}) EXPECT_FALSE(r.Modules.count(m)) << m;
  EXPECT_EQ(r.BaseModules.size(), 14u);
}

TEST(Scan, WorkerThatCrashesOrHangsCostsOnlyThatFile) {
  TempDir tmp;
  const std::string dir = tmp.Sub("mibs");
  CopyFixture("acme_v2.txt", dir);
  WriteFile(dir, "crash.mib", smallModule("CRASH-MIB", 99031));
  WriteFile(dir, "stall.mib", smallModule("STALL-MIB", 99032));
  CopyFixture("a-uses-acme.mib", dir, "zz-uses-acme.mib");

  ScanOptions options;
  options.WorkerPath = std::filesystem::read_symlink("/proc/self/exe").string();
  options.FileTimeLimit = std::chrono::milliseconds(4000);
  ::setenv("CORVANE_TEST_FAULTY_MIBSCAN", "1", 1);
  ScanResult r = scan(dir, options);
  ::unsetenv("CORVANE_TEST_FAULTY_MIBSCAN");

  expectError(r, "crash.mib", "CRASH-MIB",
              "MIB load panic in crash.mib: MIB scan worker was killed by signal 11 (Segmentation fault) while "
              "loading the file");
  expectError(r, "stall.mib", "STALL-MIB",
              "MIB load panic in stall.mib: MIB scan worker did not finish the file within 4s and was stopped");
  expectOK(r, "acme_v2.txt", "ACME-MIB");
  expectOK(r, "zz-uses-acme.mib", "USES-ACME-MIB");
  EXPECT_EQ(r.BaseModules.size(), 14u);
  EXPECT_TRUE(r.Modules.count("UPS-MIB"));
}

// A worker that crashed or stalled once says nothing lasting about the file:
// the cache must not keep that result, or the file stays in error until some
// file changes.
TEST(Scan, WorkerFaultsAreNotCachedAndTheNextScanRetries) {
  struct Case {
    const char* file;
    const char* error;
  };
  const Case cases[] = {
      {"flaky-crash.mib", "MIB scan worker was killed by signal 11 (Segmentation fault) while loading the file"},
      {"flaky-stall.mib", "MIB scan worker did not finish the file within 4s and was stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir tmp;
    const std::string dir = tmp.Sub("mibs");
    WriteFile(dir, c.file, smallModule("FLAKY-MIB", 99033));
    const std::string marker = tmp.Path() + "/fault-armed";
    WriteFile(tmp.Path(), "fault-armed", "");

    ScanOptions options;
    options.WorkerPath = std::filesystem::read_symlink("/proc/self/exe").string();
    options.FileTimeLimit = std::chrono::milliseconds(4000);
    options.CacheFile = tmp.Path() + "/scan-cache.json";
    ::setenv("CORVANE_TEST_FAULTY_MIBSCAN", "1", 1);
    ::setenv("CORVANE_TEST_FLAKY_MARKER", marker.c_str(), 1);
    ScanResult failed = scan(dir, options);
    std::filesystem::remove(marker);
    ScanResult retried = scan(dir, options);
    ScanResult cached = scan(dir, options);
    ::unsetenv("CORVANE_TEST_FLAKY_MARKER");
    ::unsetenv("CORVANE_TEST_FAULTY_MIBSCAN");

    expectError(failed, c.file, "FLAKY-MIB", c.error);
    EXPECT_FALSE(retried.FromCache);
    expectOK(retried, c.file, "FLAKY-MIB");
    EXPECT_TRUE(cached.FromCache);
    expectOK(cached, c.file, "FLAKY-MIB");
  }
}

// A FIFO in a MIB folder must not block the scan (opening one for reading
// waits for a writer), and a huge file is refused rather than read in full on
// every refresh. Both still get their one status.
TEST(Scan, SpecialAndHugeFilesAreNeverRead) {
  TempDir tmp;
  const std::string dir = tmp.Sub("mibs");
  CopyFixture("acme_v2.txt", dir);
  const std::vector<std::string> fifos = {dir + "/pipe.mib", dir + "/NOTES"};
  for (const auto& f : fifos) ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0) << f;
  // Sparse: no disk space, but a size past the limit.
  WriteFile(dir, "huge.mib", "");
  std::filesystem::resize_file(dir + "/huge.mib", (32ull << 20) + 1);

  ScanOptions options = Options();
  options.CacheFile = tmp.Path() + "/scan-cache.json";
  auto scanning = std::async(std::launch::async, [&] {
    ScanResult first = scan(dir, options);
    ScanResult second = scan(dir, options);
    return std::make_pair(std::move(first), std::move(second));
  });
  if (scanning.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << "the scan blocked on a FIFO";
    // Opening the write end releases a reader waiting in open(); with the
    // FIFOs gone the scans can end.
    for (const auto& f : fifos) {
      const int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK);
      ::unlink(f.c_str());
      if (fd >= 0) ::close(fd);
    }
  }
  auto [first, second] = scanning.get();

  expectOK(first, "acme_v2.txt", "ACME-MIB");
  expectError(first, "pipe.mib", "", dir + "/pipe.mib is not a regular file");
  expectError(first, "huge.mib", "", dir + "/huge.mib is too large (33554433 bytes; the limit is 33554432)");
  EXPECT_EQ(first.Files.size(), 3u);
  EXPECT_TRUE(second.FromCache);
  EXPECT_EQ(second.Files.size(), 3u);
}

TEST(Scan, MissingWorkerFailsTheScan) {
  TempDir tmp;
  const std::string dir = tmp.Sub("mibs");
  CopyFixture("acme_v2.txt", dir);
  ScanOptions options;
  options.WorkerPath = tmp.Path() + "/no-such-worker";
  auto r = ScanAndMaterializeMIBs(BaseMIBs(), dir, options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "start MIB scan worker " + options.WorkerPath + ": start " + options.WorkerPath +
                                     ": No such file or directory");
}

TEST(Scan, OrderPutsDefinersFirstAndStopsAtCycles) {
  auto c = [](const char* file, const char* module, std::vector<std::string> imports) {
    return CandidateFile{file, std::string("/x/") + file, module, std::move(imports)};
  };
  auto names = [](const std::vector<CandidateFile>& v) {
    std::vector<std::string> out;
    for (const auto& f : v) out.push_back(f.FileName);
    return out;
  };
  // a imports B (defined by b2 as the later of two definers) and C; c imports a (cycle).
  const std::vector<CandidateFile> listed = {
      c("a", "A", {"SNMPv2-SMI", "B", "C"}), c("b1", "B", {}), c("b2", "B", {"D"}),
      c("c", "C", {"A"}),                    c("d", "D", {}),  c("self", "S", {"S"}),
  };
  EXPECT_EQ(names(OrderCandidates(listed)), (std::vector<std::string>{"d", "b2", "c", "a", "b1", "self"}));
}

}  // namespace
