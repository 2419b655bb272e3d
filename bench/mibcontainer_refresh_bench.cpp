// The MIB catalogue's costs at start-up and on instance creation: a full
// refresh over the shipped folders (parsing every module in the scan
// worker), the same refresh answered by the scan cache, and building the
// largest module's tree (APC PowerNet-MIB) for three phases.
//
// Run from the build folder (corvane-mibscan must sit beside this program);
// the seed folders are found from CORVANE_SOURCE_DIR or above the program.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "mibcontainer/container.h"
#include "oidtree/tree.h"

namespace fs = std::filesystem;
using namespace mibcontainer;

namespace {

std::string sourceDir() {
  if (const char* env = std::getenv("CORVANE_SOURCE_DIR")) return env;
  std::error_code ec;
  for (fs::path p = fs::read_symlink("/proc/self/exe", ec).parent_path(); !p.empty(); p = p.parent_path()) {
    if (fs::exists(p / "seeds" / "mibs_vendors")) return p.string();
    if (p == p.root_path()) break;
  }
  return ".";
}

ContainerPaths shippedPaths() {
  const std::string src = sourceDir();
  return ContainerPaths{src + "/seeds/mibs_base", src + "/seeds/mibs_vendors", src + "/seeds/profiles",
                        src + "/seeds/scenarios"};
}

// A private folder for the scan cache, removed when the program ends.
struct CacheDir {
  std::string dir;
  CacheDir() {
    std::string tmpl = (fs::temp_directory_path() / "corvane-mibbench-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) dir = tmpl;
  }
  ~CacheDir() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

std::string cacheFile() {
  static const CacheDir cache;
  return cache.dir.empty() ? std::string() : cache.dir + "/scan-cache.json";
}

void BM_FullRefresh(benchmark::State& state) {
  Container c(shippedPaths());
  for (auto _ : state) {
    auto r = c.RefreshContainer();
    if (!r.ok()) {
      state.SkipWithError(r.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(r.value());
  }
}
BENCHMARK(BM_FullRefresh)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RefreshFromScanCache(benchmark::State& state) {
  ScanOptions options;
  options.CacheFile = cacheFile();
  Container c(shippedPaths(), options);
  if (auto warm = c.RefreshContainer(); !warm.ok()) {
    state.SkipWithError(warm.error().Message().c_str());
    return;
  }
  for (auto _ : state) {
    auto r = c.RefreshContainer();
    if (!r.ok()) {
      state.SkipWithError(r.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(r.value());
  }
}
BENCHMARK(BM_RefreshFromScanCache)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildTreePowerNetThreePhases(benchmark::State& state) {
  ScanOptions options;
  options.CacheFile = cacheFile();
  static Container c(shippedPaths(), options);
  static const bool ready = c.RefreshContainer().ok();
  if (!ready) {
    state.SkipWithError("refresh failed");
    return;
  }
  size_t nodes = 0;
  for (auto _ : state) {
    auto t = c.BuildTree("PowerNet-MIB", 3);
    if (!t.ok()) {
      state.SkipWithError(t.error().Message().c_str());
      return;
    }
    nodes = t.value()->Len();
    benchmark::DoNotOptimize(t.value());
  }
  state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_BuildTreePowerNetThreePhases)->Unit(benchmark::kMillisecond);

}  // namespace
