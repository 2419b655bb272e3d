// The simulator's once-a-second work on the largest vendor tree: a tick that
// changes the state (synchronisation into the tree and publication), an idle
// tick, and an operator control. The tree is PowerNet-MIB with three phases
// as the catalogue builds it, served beside the UPS-MIB; without the
// catalogue a synthetic tree of the same size stands in.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "mibcontainer/container.h"
#include "simulator/simulator.h"

using namespace simulator;

namespace {

struct Fixture {
  std::shared_ptr<oidtree::Tree> tree;
  mibcontainer::ProfilePtr profile;
  std::string module;
};

std::shared_ptr<oidtree::Tree> syntheticTree(size_t n) {
  std::vector<oidtree::Node> nodes;
  nodes.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    oidtree::Node node;
    node.Oid = oidtree::OID{1, 3, 6, 1, 4, 1, 318, 1, 1, static_cast<uint32_t>(i / 50), 1,
                            static_cast<uint32_t>(i % 50), 0};
    node.ASNType = i % 3 ? "Gauge32" : "OctetString";
    node.Value = i % 3 ? common::Value{static_cast<uint32_t>(i)} : common::Value{std::string("text")};
    node.Description = std::string(200, 'd');
    nodes.push_back(std::move(node));
  }
  auto t = std::make_shared<oidtree::Tree>();
  t->ReplaceAll(std::move(nodes));
  return t;
}

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture fx;
    const std::string src = std::filesystem::path(__FILE__).parent_path().parent_path().string();
    mibcontainer::Container c({src + "/seeds/mibs_base", src + "/seeds/mibs_vendors", src + "/seeds/profiles",
                               src + "/seeds/scenarios"});
    auto refreshed = c.RefreshContainer();
    auto tree = refreshed.ok() ? c.BuildTree("PowerNet-MIB", 3) : common::Result<std::shared_ptr<oidtree::Tree>>(
                                                                      refreshed.error());
    if (tree.ok()) {
      fx.tree = *tree;
      fx.profile = c.GetProfile("PowerNet-MIB");
      fx.module = "PowerNet-MIB";
    } else {
      std::fprintf(stderr, "catalogue unavailable (%s); using a synthetic tree\n", tree.error().Message().c_str());
      fx.tree = syntheticTree(6000);
      fx.module = "synthetic";
    }
    std::fprintf(stderr, "tree: %s, %zu nodes\n", fx.module.c_str(), fx.tree->Len());
    return fx;
  }();
  return f;
}

std::shared_ptr<Simulator> newSim(const Fixture& f, int alarms) {
  // Each simulator writes its own copy, as each instance has its own tree.
  auto sim = Simulator::New("ups-bench", "UPS-BENCH", f.module, 3, f.tree->Clone(), f.profile,
                            [](const std::string&, const std::vector<oidtree::VarBind>&) {}, nullptr);
  const char* keys[] = {"OVERLOAD", "OVERTEMP", "FAN_FAILURE"};
  for (int i = 0; i < alarms; ++i) (void)sim->SetAlarm(keys[i], true);
  return sim;
}

// CPU time of the calling thread, which does all of a tick's work.
double threadCPUSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU time per call, and what 32 instances doing one call a second cost in
// per cent of one core.
void reportPerSecondLoad(benchmark::State& s, double cpuSeconds) {
  const double perCall = cpuSeconds / static_cast<double>(s.iterations());
  s.counters["cpu_us_per_call"] = perCall * 1e6;
  s.counters["core_pct_32_per_s"] = perCall * 32 * 100;
}

// On battery every tick changes the seconds-on-battery count, so every tick
// synchronises the tree and publishes (to one subscriber that never reads).
void tickOnBattery(benchmark::State& s, const std::shared_ptr<Simulator>& sim) {
  (void)sim->SetPowerMode("ON_BATTERY");
  auto sub = sim->SubscribeSnapshots(16);
  const double start = threadCPUSeconds();
  for (auto _ : s) sim->StepTick(std::chrono::seconds(1));
  reportPerSecondLoad(s, threadCPUSeconds() - start);
  sub.Cancel();
}

void BM_TickWithChange(benchmark::State& s) { tickOnBattery(s, newSim(fixture(), static_cast<int>(s.range(0)))); }
BENCHMARK(BM_TickWithChange)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

// The same with unbalanced phases: every phase row is written from its own phase.
void BM_TickUnbalancedPhases(benchmark::State& s) {
  auto sim = newSim(fixture(), 0);
  (void)sim->SetPhaseSlider(2, "input_voltage", 212);
  (void)sim->SetPhaseSlider(3, "output_load_pct", 70);
  tickOnBattery(s, sim);
}
BENCHMARK(BM_TickUnbalancedPhases)->Unit(benchmark::kMicrosecond);

void BM_IdleTick(benchmark::State& s) {
  auto sim = newSim(fixture(), 0);
  const double start = threadCPUSeconds();
  for (auto _ : s) sim->StepTick(std::chrono::seconds(1));
  reportPerSecondLoad(s, threadCPUSeconds() - start);
}
BENCHMARK(BM_IdleTick)->Unit(benchmark::kMicrosecond);

void BM_SetSlider(benchmark::State& s) {
  auto sim = newSim(fixture(), 0);
  double v = 200;
  for (auto _ : s) {
    (void)sim->SetSlider("input_voltage", v);
    v = v >= 250 ? 200 : v + 1;
  }
}
BENCHMARK(BM_SetSlider)->Unit(benchmark::kMicrosecond);

// 32 instances ticking one after another, as 32 tick tasks would each second.
void BM_Tick32Instances(benchmark::State& s) {
  std::vector<std::shared_ptr<Simulator>> sims;
  for (int i = 0; i < 32; ++i) {
    sims.push_back(newSim(fixture(), i % 3));
    (void)sims.back()->SetPowerMode("ON_BATTERY");
  }
  const double start = threadCPUSeconds();
  for (auto _ : s)
    for (auto& sim : sims) sim->StepTick(std::chrono::seconds(1));
  const double perRound = (threadCPUSeconds() - start) / static_cast<double>(s.iterations());
  s.counters["core_pct_at_1_round_per_s"] = perRound * 100;
}
BENCHMARK(BM_Tick32Instances)->Unit(benchmark::kMillisecond);

}  // namespace
