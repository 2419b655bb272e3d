// Finding Edge and starting the page in it, with the system's answers given
// by the test.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell/edge.h"

using namespace shell;

namespace {

// Expected install paths, compared exactly against what the lookup builds.
constexpr const char* kX86Edge = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
constexpr const char* kEdge = "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe";
constexpr const char* kUserEdge = "C:\\Users\\ana\\AppData\\Local\\Microsoft\\Edge\\Application\\msedge.exe";

// A machine: its environment, its App Paths values and its files.
struct Machine {
  // ProgramFiles ends in a backslash yet kEdge has a single one: joining a folder with the rest
  // drops the doubled separator.
  std::map<std::string, std::string> env = {{"ProgramFiles(x86)", "C:\\Program Files (x86)"},
                                            {"ProgramFiles", "C:\\Program Files\\"},
                                            {"LocalAppData", "C:\\Users\\ana\\AppData\\Local"}};
  std::string machineAppPath, userAppPath;
  std::set<std::string> files;

  // Three callbacks: an environment variable (empty when unset), the App Paths value of the
  // machine (true) or user (false) hive, and whether a file exists. They capture this, so the
  // Machine must outlive the lookup.
  EdgeLookup lookup() const {
    return EdgeLookup{[this](const std::string& n) { return env.count(n) ? env.at(n) : std::string(); },
                      [this](bool machine) { return machine ? machineAppPath : userAppPath; },
                      [this](const std::string& p) { return files.count(p) > 0; }};
  }
};

WindowOptions pageOptions() {
  WindowOptions o;
  o.title = "Corvane SNMP Simulator";
  o.url = "http://127.0.0.1:51234/#token=f00d";
  o.userDataDir = "C:\\Tools\\Corvane SNMP Simulator\\state\\webview2";
  return o;
}

TEST(FindEdge, AsksTheRegistryThenTheInstallFolders) {
  Machine m;
  m.userAppPath = "\"%LocalAppData%\\Microsoft\\Edge\\Application\\msedge.exe\"";
  m.machineAppPath = "  C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe ";
  // Order is user App Paths (quotes stripped, %LocalAppData% expanded), machine App Paths (spaces
  // trimmed), then the (x86), Program Files and per-user folders; duplicates stay.
  EXPECT_EQ(EdgeCandidates(m.lookup()),
            (std::vector<std::string>{kUserEdge, kX86Edge, kX86Edge, kEdge, kUserEdge}));

  struct Case {
    const char* name;
    std::string userAppPath, machineAppPath;
    std::set<std::string> files;
    std::optional<std::string> found;
  };
  // FindEdge returns the first candidate that exists, so a stale App Paths value falls through to
  // the folders.
  const std::vector<Case> cases = {
      {"nothing installed", "", "", {}, std::nullopt},
      {"the usual 64-bit install", "", "", {kX86Edge}, kX86Edge},
      {"Program Files only", "", "", {kEdge}, kEdge},
      {"a per-user install", "", "", {kUserEdge}, kUserEdge},
      {"both folders: (x86) first", "", "", {kEdge, kX86Edge}, kX86Edge},
      {"App Paths elsewhere", "", "D:\\Edge\\msedge.exe", {"D:\\Edge\\msedge.exe", kX86Edge}, "D:\\Edge\\msedge.exe"},
      {"the user's App Paths first", "E:\\msedge.exe", "D:\\msedge.exe", {"E:\\msedge.exe", "D:\\msedge.exe"},
       "E:\\msedge.exe"},
      {"a stale App Paths value", "", "D:\\gone\\msedge.exe", {kEdge}, kEdge},
  };
  for (const auto& c : cases) {
    Machine mc;
    mc.userAppPath = c.userAppPath;
    mc.machineAppPath = c.machineAppPath;
    mc.files = c.files;
    EXPECT_EQ(FindEdge(mc.lookup()), c.found) << c.name;
  }
}

TEST(FindEdge, UnsetOrUnknownVariablesGiveNoCandidate) {
  Machine m;
  m.env.clear();
  m.env["ProgramFiles"] = "C:\\Program Files";
  m.machineAppPath = "%NoSuchVar%\\msedge.exe";
  m.userAppPath = "%ProgramFiles%\\%%\\msedge%";
  // Unknown variables, %% and a lone trailing % stay as written; with ProgramFiles(x86) and
  // LocalAppData unset their folders give no candidate.
  EXPECT_EQ(EdgeCandidates(m.lookup()), (std::vector<std::string>{"C:\\Program Files\\%%\\msedge%",
                                                                   "%NoSuchVar%\\msedge.exe", kEdge}));
}

TEST(PlanWindow, EdgeAppWindowWithItsOwnProfile) {
  Machine m;
  m.files = {kX86Edge};
  const WindowLaunch w = PlanWindow(pageOptions(), m.lookup());
  ASSERT_TRUE(w.edge);
  EXPECT_EQ(w.program, kX86Edge);
  EXPECT_EQ(w.profile, "C:\\Tools\\Corvane SNMP Simulator\\state\\webview2");
  EXPECT_EQ(w.url, "http://127.0.0.1:51234/#token=f00d");
  // The program and any argument with a space are quoted whole, option name included; by default
  // the size is 1220,680 and the window maximised and dark.
  EXPECT_EQ(w.commandLine,
            "\"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe\" "
            "--app=http://127.0.0.1:51234/#token=f00d "
            "\"--user-data-dir=C:\\Tools\\Corvane SNMP Simulator\\state\\webview2\" "
            "--window-size=1220,680 --no-first-run --no-default-browser-check --start-maximized --force-dark-mode");
}

TEST(PlanWindow, SizeAndStateFollowTheOptions) {
  WindowOptions o = pageOptions();
  o.width = 1000;
  o.height = 700;
  o.maximised = false;
  o.dark = false;
  o.userDataDir = "C:\\d";
  // With maximised and dark off those two flags are dropped; the size follows width and height.
  EXPECT_EQ(EdgeArguments(o), (std::vector<std::string>{"--app=http://127.0.0.1:51234/#token=f00d",
                                                          "--user-data-dir=C:\\d", "--window-size=1000,700",
                                                          "--no-first-run", "--no-default-browser-check"}));
}

TEST(PlanWindow, WithoutEdgeTheDefaultBrowserShowsThePage) {
  Machine m;
  m.machineAppPath = "D:\\gone\\msedge.exe";
  // The App Paths value names no existing file, so no Edge is found: program and command line stay
  // empty and only the URL remains for the default browser.
  const WindowLaunch w = PlanWindow(pageOptions(), m.lookup());
  EXPECT_FALSE(w.edge);
  EXPECT_EQ(w.url, "http://127.0.0.1:51234/#token=f00d");
  EXPECT_TRUE(w.program.empty());
  EXPECT_TRUE(w.commandLine.empty());
}

}  // namespace
