// The real executable in a temporary data folder: start-up, the single copy
// rule, shut-down, a damaged rack file, and the page bridge.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/app.h"

extern char** environ;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const std::string kExe = std::string(CORVANE_BINARY_DIR) + "/corvane-sim";

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/corvane-program-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Program {
  pid_t pid = -1;
  fs::path out, err;
  int exitCode = -1;

  Program(const fs::path& dataDir, std::vector<std::string> extra = {}, const char* display = nullptr) {
    std::vector<std::string> args = {"--data-dir", dataDir.string()};
    if (!display) {
      args.push_back("--listen");
      args.push_back("127.0.0.1:0");
    }
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<std::string> env;
    if (display) env.push_back(std::string("DISPLAY=") + display);
    start(kExe, dataDir, args, env);
  }
  // `exe` with `args`, its output beside `outBase`, `env` added to this test's environment.
  Program(const std::string& exe, const fs::path& outBase, const std::vector<std::string>& args,
          const std::vector<std::string>& env) {
    start(exe, outBase, args, env);
  }
  void start(const std::string& exe, const fs::path& outBase, const std::vector<std::string>& extraArgs,
             const std::vector<std::string>& extraEnv) {
    out = outBase.string() + ".out";
    err = outBase.string() + ".err";
    std::vector<std::string> args = {exe};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
      if (v.rfind("ASAN_OPTIONS=", 0) == 0) continue;
      bool replaced = false;
      for (const auto& x : extraEnv) replaced = replaced || v.rfind(x.substr(0, x.find('=') + 1), 0) == 0;
      if (!replaced) env.push_back(v);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // These tests judge the program by its exit code; leaks are checked by
    // the packages' own suites (and GTK/WebKit keep caches until exit).
    env.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Program() { Stop(SIGKILL); }

  // Waits for the process to end by itself; false on timeout.
  bool WaitExit(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pid > 0 && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid = -1;
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return pid <= 0;
  }
  void Stop(int sig) {
    if (pid <= 0) return;
    kill(pid, sig);
    WaitExit(60s);
  }
};

struct Bridge {
  std::string url, token;
  json Call(const std::string& op, const json& args, int* status = nullptr) const {
    httplib::Client c(url);
    c.set_read_timeout(30, 0);
    auto res = c.Post(("/api/call/" + op).c_str(), {{"X-Corvane-Token", token}}, args.dump(), "application/json");
    if (!res) return json{{"error", "no answer"}};
    if (status) *status = res->status;
    return json::parse(res->body, nullptr, false);
  }
};

// The running program's bridge, once it has written state/bridge.json.
bool waitBridge(const fs::path& dataDir, Program& p, Bridge& b, std::chrono::seconds limit = 120s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  const fs::path file = dataDir / "state" / "bridge.json";
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(file)) {
      auto j = json::parse(slurp(file), nullptr, false);
      if (!j.is_discarded() && j.contains("url")) {
        b.url = j["url"];
        b.token = j["token"];
        return true;
      }
    }
    if (p.WaitExit(0s)) return false;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::string snmpget(int port, const std::string& oid) {
  const std::string cmd = "snmpget -v2c -c qorvix -t 2 -r 2 -Oqv 127.0.0.1:" + std::to_string(port) + " " + oid + " 2>&1";
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

int freeUDPPort() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

}  // namespace

TEST(Program, LifecycleInATemporaryDataFolder) {
  TempDir tmp;
  const fs::path data = tmp.path / "data";
  int port = 0;
  // A temporary file left by an older build, readable by others: the token
  // must still end up owner-only.
  fs::create_directories(data / "state");
  std::ofstream(data / "state" / "bridge.json.tmp") << "{}";
  fs::permissions(data / "state" / "bridge.json.tmp", fs::perms::owner_read | fs::perms::owner_write |
                                                          fs::perms::group_read | fs::perms::others_read);
  {
    Program p(data);
    Bridge b;
    ASSERT_TRUE(waitBridge(data, p, b)) << slurp(p.err);
    for (const char* d : {"mibs", "mibs/_base", "profiles", "scenarios", "state", "state/certs", "state/webview2"})
      EXPECT_TRUE(fs::is_directory(data / d)) << d;
    EXPECT_TRUE(fs::exists(data / "mibs" / "PowerNet-MIB.mib"));
    EXPECT_EQ(fs::status(data / "state" / "bridge.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(slurp(data / "state" / "instance.lock"), std::to_string(p.pid) + "\n");

    // A second copy on the same folder leaves at once with code 0.
    Program second(data, {"--headless"});
    ASSERT_TRUE(second.WaitExit(60s));
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_NE(slurp(second.out).find("already running"), std::string::npos) << slurp(second.out);
    EXPECT_FALSE(fs::exists(data / "state" / "bridge.json.tmp"));

    // A damaged or foreign bridge.json never stops the second copy from
    // reporting and leaving with code 0; the token goes nowhere but loopback.
    const std::string bridgeText = slurp(data / "state" / "bridge.json");
    for (const char* bad : {"", "[]", "\"x\"", R"({"url": 5, "token": "t"})", R"({"url": "http://127.0.0.1:1"})",
                            R"({"url": "http://192.0.2.10:8161", "token": "leak"})"}) {
      SCOPED_TRACE(bad);
      std::ofstream(data / "state" / "bridge.json", std::ios::trunc) << bad;
      Program again(data, {"--headless"});
      ASSERT_TRUE(again.WaitExit(60s));
      EXPECT_EQ(again.exitCode, 0) << slurp(again.err);
      EXPECT_NE(slurp(again.out).find("already running for"), std::string::npos) << slurp(again.out);
      EXPECT_EQ(slurp(again.out).find("leak"), std::string::npos);
    }
    std::ofstream(data / "state" / "bridge.json", std::ios::trunc) << bridgeText;

    // The default instance exists; a new one on a free port answers SNMP.
    json state = b.Call("GetRackState", json::array());
    ASSERT_EQ(state["instances"].size(), 1u) << state.dump();
    EXPECT_EQ(state["instances"][0]["id"], "ups-01");
    port = freeUDPPort();
    json view = b.Call("AddInstance", json::array({{{"name", "Lab"}, {"mibModule", "XUPS-MIB"}, {"port", port}}}));
    ASSERT_EQ(view["name"], "Lab") << view.dump();
    b.Call("StartInstance", json::array({view["id"]}));
    EXPECT_NE(snmpget(port, "1.3.6.1.2.1.1.2.0").find(".4.1.534"), std::string::npos);

    // A user's edit of a seeded profile.
    std::ofstream(data / "profiles" / "UPS-MIB.yaml", std::ios::app) << "# edited by the user\n";

    p.Stop(SIGTERM);
    EXPECT_EQ(p.exitCode, 0) << slurp(p.err);
    EXPECT_FALSE(fs::exists(data / "state" / "bridge.json"));
    auto rack = json::parse(slurp(data / "state" / "rack.json"), nullptr, false);
    ASSERT_FALSE(rack.is_discarded());
    EXPECT_EQ(rack["instances"].size(), 2u);
  }
  {
    // A second start keeps the rack and the user's edit.
    Program p(data);
    Bridge b;
    ASSERT_TRUE(waitBridge(data, p, b)) << slurp(p.err);
    EXPECT_EQ(b.Call("GetRackState", json::array())["instances"].size(), 2u);
    EXPECT_NE(slurp(data / "profiles" / "UPS-MIB.yaml").find("# edited by the user"), std::string::npos);
    EXPECT_NE(snmpget(port, "1.3.6.1.2.1.1.2.0").find(".4.1.534"), std::string::npos);
    p.Stop(SIGTERM);
    EXPECT_EQ(p.exitCode, 0);
  }
  // A damaged rack file stops the start with exit code 1 and one line on stderr.
  std::ofstream(data / "state" / "rack.json", std::ios::trunc) << "{ not json";
  Program broken(data);
  ASSERT_TRUE(broken.WaitExit(120s));
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_EQ(slurp(broken.err).rfind("failed to initialize Corvane SNMP Simulator backend: ", 0), 0u) << slurp(broken.err);
}

TEST(Program, InstalledCopyKeepsItsDataInTheUserDataHome) {
  TempDir tmp;
  // The install layout: the program in bin/, its scan worker in its helper folder.
  const fs::path bin = tmp.path / "usr" / "bin";
  const fs::path helper = (bin / CORVANE_SCAN_WORKER_FROM_BIN).lexically_normal();
  fs::create_directories(bin);
  fs::create_directories(helper);
  fs::copy_file(kExe, bin / "corvane-sim");
  fs::copy_file(std::string(CORVANE_BINARY_DIR) + "/corvane-mibscan", helper / "corvane-mibscan");
  const fs::path data = tmp.path / "data-home" / "corvane-snmp-simulator";
  // Run as the systemd user unit runs it: standard output is the journal
  // stream that JOURNAL_STREAM names. Started from the project folder, an
  // installed copy still keeps its data with the user.
  const fs::path out = tmp.path / "run.out";
  std::ofstream(out).close();
  struct stat st{};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  const std::string journal = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const fs::path workDir = fs::current_path();
  fs::current_path(CORVANE_SOURCE_DIR);
  Program p((bin / "corvane-sim").string(), tmp.path / "run", {"--headless", "--listen", "127.0.0.1:0"},
            {"XDG_DATA_HOME=" + (tmp.path / "data-home").string(), "HOME=" + (tmp.path / "home").string(),
             "JOURNAL_STREAM=" + journal});
  fs::current_path(workDir);
  Bridge b;
  ASSERT_TRUE(waitBridge(data, p, b)) << slurp(p.err);
  EXPECT_TRUE(fs::exists(data / "mibs" / "_base" / "SNMPv2-SMI.mib"));
  EXPECT_EQ(std::distance(fs::directory_iterator(bin), fs::directory_iterator()), 1) << "nothing written beside the program";
  EXPECT_EQ(b.Call("GetTindelPaths", json::array())["baseDir"], data.string());
  // The worker in the helper folder parsed every vendor module.
  json files = b.Call("GetMIBSnapshot", json::array())["files"];
  ASSERT_GE(files.size(), 6u) << files.dump();
  for (const json& f : files) EXPECT_EQ(f["status"], "OK") << f.dump();
  // The journal gets the page's address at once, without the token that opens it.
  std::string printed = slurp(out);
  for (int i = 0; i < 100 && printed.find(b.url) == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    printed = slurp(out);
  }
  EXPECT_NE(printed.find("serving its page at " + b.url + " (run 'corvane-sim --headless'"), std::string::npos) << printed;
  EXPECT_EQ(printed.find(b.token), std::string::npos) << printed;
  p.Stop(SIGTERM);
  EXPECT_EQ(p.exitCode, 0) << slurp(p.err);
}

TEST(Program, BridgeOperationsAndTicks) {
  TempDir tmp;
  const fs::path data = tmp.path / "data";
  Program p(data);
  Bridge b;
  ASSERT_TRUE(waitBridge(data, p, b)) << slurp(p.err);

  // The catalogue the page loads at start is the snapshot without the modules' objects.
  const json full = b.Call("GetMIBSnapshot", json::array());
  const json summary = b.Call("GetMIBCatalogue", json::array());
  for (const char* key : {"refreshedAt", "files", "profiles", "scenarios"}) EXPECT_EQ(summary[key], full[key]) << key;
  ASSERT_EQ(summary["modules"].size(), full["modules"].size());
  for (const auto& [name, m] : full["modules"].items()) {
    json card = m;
    for (const char* heavy : {"scalars", "columns", "tables", "notifications", "description"}) card.erase(heavy);
    EXPECT_EQ(summary["modules"][name], card) << name;
  }
  EXPECT_LT(summary.dump().size() * 20, full.dump().size());

  // Every operation answers: a wrong argument count or kind is an error, never a crash.
  for (const std::string& op : app::App::Operations()) {
    if (op == "PresentWindow" || op == "OpenCorvaneCloud" || op == "OpenMIBsFolder") continue;  // desktop side effects
    for (const json& args : {json::array({1, 2, 3, 4, 5}), json::array({"ups-01", true, 1.5, nullptr}), json::array({json::object()})}) {
      int status = 0;
      json r = b.Call(op, args, &status);
      EXPECT_TRUE(status == 200 || status == 422) << op << " " << args.dump() << " -> " << status;
      if (status == 422) {
        EXPECT_TRUE(r.contains("error")) << op;
      }
    }
  }
  int status = 0;
  json alarm = b.Call("SetAlarm", json::array({"ups-01", "ON_BATTERY", "yes"}), &status);
  EXPECT_EQ(status, 422);
  EXPECT_EQ(alarm["error"], "argument 3 of SetAlarm must be a boolean");
  EXPECT_EQ(b.Call("GetBranding", json::array())["productName"], "Corvane SNMP Simulator");
  EXPECT_EQ(b.Call("Missing", json::array(), &status)["error"], "unknown operation \"Missing\"");

  // Ticks arrive as "rack:tick" events with the views and the new events.
  std::string stream;
  int ticks = 0;
  httplib::Client c(b.url);
  c.set_read_timeout(20, 0);
  std::thread trigger([&] {
    std::this_thread::sleep_for(600ms);
    b.Call("RenameInstance", json::array({"ups-01", "Renamed"}));
    b.Call("SetInstanceMIB", json::array({"ups-01", "UPS-MIB", 1}));
  });
  c.Get(("/api/events?token=" + b.token).c_str(), [&](const char* d, size_t n) {
    stream.append(d, n);
    ticks = 0;
    for (size_t pos = 0; (pos = stream.find("event: rack:tick\n", pos)) != std::string::npos; ++pos) ++ticks;
    return ticks < 12 && stream.find("switched active MIB") == std::string::npos;
  });
  trigger.join();
  EXPECT_GE(ticks, 3);
  EXPECT_NE(stream.find("\"Renamed\""), std::string::npos);
  EXPECT_NE(stream.find("switched active MIB to UPS-MIB"), std::string::npos);
  p.Stop(SIGTERM);
}

TEST(Program, WindowUnderXvfb) {
  if (system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb missing";
  TempDir tmp;
  // A private X server on a display number of our own.
  const std::string display = ":" + std::to_string(100 + getpid() % 400);
  pid_t xvfb = 0;
  {
    std::vector<std::string> args = {"Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawnp(&xvfb, "Xvfb", &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  std::this_thread::sleep_for(1500ms);
  const fs::path data = tmp.path / "data";
  {
    Program p(data, {}, display.c_str());
    Bridge b;
    ASSERT_TRUE(waitBridge(data, p, b)) << slurp(p.err);
    // The window exists under its title and its page has opened the event stream.
    bool found = false, pageLoaded = false;
    for (int i = 0; i < 600 && !(found && pageLoaded); ++i) {
      found = system(("DISPLAY=" + display + " xdotool search --name '^Corvane SNMP Simulator$' >/dev/null 2>&1").c_str()) == 0;
      pageLoaded = b.Call("GetShellInfo", json::array()).value("eventStreams", 0) >= 1;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(pageLoaded);
    // The window carries the desktop entry's name, so the desktop pairs them.
    EXPECT_EQ(system(("DISPLAY=" + display + " xdotool search --classname '^example\\.corvane\\.SnmpSimulator$' >/dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(b.Call("GetShellInfo", json::array())["nativeDialogs"], true);
    // Closing the window (as SIGTERM does) stops the rack and ends the program.
    p.Stop(SIGTERM);
    EXPECT_EQ(p.exitCode, 0) << slurp(p.err);
  }
  {
    // Asking for a window while a headless copy (the user service) runs
    // shows that copy's page in the browser.
    Program headless(data);
    Bridge b;
    ASSERT_TRUE(waitBridge(data, headless, b)) << slurp(headless.err);
    const fs::path bin = tmp.path / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (tmp.path / "opened").string() << ".tmp\"\n"
                                    << "mv \"" << (tmp.path / "opened").string() << ".tmp\" \"" << (tmp.path / "opened").string() << "\"\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    Program window(kExe, tmp.path / "window", {"--data-dir", data.string()},
                   {"DISPLAY=" + display, "PATH=" + bin.string() + ":" + getenv("PATH")});
    ASSERT_TRUE(window.WaitExit(60s));
    EXPECT_EQ(window.exitCode, 0) << slurp(window.err);
    for (int i = 0; i < 100 && !fs::exists(tmp.path / "opened"); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(slurp(tmp.path / "opened"), b.url + "/#token=" + b.token);
    headless.Stop(SIGTERM);
  }
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
}
