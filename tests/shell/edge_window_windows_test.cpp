// Windows only: the Edge app window against the fake msedge.exe built beside
// the tests (fake-edge\msedge.exe; see fake_msedge.cpp), found through the
// user's App Paths entry as the program finds the real one.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "shell/edge_window.h"

namespace fs = std::filesystem;
using namespace shell;

namespace {

constexpr const wchar_t* kAppPathsKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

fs::path besideTests(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / name;
}

std::string utf8(const fs::path& p) { return platform::Narrow(p.wstring()); }

// A new folder with a space in its name, removed afterwards. (Wine reuses
// process IDs soon, so the name has a time in it too.)
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() /
           ("edge window " + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()));
    fs::remove_all(path);
    fs::create_directories(path / "state" / "webview2");
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The user's App Paths entry for msedge.exe pointing at the fake for the
// test's length; an entry that was there before comes back.
struct FakeEdgeRegistered {
  bool had = false;
  std::wstring previous;
  explicit FakeEdgeRegistered(const fs::path& fake) {
    wchar_t buf[MAX_PATH];
    DWORD bytes = sizeof buf;
    had = RegGetValueW(HKEY_CURRENT_USER, kAppPathsKey, nullptr, RRF_RT_REG_SZ, nullptr, buf, &bytes) == ERROR_SUCCESS;
    if (had) previous = buf;
    const std::wstring value = fake.wstring();
    RegSetKeyValueW(HKEY_CURRENT_USER, kAppPathsKey, nullptr, REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  ~FakeEdgeRegistered() {
    if (had) {
      RegSetKeyValueW(HKEY_CURRENT_USER, kAppPathsKey, nullptr, REG_SZ, previous.c_str(),
                      static_cast<DWORD>((previous.size() + 1) * sizeof(wchar_t)));
    } else {
      RegDeleteKeyW(HKEY_CURRENT_USER, kAppPathsKey);
    }
  }
};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The fake's starts as logged: each one's handoff flag and arguments.
struct Start {
  bool handoff = false;
  std::vector<std::string> args;
  bool complete = false;
};
std::vector<Start> starts(const fs::path& log) {
  std::vector<Start> out;
  std::istringstream in(readFile(log));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("start ", 0) == 0) out.push_back(Start{line.find("handoff=1") != std::string::npos, {}, false});
    if (out.empty()) continue;
    if (line.rfind("arg=", 0) == 0) out.back().args.push_back(line.substr(4));
    if (line == "end") out.back().complete = true;
  }
  return out;
}

template <typename F>
bool waitFor(F done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The fakes this test starts end with it, however it ends: the test's
// process and its children share a job that is killed when closed.
void endChildrenWithTest() {
  static HANDLE job = [] {
    HANDLE j = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    AssignProcessToJobObject(j, GetCurrentProcess());
    return j;
  }();
  (void)job;
}

size_t count(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line + "\n"); at != std::string::npos; at = text.find(line + "\n", at + 1)) {
    if (at == 0 || text[at - 1] == '\n') ++n;
  }
  return n;
}

class EdgeWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    endChildrenWithTest();
    fake = besideTests(L"fake-edge\\msedge.exe");
    ASSERT_TRUE(fs::exists(fake)) << utf8(fake);
    log = dir.path / "fake-msedge.log";
    SetEnvironmentVariableW(L"FAKE_MSEDGE_LOG", log.wstring().c_str());
    // Under Wine without a display no window can be made: the fake runs
    // windowless there, and presenting then opens a new window (a second start).
    SetEnvironmentVariableW(L"FAKE_MSEDGE_WINDOW", L"0");
    options.title = "Corvane SNMP Simulator";
    options.url = "http://127.0.0.1:9/#token=f00d";
    options.userDataDir = utf8(dir.path / "state" / "webview2");
  }
  void TearDown() override {
    // Every fake that stayed leaves before its folder goes.
    std::ofstream(fs::path(log.wstring() + L".quit")).put('\n');
    EXPECT_TRUE(waitFor([&] {
      size_t stayed = 0;
      for (const Start& st : starts(log)) stayed += st.handoff ? 0 : 1;
      return count(readFile(log), "exit") == stayed;
    }));
    if (runner.joinable()) runner.join();
    SetEnvironmentVariableW(L"FAKE_MSEDGE_LOG", nullptr);
    SetEnvironmentVariableW(L"FAKE_MSEDGE_WINDOW", nullptr);
  }
  void run(const WindowLaunch& launch) {
    runner = std::thread([this, launch] {
      status = RunEdgeWindow(launch, options.title, [this] { ++closes; });
      finished = true;
    });
  }

  TempDir dir;
  fs::path fake, log;
  WindowOptions options;
  std::thread runner;
  common::Status status = common::Ok();
  std::atomic<int> closes{0};
  std::atomic<bool> finished{false};
};

TEST_F(EdgeWindowTest, StartsEdgeFromAppPathsPresentsAndEndsWithIt) {
  WindowLaunch launch;
  {
    FakeEdgeRegistered registered(fake);
    launch = PlanWindow(options, SystemEdgeLookup());
  }
  ASSERT_TRUE(launch.edge);
  EXPECT_TRUE(fs::equivalent(platform::Widen(launch.program), fake));
  run(launch);

  ASSERT_TRUE(waitFor([&] { return !starts(log).empty() && starts(log)[0].complete; })) << readFile(log);
  // Every argument arrives as given, the profile folder's space included.
  EXPECT_FALSE(starts(log)[0].handoff);
  EXPECT_EQ(starts(log)[0].args, EdgeArguments(options));
  ASSERT_TRUE(waitFor([] { return EdgeWindowRunning(); })) << readFile(log);

  // No window to raise: presenting opens a new one in the running Edge.
  PresentEdgeWindow();
  ASSERT_TRUE(waitFor([&] { return starts(log).size() == 2 && starts(log)[1].complete; })) << readFile(log);
  EXPECT_TRUE(starts(log)[1].handoff);
  EXPECT_EQ(starts(log)[1].args, EdgeArguments(options));
  EXPECT_FALSE(finished);

  // Edge ends: the run ends, after the shut-down hook.
  std::ofstream(fs::path(log.wstring() + L".quit")).put('\n');
  ASSERT_TRUE(waitFor([&] { return finished.load(); })) << readFile(log);
  runner.join();
  EXPECT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(EdgeWindowRunning());
}

// An Edge already runs on the profile (left over from a copy that did not
// end cleanly, or kept in the background), with or without its lockfile: the
// started one hands the page to it and ends at once.
class EdgeHandOffTest : public EdgeWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EdgeHandOffTest, TheRunFollowsTheEdgeThatGotThePage) {
  const bool lockfile = GetParam();
  SetEnvironmentVariableW(L"FAKE_MSEDGE_LOCKFILE", lockfile ? nullptr : L"0");
  std::wstring line = L"\"" + fake.wstring() + L"\" \"--user-data-dir=" + platform::Widen(options.userDataDir) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION left{};
  ASSERT_TRUE(CreateProcessW(fake.wstring().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                             &left));
  SetEnvironmentVariableW(L"FAKE_MSEDGE_LOCKFILE", nullptr);
  CloseHandle(left.hThread);
  ASSERT_TRUE(waitFor([&] { return starts(log).size() == 1 && starts(log)[0].complete; })) << readFile(log);
  if (lockfile) {
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir.path / "state" / "webview2" / "lockfile"); })) << readFile(log);
  }

  FakeEdgeRegistered registered(fake);
  run(PlanWindow(options, SystemEdgeLookup()));
  ASSERT_TRUE(waitFor([&] { return starts(log).size() == 2 && starts(log)[1].complete; })) << readFile(log);
  EXPECT_TRUE(starts(log)[1].handoff);
  // Ours handed the page over and ended; the program looks for that Edge's
  // window instead of ending with it.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_FALSE(finished);
  EXPECT_TRUE(EdgeWindowRunning());
  CloseEdgeWindow();
  ASSERT_TRUE(waitFor([&] { return finished.load(); })) << readFile(log);
  EXPECT_EQ(closes, 1);
  CloseHandle(left.hProcess);
}

INSTANTIATE_TEST_SUITE_P(LockFile, EdgeHandOffTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithLockfile" : "WithoutLockfile"; });

TEST_F(EdgeWindowTest, CloseEndsTheRunAndADialogAfterwardsFails) {
  WindowLaunch launch;
  launch.edge = true;
  launch.program = utf8(fake);
  launch.commandLine = "\"" + launch.program + "\" --user-data-dir=x";
  run(launch);
  ASSERT_TRUE(waitFor([] { return EdgeWindowRunning(); })) << readFile(log);
  CloseEdgeWindow();
  ASSERT_TRUE(waitFor([&] { return finished.load(); }));
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(closes, 1);
  auto chosen = EdgeOpenFileDialog("Import", "Walks", {"*.walk"});
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error().Message(), "no window to show a dialog on");
}

TEST_F(EdgeWindowTest, CloseBeforeTheRunStartsNoEdge) {
  WindowLaunch launch;
  launch.edge = true;
  launch.program = utf8(fake);
  launch.commandLine = "\"" + launch.program + "\" --user-data-dir=y";
  CloseEdgeWindow();  // Ctrl+C while the program was still starting
  run(launch);
  ASSERT_TRUE(waitFor([&] { return finished.load(); }));
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(EdgeWindowTest, EdgeThatCannotStartIsAnError) {
  WindowLaunch launch;
  launch.edge = true;
  launch.program = utf8(dir.path / "missing" / "msedge.exe");
  launch.commandLine = "msedge.exe";
  run(launch);
  ASSERT_TRUE(waitFor([&] { return finished.load(); }));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Message().rfind("start " + launch.program + ": ", 0), 0u) << status.error().Message();
  EXPECT_EQ(closes, 0);
}

}  // namespace
