// state/rack.json is the user's file and survives crashes, disk faults and
// hand edits: any bytes must either load (repaired where needed, with a copy
// of the original when the rack keeps less of it) or fail start-up with one
// of the rack file's own messages. Never a crash.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "mibcontainer/container.h"
#include "rack/manager.h"
#include "rack/persistence.h"
#include "tindel/paths.h"

namespace fs = std::filesystem;

namespace {

// Full start-ups are run for racks up to this size; larger ones (SNMPv3 keys
// are derived per instance) are only decoded, to keep each input quick.
constexpr size_t kMaxWiredInstances = 4;

struct World {
  std::string root;
  tindel::Paths paths;
  std::unique_ptr<mibcontainer::Container> catalogue;

  World() {
    char tmpl[] = "/tmp/corvane-rackfuzz-XXXXXX";
    root = ::mkdtemp(tmpl);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    // A MIB folder with one (unparsable) file: the vendor modules are not
    // laid out, the scan stays short, and UPS-MIB comes from the base folder.
    fs::create_directories(root + "/data/mibs");
    std::ofstream(root + "/data/mibs/empty.txt") << "";
    auto mgr = tindel::NewManager(root + "/data");
    if (!mgr || !mgr->Bootstrap()) std::abort();
    paths = mgr->GetPaths();
    catalogue = std::make_unique<mibcontainer::Container>(
        mibcontainer::ContainerPaths{paths.MIBsBaseDir, paths.MIBsDir, paths.ProfilesDir, paths.ScenariosDir});
    if (!catalogue->RefreshContainer()) std::abort();
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

size_t backupCount(const std::string& stateDir) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(stateDir, ec)) {
    if (startsWith(e.path().filename().string(), "rack.json.bak-")) ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto decoded = rack::decodeRackFile(text);
  if (decoded.ok() && decoded->Instances.size() > kMaxWiredInstances) return 0;

  std::error_code ec;
  fs::remove_all(world.paths.StateDir, ec);
  fs::create_directories(world.paths.StateDir);
  {
    std::ofstream out(world.paths.RackFile, std::ios::binary);
    out << text;
  }
  auto m = rack::NewManager(*world.catalogue, {}, world.paths);
  if (!m) {
    const std::string& msg = m.error().Message();
    if (!startsWith(msg, "parse rack.json: ") && !startsWith(msg, "read rack.json: ") &&
        msg != "failed to initialize any virtual UPS instance from rack.json") {
      std::fprintf(stderr, "unexpected start-up error: %s\n", msg.c_str());
      __builtin_trap();
    }
    if (decoded.ok() != startsWith(msg, "failed")) __builtin_trap();
    return 0;
  }
  if (!decoded.ok()) __builtin_trap();  // loaded what does not decode
  // A rack that keeps fewer instances than the file lists left a copy.
  const size_t kept = (*m)->GetRackState().Instances.size();
  if (!decoded->Instances.empty() && kept < decoded->Instances.size() && backupCount(world.paths.StateDir) == 0) {
    __builtin_trap();
  }
  return 0;
}
