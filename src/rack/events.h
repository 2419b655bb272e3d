// The packet inspector's log: every request, drop, trap, MQTT publication,
// playbook step and system action of the rack, kept in a bounded buffer that
// the rack tick drains to the page and a newly opened page reads in full.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/shared_mutex.h"
#include "oidtree/varbind_list.h"

namespace rack {

struct InstanceView;

struct InspectorEvent {
  uint64_t ID = 0;
  std::string TimestampUTC;  // HH:MM:SS.mmm, UTC
  std::string InstanceID;    // empty for system events
  std::string InstanceName;
  std::string Category;
  std::string Operation;
  std::string Version;     // left out of the JSON when empty
  std::string RemoteAddr;  // left out of the JSON when empty
  std::string PrimaryOID;  // left out of the JSON when empty
  std::string Summary;
  // An answer's error-status by name ("noSuchName") and its error-index;
  // left out of the JSON when there is no error.
  std::string ErrorStatus;
  int64_t ErrorIndex = 0;
  // An answer's first bindings, raw (formatted as Net-SNMP prints them when
  // the event is written out as "varBinds"), and how many it had in all
  // ("moreVarBinds" counts those not kept).
  std::shared_ptr<const oidtree::VarBindList> VarBinds;
  int64_t VarBindCount = 0;
  bool operator==(const InspectorEvent&) const = default;
};
void to_json(nlohmann::json& j, const InspectorEvent& e);

// Both lists keep at most this many events and drop their oldest to make room.
inline constexpr size_t kEventBufferLimit = 500;

class EventRingBuffer {
 public:
  EventRingBuffer() = default;
  EventRingBuffer(const EventRingBuffer&) = delete;
  EventRingBuffer& operator=(const EventRingBuffer&) = delete;

  // Gives the event the next ID (IDs are never reused, not even after Clear)
  // and, when it has none, the current UTC time of day.
  InspectorEvent Append(InspectorEvent ev);
  // The events not yet delivered by a tick, oldest first; empties that list.
  std::vector<InspectorEvent> DrainPending();
  std::vector<InspectorEvent> History() const;
  void Clear();

 private:
  std::atomic<uint64_t> seq_{0};
  mutable common::SharedMutex mu_;
  std::deque<InspectorEvent> history_;
  std::deque<InspectorEvent> pending_;
};

}  // namespace rack
