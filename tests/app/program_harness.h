// The real executable run from a test: a temporary data folder, the
// program started with its output in files and stopped by its process ID,
// its bridge read from state/bridge.json, and Net-SNMP's snmpget as a peer.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

// The test's own environment, copied into each child in start.
extern char** environ;

namespace program_harness {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

inline const std::string kExe = std::string(CORVANE_BINARY_DIR) + "/corvane-sim";

// mkdtemp fills in the X's with a unique name; the folder and everything in it are removed when
// this object goes out of scope.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/corvane-program-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Program {
  pid_t pid = -1;
  fs::path out, err;
  int exitCode = -1;

  // Without a display, the program is told to listen on loopback port 0, so the system picks a
  // free port. Output files go beside the data folder, as dataDir.out and dataDir.err.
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
    // argv points into the args strings, which stay alive until posix_spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptors 1 and 2 in the child become the two output files, truncated on each start.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      // Display variables are dropped so the child has no window system unless extraEnv supplies
      // one; ASAN_OPTIONS is replaced further down.
      if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
      if (v.rfind("ASAN_OPTIONS=", 0) == 0) continue;
      bool replaced = false;
      // Any inherited variable whose NAME= prefix matches an extra entry is dropped, so the extra
      // value wins.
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
  // Kills the process and reaps it if it is still known to be running.
  ~Program() { Stop(SIGKILL); }

  // Waits for the process to end by itself; false on timeout.
  bool WaitExit(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pid > 0 && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        // A process ended by a signal reports 128 plus the signal number, for example 137 for
        // SIGKILL.
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid = -1;
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    // Also true when the process was already reaped by an earlier call.
    return pid <= 0;
  }
  void Stop(int sig) {
    // Does nothing if the spawn never set a pid or the process has already been reaped.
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
    // The operation name forms the path and the arguments form the JSON body; the token travels in
    // a header.
    auto res = c.Post(("/api/call/" + op).c_str(), {{"X-Corvane-Token", token}}, args.dump(), "application/json");
    // With no HTTP answer, status is left untouched.
    if (!res) return json{{"error", "no answer"}};
    if (status) *status = res->status;
    // Parsing runs with exceptions off, so a body that is not JSON gives a discarded value.
    return json::parse(res->body, nullptr, false);
  }
};

// The running program's bridge, once it has written state/bridge.json.
inline bool waitBridge(const fs::path& dataDir, Program& p, Bridge& b, std::chrono::seconds limit = 120s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  const fs::path file = dataDir / "state" / "bridge.json";
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(file)) {
      auto j = json::parse(slurp(file), nullptr, false);
      // A file that is still being written fails to parse or lacks url, and is simply read again
      // on the next pass.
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

inline std::string snmpget(int port, const std::string& oid) {
  // The query uses v2c with a 2-second timeout and 2 retries, and -Oqv prints only the value.
  // Errors go to the same stream, so failures come back as text.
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

inline int freeUDPPort() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 on loopback lets the kernel choose a port, which is read back before the
  // socket is closed.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}


}  // namespace program_harness
