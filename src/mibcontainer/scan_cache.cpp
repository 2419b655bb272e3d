/*
 * Builds the scan cache's key and stores the cache as one JSON file. `ScanFingerprint` feeds each
 * part, length first, through two FNV-1a accumulators with different primes and counts the parts.
 * The key is 32 hex digits, a dash and that count. A read gives nothing unless the format, the key
 * and every module decode. A write goes to a per-process temporary file, which is then renamed
 * over the cache path.
 */
#include "mibcontainer/scan_cache.h"

#include "common/file_write.h"
#include "common/path_text.h"
#include "platform/files.h"


#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace mibcontainer {

using nlohmann::json;

namespace {

void removeFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(common::PathFromUtf8(path), ec);
}

// 2: modules carry their tables and INDEX clauses; 3: objects their ranges
// and SIZEs.
constexpr int kCacheFormat = 4;

// One FNV-1a pass: each byte is xored in, then multiplied by `prime`, wrapping modulo 2^64.
uint64_t fnv(uint64_t h, std::string_view s, uint64_t prime) {
  for (unsigned char c : s) {
    h ^= c;
    h *= prime;
  }
  return h;
}

// Sixteen lowercase, zero-padded digits: 255 gives "00000000000000ff".
std::string hex(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

json moduleMap(const std::map<std::string, ModuleDef>& m) {
  json out = json::object();
  for (const auto& [name, def] : m) out[name] = def;
  return out;
}

bool readModuleMap(const json& j, std::map<std::string, ModuleDef>& out) {
  if (!j.is_object()) return false;
  for (const auto& [name, def] : j.items()) {
    auto m = ModuleDefFromJSON(def);
    // One module that fails to decode rejects the whole cache.
    if (!m) return false;
    out.emplace(name, std::move(m.value()));
  }
  return true;
}

}  // namespace

void ScanFingerprint::Add(std::string_view part) {
  // Length first, so that ("ab","c") and ("a","bc") differ.
  const std::string len = std::to_string(part.size()) + ":";
  a_ = fnv(fnv(a_, len, 1099511628211ull), part, 1099511628211ull);
  b_ = fnv(fnv(b_, len, 0x100000001b3ull ^ 0x9e3779b97f4a7c15ull), part, 0x100000001b3ull ^ 0x9e3779b97f4a7c15ull);
  ++parts_;
}

void ScanFingerprint::AddFile(const std::string& name, std::string_view content) {
  Add(name);
  Add(content);
}

// For example, one `AddFile` call on a fresh fingerprint gives a key ending in "-2".
std::string ScanFingerprint::Key() const { return hex(a_) + hex(b_) + "-" + std::to_string(parts_); }

std::optional<ScanResult> ReadScanCache(const std::string& path, const std::string& key) {
  if (path.empty()) return std::nullopt;
  std::ifstream in(common::PathFromUtf8(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  // Parsing without exceptions: invalid JSON yields a discarded value, which fails `is_object`.
  json j = json::parse(ss.str(), nullptr, false);
  // A cache for other folders or another format is ignored here, not deleted; the next write
  // replaces it.
  if (!j.is_object() || j.value("format", 0) != kCacheFormat || j.value("key", std::string()) != key) {
    return std::nullopt;
  }
  ScanResult r;
  auto files = j.find("files");
  if (files == j.end() || !files->is_array()) return std::nullopt;
  for (const auto& f : *files) r.Files.push_back(FileStatusFromJSON(f));
  if (!readModuleMap(j.value("modules", json()), r.Modules) ||
      !readModuleMap(j.value("baseModules", json()), r.BaseModules)) {
    return std::nullopt;
  }
  r.FromCache = true;
  return r;
}

void WriteScanCache(const std::string& path, const std::string& key, const ScanResult& result) {
  if (path.empty()) return;
  json j = {{"format", kCacheFormat}, {"key", key}, {"files", result.Files}};
  j["modules"] = moduleMap(result.Modules);
  j["baseModules"] = moduleMap(result.BaseModules);
  // The process id keeps two processes from writing the same temporary file. The stream never
  // writes to `path` itself.
  const std::string tmp = path + ".tmp" + std::to_string(platform::ProcessID());
  {
    std::ofstream out(common::PathFromUtf8(tmp), std::ios::binary | std::ios::trunc);
    if (!out) return;
    // `replace` substitutes invalid UTF-8 in strings rather than throwing.
    out << j.dump(-1, ' ', false, json::error_handler_t::replace);
    if (!out) {
      out.close();
      removeFile(tmp);
      return;
    }
  }
  if (common::RenameOver(tmp, path) != 0) removeFile(tmp);
}

}  // namespace mibcontainer
