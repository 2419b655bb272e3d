/*
 * Derives names and endpoints for new rack instances from what the rack already holds, and repairs
 * blank or duplicate names at load. Names are compared only through nameKey, so " ups-03" and
 * "UPS-03" clash. nextSequentialName, repairNames and the blank-source case of nextUniqueCloneName
 * all count upward through nextFreeUPSName until the caller's predicate reports a name free.
 * nextSequentialEndpoint works from the agent configurations alone.
 */
#include "rack/names.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>

#include "common/text.h"

namespace rack {

namespace {

// Only ASCII a-z is folded; other bytes, including UTF-8 sequences, pass through unchanged.
std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Go-style decimal: an optional sign, then digits only.
bool parseDecimal(std::string_view s, int64_t& out) {
  // The plus sign is dropped here, so "+5" reads as 5.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto r = common::ParseInt64(s);
  if (!r) return false;
  out = *r;
  return true;
}

}  // namespace

std::string nameKey(std::string_view name) { return upper(common::TrimSpace(name)); }

int64_t parseUPSIndex(std::string_view name) {
  const std::string key = nameKey(name);
  // Example: " ups- 07 " keys to "UPS- 07", the rest trims to "07" and gives 7; zero and negative
  // numbers also give 0.
  if (key.rfind("UPS-", 0) != 0) return 0;
  int64_t n = 0;
  if (!parseDecimal(common::TrimSpace(std::string_view(key).substr(4)), n)) return 0;
  return n > 0 ? n : 0;
}

std::string nextFreeUPSName(int64_t& k, const std::function<bool(const std::string&)>& used) {
  for (;;) {
    // A counter at the top of the range (a name like UPS-9223372036854775807)
    // starts again from 1: a rack holds a few dozen names, one is free soon.
    k = k >= INT64_MAX || k < 0 ? 1 : k + 1;
    std::string candidate = formatUPSName(k);
    if (!used(candidate)) return candidate;
  }
}

std::string formatUPSName(int64_t n) {
  char buf[32];
  // Pads to at least two digits: 7 gives "UPS-07", 123 gives "UPS-123"; 32 bytes hold the prefix
  // plus any int64.
  std::snprintf(buf, sizeof buf, "UPS-%02lld", static_cast<long long>(n));
  return buf;
}

common::Status checkInstanceName(std::string_view name) {
  if (name.empty()) return common::Error("instance name cannot be empty");
  size_t chars = 0;
  // Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é" is two bytes but one
  // character.
  for (unsigned char c : name) chars += (c & 0xC0) != 0x80;
  if (chars > kMaxNameChars) {
    return common::Error("instance name is " + std::to_string(chars) + " characters long; the limit is " +
                         std::to_string(kMaxNameChars));
  }
  return common::Ok();
}

bool isNameUsed(const std::vector<std::string>& names, std::string_view name) {
  const std::string key = nameKey(name);
  if (key.empty()) return false;
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return nameKey(n) == key; });
}

std::string nextSequentialName(const std::vector<std::string>& names) {
  // Starting from the count, {"UPS-01", "Rack A", "Rack B"} gives max(3, 1) = 3 and the first
  // candidate UPS-04.
  int64_t n = static_cast<int64_t>(names.size());
  for (const auto& name : names) n = std::max(n, parseUPSIndex(name));
  return nextFreeUPSName(n, [&](const std::string& c) { return isNameUsed(names, c); });
}

std::string nextUniqueCloneName(const std::vector<std::string>& names, std::string_view source) {
  const std::string base(common::TrimSpace(source));
  if (base.empty()) return nextSequentialName(names);
  std::string candidate = base + " (Clone)";
  // Checked case-insensitively: with "Main (Clone)" taken the loop tries "Main (Clone 2)", then 3,
  // and so on.
  for (int i = 2; isNameUsed(names, candidate); ++i) candidate = base + " (Clone " + std::to_string(i) + ")";
  return candidate;
}

namespace {

// N of "127.0.0.N" when 1 <= N <= 253, else 0.
int loopbackFleetIndex(const snmpengine::Config& c) {
  if (c.BindMode != snmpengine::kBindSpecificIPv4 || c.Port != 161) return 0;
  constexpr std::string_view prefix = "127.0.0.";
  if (c.BindIP.rfind(prefix, 0) != 0) return 0;
  int64_t n = 0;
  if (!parseDecimal(std::string_view(c.BindIP).substr(prefix.size()), n)) return 0;
  // The bound 253 keeps the next address, N + 1, at most 127.0.0.254.
  return n >= 1 && n <= 253 ? static_cast<int>(n) : 0;
}

}  // namespace

Endpoint nextSequentialEndpoint(const std::vector<snmpengine::Config>& configs) {
  if (!configs.empty()) {
    int highest = 0;
    bool fleet = true;
    for (const auto& c : configs) {
      const int n = loopbackFleetIndex(c);
      if (n == 0) {
        fleet = false;
        break;
      }
      highest = std::max(highest, n);
    }
    if (fleet) return {snmpengine::kBindSpecificIPv4, "127.0.0." + std::to_string(highest + 1), 161};
  }
  int64_t p = 1160;
  for (const auto& c : configs) {
    // Ports at or below 1160, and 65535 itself, are passed over: ports {161, 1163} give 1164, and
    // an empty rack gets 1161.
    if (c.Port > p && c.Port < 65535) p = c.Port;
  }
  return {snmpengine::kBindIPv4Any, "127.0.0.1", p + 1};
}

bool repairNames(std::vector<std::string>& names) {
  int64_t k = 0;
  for (const auto& n : names) k = std::max(k, parseUPSIndex(n));
  std::set<std::string> seen;
  bool changed = false;
  for (auto& name : names) {
    const std::string key = nameKey(name);
    if (!key.empty() && !seen.count(key)) {
      seen.insert(key);
      continue;
    }
    // k began at the highest index over all names, duplicates included, so generated numbers sit
    // above every stored one. Example: {"UPS-02", "ups-02", " "} keeps the first, renames the
    // second UPS-03 and the third UPS-04.
    const std::string candidate = nextFreeUPSName(k, [&](const std::string& c) { return seen.count(nameKey(c)) > 0; });
    name = candidate;
    seen.insert(nameKey(candidate));
    changed = true;
  }
  return changed;
}

}  // namespace rack
