// Cost of one rack tick with a full rack: the views of 32 running instances
// and the events drained since the last tick, as the tick task builds them
// four times a second; with SNMP traffic arriving meanwhile, with a full
// pending list of 500 events, and with the JSON encoding the page bridge adds.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "mibcontainer/container.h"
#include "mibcontainer/scan.h"
#include "free_port.h"
#include "rack/manager.h"
#include "tindel/paths.h"

namespace {

namespace fs = std::filesystem;

// An SNMPv2c GET of sysUpTime.0 with the default community.
const unsigned char kGet[] = {0x30, 0x29, 0x02, 0x01, 0x01, 0x04, 0x06, 'q',  'o',  'r',  'v',  'i',  'x',  0xa0, 0x1c,
                              0x02, 0x04, 0x00, 0x00, 0x10, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x0e, 0x30,
                              0x0c, 0x06, 0x08, 0x2b, 0x06, 0x01, 0x02, 0x01, 0x01, 0x03, 0x00, 0x05, 0x00};

// One rack with rack::kMaxInstances running instances, built in a temporary folder and shared by
// every BM_RackTick argument set through rackOnce.
struct Rack {
  std::string root;
  std::unique_ptr<mibcontainer::Container> container;
  std::unique_ptr<rack::Manager> manager;
  std::vector<int> ports;
  // Size of the last JSON-encoded tick payload; it stays 0 until a tick runs with encodeJSON set.
  std::atomic<size_t> lastPayloadBytes{0};
  bool encodeJSON = false;

  Rack() {
    char tmpl[] = "/tmp/corvane-rackbench-XXXXXX";
    root = ::mkdtemp(tmpl);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    auto tindelMgr = tindel::NewManager(root + "/data");
    if (!tindelMgr || !tindelMgr->Bootstrap()) std::abort();
    const auto paths = tindelMgr->GetPaths();
    container = std::make_unique<mibcontainer::Container>(
        mibcontainer::ContainerPaths{paths.MIBsBaseDir, paths.MIBsDir, paths.ProfilesDir, paths.ScenariosDir});
    // The catalogue is loaded before the manager is made from it; a failed refresh prints its
    // message and aborts, as every setup failure here does.
    if (auto s = container->RefreshContainer(); !s) {
      std::cerr << s.error().Message() << "\n";
      std::abort();
    }
    // JSON is encoded only while encodeJSON is set, so the json cases add the encoding cost inside
    // emitTick.
    auto m = rack::NewManager(*container, [this](const rack::RackTickPayload& p) {
      if (encodeJSON) lastPayloadBytes = nlohmann::json(p).dump().size();
    }, paths);
    if (!m) std::abort();
    manager = std::move(*m);
    // One free port per instance; ports[0] goes to the instance the manager starts with, and the
    // rest go to added instances.
    for (size_t i = 0; i < rack::kMaxInstances; ++i) ports.push_back(freePort());
    // The first instance's network settings are copied, given its own port and bound to a specific
    // IPv4 address.
    snmpengine::Config c = manager->GetRackState().Instances[0].SNMPConfig;
    c.Port = ports[0];
    c.BindMode = snmpengine::kBindSpecificIPv4;
    (void)manager->UpdateNetworkConfig("ups-01", c);
    // Odd indices use XUPS-MIB and even ones pass an empty module, all with 3 phases; for example,
    // i = 1 gets XUPS-MIB and i = 2 gets "".
    for (size_t i = 1; i < ports.size(); ++i) (void)manager->AddInstance({"", i % 2 ? "XUPS-MIB" : "", 3, ports[i]});
    (void)manager->StartAllInstances();
  }
  // The manager is released first, then the catalogue it was built from, and last the temporary
  // folder.
  ~Rack() {
    manager.reset();
    container.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// The function-local static builds the rack on first use and keeps it until the program exits.
Rack& rackOnce() {
  static Rack r;
  return r;
}

// Sends GETs round-robin to every instance as fast as it can while running.
class Traffic {
 public:
  explicit Traffic(const std::vector<int>& ports) : ports_(ports) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    thread_ = std::jthread([this](std::stop_token st) {
      char sink[2048];
      // i selects ports round-robin; with 32 ports, i = 33 sends to ports[1].
      for (size_t i = 0; !st.stop_requested(); ++i) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(ports_[i % ports_.size()]));
        if (::sendto(fd_, kGet, sizeof kGet, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) > 0) ++sent_;
        while (::recv(fd_, sink, sizeof sink, 0) > 0) ++answered_;
        if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  // The thread is stopped and joined before the socket closes, so it never uses a closed
  // descriptor.
  ~Traffic() {
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
  }
  uint64_t answered() const { return answered_; }

 private:
  std::vector<int> ports_;
  int fd_ = -1;
  // Atomic because the traffic thread counts while answered() reads from the benchmark thread.
  std::atomic<uint64_t> sent_{0}, answered_{0};
  std::jthread thread_;
};

void BM_RackTick(benchmark::State& state) {
  Rack& r = rackOnce();
  r.encodeJSON = state.range(1) != 0;
  std::unique_ptr<Traffic> traffic;
  // Traffic lives only for this run and stops when the function returns.
  if (state.range(0) != 0) traffic = std::make_unique<Traffic>(r.ports);
  const int64_t events = state.range(2);
  for (auto _ : state) {
    if (events > 0) {
      // A busy quarter second: the buffer's pending list full.
      state.PauseTiming();
      // Logging runs with timing paused, so only emitTick is measured.
      for (int64_t i = 0; i < events; ++i) r.manager->LogSystemEvent("SNMP", "GET", "GET sysUpTime.0 from 127.0.0.1");
      state.ResumeTiming();
    }
    r.manager->emitTick();
  }
  state.counters["instances"] = static_cast<double>(r.manager->GetRackState().Instances.size());
  // kIsRate divides the answer count by elapsed time, giving answers per second.
  if (traffic) state.counters["snmp_answers/s"] = benchmark::Counter(static_cast<double>(traffic->answered()),
                                                                      benchmark::Counter::kIsRate);
  if (r.encodeJSON) state.counters["payload_bytes"] = static_cast<double>(r.lastPayloadBytes.load());
}
BENCHMARK(BM_RackTick)
    ->ArgNames({"traffic", "json", "events"})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({0, 0, 500})
    ->Args({0, 1, 0})
    ->Args({1, 1, 0})
    ->Args({0, 1, 500})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
