// The scan cache: the result of the last scan, reused while the MIB folders
// and the worker are unchanged, so that a start-up with the usual folders
// does not parse every module again (the APC module alone takes seconds).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mibcontainer/scan.h"

namespace mibcontainer {

// Accumulates what a scan result depends on into a key.
class ScanFingerprint {
 public:
  void Add(std::string_view part);
  void AddFile(const std::string& name, std::string_view content);
  std::string Key() const;

 private:
  uint64_t a_ = 1469598103934665603ull;  // two independent FNV-1a streams
  uint64_t b_ = 0x84222325cbf29ce4ull;
  uint64_t parts_ = 0;
};

std::optional<ScanResult> ReadScanCache(const std::string& path, const std::string& key);
// Best effort: a cache that cannot be written is simply not there next time.
void WriteScanCache(const std::string& path, const std::string& key, const ScanResult& result);

}  // namespace mibcontainer
