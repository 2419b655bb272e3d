// Footprint of a full rack: 32 PowerNet-MIB 3-phase instances, running, with
// battery physics, grid/load jitter and chaos on and nobody asking. Reports
// the resident memory the rack adds per instance and the share of a core the
// process uses while idle. The tick emitter is set, as in the program, and
// encodes nothing, as the program does while no page is open.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "mibcontainer/container.h"
#include "free_port.h"
#include "rack/manager.h"
#include "tindel/paths.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kModule = "PowerNet-MIB";

double residentMB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

void BM_RackFootprint(benchmark::State& state) {
  const auto idle = std::chrono::seconds(state.range(0));
  for (auto _ : state) {
    char tmpl[] = "/tmp/corvane-footprint-XXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    auto tindelMgr = tindel::NewManager(root + "/data");
    if (!tindelMgr || !tindelMgr->Bootstrap()) std::abort();
    const auto paths = tindelMgr->GetPaths();
    auto container = std::make_unique<mibcontainer::Container>(
        mibcontainer::ContainerPaths{paths.MIBsBaseDir, paths.MIBsDir, paths.ProfilesDir, paths.ScenariosDir});
    if (auto s = container->RefreshContainer(); !s) {
      std::cerr << s.error().Message() << "\n";
      std::abort();
    }
    std::atomic<size_t> ticks{0};
    auto m = rack::NewManager(*container, [&](const rack::RackTickPayload&) { ++ticks; }, paths);
    if (!m) std::abort();
    auto manager = std::move(*m);
    manager->Start();
    const double before = residentMB();

    const simulator::PhysicsConfig physics{.AutoBatteryDischarge = true, .GridAndLoadJitter = true, .ChaosMode = true};
    const std::string first = manager->GetRackState().Instances[0].ID;
    snmpengine::Config c = manager->GetRackState().Instances[0].SNMPConfig;
    c.Port = freePort();
    c.BindMode = snmpengine::kBindSpecificIPv4;
    (void)manager->UpdateNetworkConfig(first, c);
    if (!manager->SetInstanceMIB(first, kModule, 3)) std::abort();
    for (size_t i = 1; i < rack::kMaxInstances; ++i) {
      if (!manager->AddInstance({"", kModule, 3, freePort()})) std::abort();
    }
    (void)manager->StartAllInstances();
    for (const auto& inst : manager->GetRackState().Instances) (void)manager->SetPhysicsConfig(inst.ID, physics);
    // Let allocations settle (first ticks, thread stacks) before measuring.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double full = residentMB();

    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(idle);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;

    const double n = static_cast<double>(manager->GetRackState().Instances.size());
    state.counters["instances"] = n;
    state.counters["rss_total_MB"] = residentMB();
    state.counters["rss_rack_MB"] = full - before;
    state.counters["rss_per_instance_MB"] = (full - before) / n;
    state.counters["idle_cpu_pct_of_core"] = 100.0 * cpu / wall;
    state.counters["rack_ticks"] = static_cast<double>(ticks.load());

    // A catalogue refresh rebuilds every module and profile: after 50 of
    // them the resident size must come back to the rack's.
    for (int i = 0; i < 50; ++i) {
      if (!container->RefreshContainer()) std::abort();
      manager->RefreshActiveProfiles();
    }
    std::this_thread::sleep_for(2 * rack::kTickPeriod);
    state.counters["rss_after_50_refreshes_MB"] = residentMB();

    manager->Stop();
    manager.reset();
    container.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
}
BENCHMARK(BM_RackFootprint)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
