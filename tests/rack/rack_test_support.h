// Shared set-up of the rack tests: one data folder laid out from the embedded
// seeds with one catalogue scan for the whole test program, a private state
// folder (rack.json, certificates) per test, a private credential key, free
// loopback ports and Net-SNMP's snmpget.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mibcontainer/container.h"
#include "rack/manager.h"
#include "tindel/paths.h"

namespace racktest {

namespace fs = std::filesystem;

inline std::string makeTempDir(const char* prefix) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

// The data folder and catalogue shared by every test of the program.
class World {
 public:
  static World& Get() {
    static World world;
    return world;
  }
  const tindel::Paths& paths() const { return paths_; }
  mibcontainer::Container& container() { return *container_; }

 private:
  World() {
    root_ = makeTempDir("corvane-racktest");
    // Credentials of the tests are protected with a key of their own.
    ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    auto mgr = tindel::NewManager(root_ + "/data");
    if (!mgr) {
      ADD_FAILURE() << mgr.error().Message();
      return;
    }
    auto report = mgr->Bootstrap();
    if (!report) ADD_FAILURE() << report.error().Message();
    paths_ = mgr->GetPaths();
    mibcontainer::ScanOptions options;
    options.WorkerPath = std::string(CORVANE_BINARY_DIR) + "/corvane-mibscan";
    container_ = std::make_unique<mibcontainer::Container>(
        mibcontainer::ContainerPaths{paths_.MIBsBaseDir, paths_.MIBsDir, paths_.ProfilesDir, paths_.ScenariosDir},
        options);
    auto snap = container_->RefreshContainer();
    if (!snap) ADD_FAILURE() << "catalogue scan: " << snap.error().Message();
  }
  ~World() {
    container_.reset();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  std::string root_;
  tindel::Paths paths_;
  std::unique_ptr<mibcontainer::Container> container_;
};

// A state folder of its own for one test: the shared data folder's layout
// with rack.json and the certificates elsewhere.
class StateDir {
 public:
  StateDir() : dir_(makeTempDir("corvane-rackstate")) {
    paths_ = World::Get().paths();
    paths_.StateDir = dir_ + "/state";
    paths_.CertsDir = dir_ + "/state/certs";
    paths_.RackFile = dir_ + "/state/rack.json";
    fs::create_directories(paths_.CertsDir);
  }
  ~StateDir() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  StateDir(const StateDir&) = delete;
  StateDir& operator=(const StateDir&) = delete;

  const tindel::Paths& paths() const { return paths_; }
  const std::string& rackFile() const { return paths_.RackFile; }
  std::string dir() const { return paths_.StateDir; }

  std::unique_ptr<rack::Manager> newManager(rack::TickEmitter onTick = {}) const {
    auto m = rack::NewManager(World::Get().container(), std::move(onTick), paths_);
    if (!m) {
      ADD_FAILURE() << m.error().Message();
      return nullptr;
    }
    return std::move(*m);
  }
  common::Result<std::unique_ptr<rack::Manager>> tryNewManager() const {
    return rack::NewManager(World::Get().container(), {}, paths_);
  }

  std::string read() const { return readFile(paths_.RackFile); }
  void write(const std::string& text) const {
    std::ofstream out(paths_.RackFile, std::ios::binary | std::ios::trunc);
    out << text;
  }
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string dir_;
  tindel::Paths paths_;
};

// A UDP port on 127.0.0.1 that was free a moment ago. Each call asks the
// system for a new one and keeps the last few out of the way, so a batch of
// calls gives distinct ports.
inline int freeUDPPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline std::vector<int> freeUDPPorts(size_t n) {
  std::vector<int> ports;
  while (ports.size() < n) {
    const int p = freeUDPPort();
    if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
  }
  return ports;
}

// Net-SNMP without MIBs or user configuration, numeric output, 1 s timeout.
inline std::string netsnmpCommand(const std::string& tool, const std::string& args) {
  static const std::string state = [] {
    std::string d = makeTempDir("corvane-racknetsnmp");
    fs::create_directories(d + "/cert_indexes");
    return d;
  }();
  return "env SNMPCONFPATH=/nonexistent SNMP_PERSISTENT_DIR=" + state + " MIBS= MIBDIRS=/nonexistent " + tool +
         " -t 1 -r 2 -m '' -On " + args + " 2>&1";
}

struct ToolRun {
  FILE* pipe = nullptr;
  std::string out;
  int exitCode = -1;
};

// Starts every command at once, then collects them: the commands run
// side by side.
inline std::vector<ToolRun> runConcurrently(const std::vector<std::string>& commands) {
  std::vector<ToolRun> runs(commands.size());
  for (size_t i = 0; i < commands.size(); ++i) runs[i].pipe = ::popen(commands[i].c_str(), "r");
  for (auto& r : runs) {
    if (!r.pipe) continue;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, r.pipe)) > 0) r.out.append(buf, n);
    const int st = ::pclose(r.pipe);
    r.pipe = nullptr;
    r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return runs;
}

}  // namespace racktest
