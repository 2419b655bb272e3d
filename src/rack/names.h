// Names and endpoints of new instances, worked out from the names and agent
// configurations already in the rack. Pure functions, so the rules can be
// checked without a rack.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "snmpengine/config.h"

namespace rack {

// Trimmed and upper-cased: the form in which names are compared.
std::string nameKey(std::string_view name);

// The number after "UPS-" (trimmed, any case) when it is a positive decimal
// integer, else 0: "ups-07" gives 7, "UPS-x" and "Rack 1" give 0.
int64_t parseUPSIndex(std::string_view name);

// "UPS-%02d".
std::string formatUPSName(int64_t n);

// The first "UPS-%02d" after `k` that `used` does not hold, with `k` moved to
// its number; past the largest number the count goes on from 1.
std::string nextFreeUPSName(int64_t& k, const std::function<bool(const std::string&)>& used);

inline constexpr size_t kMaxNameChars = 64;

// A name an instance may be given: not empty, at most 64 characters.
common::Status checkInstanceName(std::string_view trimmedName);

// An empty (after trimming) name is never in use.
bool isNameUsed(const std::vector<std::string>& names, std::string_view name);

// The first free "UPS-%02d" after both the instance count and the highest UPS
// index among the names.
std::string nextSequentialName(const std::vector<std::string>& names);

// "<source> (Clone)", then "<source> (Clone 2)", "(Clone 3)", ...; the next
// sequential name for a blank source.
std::string nextUniqueCloneName(const std::vector<std::string>& names, std::string_view source);

struct Endpoint {
  std::string BindMode;
  std::string BindIP;
  int64_t Port = 0;
  bool operator==(const Endpoint&) const = default;
};

// A rack whose agents all sit on 127.0.0.N port 161 (1 <= N <= 253) continues
// with the next loopback address; any other rack gets the port after the
// highest one above 1160 (below 65535) on every IPv4 address.
Endpoint nextSequentialEndpoint(const std::vector<snmpengine::Config>& configs);

// Names repaired at load: a blank name or one already seen (trimmed, any case)
// becomes the first free "UPS-%02d" after the highest UPS index of all names;
// the others stay exactly as stored. Returns whether anything changed.
bool repairNames(std::vector<std::string>& names);

}  // namespace rack
