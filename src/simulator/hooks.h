// What a simulator hands to the outside world (traps, log lines) and what it
// takes from it (time, randomness), so that the rack can wire it and tests
// can drive it deterministically.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "oidtree/node.h"

namespace simulator {

// A trap OID (dotted, no leading dot) and its varbinds in order. Varbind
// values follow oidtree::VarBind: int64 for INTEGER, uint64 for Gauge32,
// ".1.3..." text for OBJECT IDENTIFIER.
using TrapHook = std::function<void(const std::string& trapOID, const std::vector<oidtree::VarBind>& varbinds)>;
// Category, operation, message of one inspector log line.
using LogHook = std::function<void(const std::string& category, const std::string& operation,
                                   const std::string& message)>;

struct queuedTrap {
  std::string OID;
  std::vector<oidtree::VarBind> VarBinds;
};

struct alarmDelta {
  std::string Key;
  bool Active = false;
};

// Uniform draws for the physics: Float64 in [0, 1), Intn in [0, n).
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual double Float64() = 0;
  virtual int Intn(int n) = 0;
};
std::unique_ptr<RandomSource> NewRandomSource(uint64_t seed);

struct Options {
  // Wall clock for timestamps and the SNMP uptime; system clock when empty.
  std::function<common::SystemTime()> Now;
  // Seeded from the clock in nanoseconds when empty.
  std::unique_ptr<RandomSource> Random;
  // Real time between two ticks of the tick task; each tick always advances
  // the simulation by one second.
  std::chrono::nanoseconds TickPeriod = std::chrono::seconds(1);
};

}  // namespace simulator
