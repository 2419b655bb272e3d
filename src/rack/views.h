// The records the rack hands to the page: instance views, the rack state, the
// tick payload, the request that creates an instance and a page of the OID table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "mqttengine/config.h"
#include "oidtree/node.h"
#include "rack/events.h"
#include "simulator/controls.h"
#include "simulator/snapshot.h"
#include "snmpengine/config.h"

namespace rack {

// At most this many instances share one rack.
inline constexpr size_t kMaxInstances = 32;

struct CreateInstanceRequest {
  std::string Name;       // "name"; empty or taken: the rack picks one
  std::string MIBModule;  // "mibModule"; empty: UPS-MIB
  int64_t Phases = 0;     // "phases"; 3 or single phase
  int64_t Port = 0;       // "port"; 0 or less: the next free endpoint
};
// Missing keys stay zero; a key of the wrong kind fails.
common::Result<CreateInstanceRequest> CreateInstanceRequestFromJSON(const nlohmann::json& j);

struct InstanceView {
  std::string ID;
  std::string Name;
  std::string MIBModule;
  // The configured module when the catalogue lacks it and MIBModule stands in
  // ("missingMibModule", left out of the JSON when empty).
  std::string MissingMIBModule;
  int64_t Phases = 1;
  std::string SNMPState;
  std::string SNMPError;                // left out of the JSON when empty
  std::vector<std::string> BoundAddrs;  // left out of the JSON when empty
  int64_t BoundPort = 0;
  snmpengine::Config SNMPConfig;
  std::string MQTTState;
  std::string MQTTError;  // left out of the JSON when empty
  mqttengine::Config MQTTConfig;
  simulator::StateSnapshot Snapshot;
  simulator::PhysicsConfig PhysicsConfig;
  simulator::PlaybookState PlaybookState;
  simulator::ControlsView Controls;
  int64_t OIDCount = 0;
};
void to_json(nlohmann::json& j, const InstanceView& v);

struct RackState {
  std::vector<InstanceView> Instances;
  std::string SelectedInstance;
};
void to_json(nlohmann::json& j, const RackState& s);

// Operations whose result is a view (or the rack state) together with an
// error that does not undo what was reached: the state stands and is shown.
struct ViewWithError {
  InstanceView View;
  common::Status Err;
};
struct RackStateWithError {
  RackState State;
  common::Status Err;
};

// A test trap's outcome per receiver: `sent` of `total` got it; `failures`
// names each one that did not and why; `pending` names each receiver whose
// host name is still being looked up (its outcome comes as an inspector
// event).
struct TestTrapReport {
  int64_t Sent = 0;
  int64_t Total = 0;
  std::vector<std::string> Failures;
  std::vector<std::string> Pending;
};
void to_json(nlohmann::json& j, const TestTrapReport& r);

struct RackTickPayload {
  std::vector<InstanceView> Instances;
  std::vector<InspectorEvent> Events;  // "events" left out when empty
};
void to_json(nlohmann::json& j, const RackTickPayload& p);

// Receives every tick of the rack (every 250 ms while it runs).
using TickEmitter = std::function<void(const RackTickPayload&)>;

struct OIDTablePage {
  int64_t TotalCount = 0;
  int64_t MatchedCount = 0;
  std::vector<oidtree::Node> Nodes;
  // What the user put into the tree, kept across restarts: the pinned nodes
  // of the whole tree ("pinnedCount"), whether a walk was imported
  // ("importedWalk") and the OIDs of this page it wrote ("walkOids"); the
  // last two left out when there is none.
  int64_t PinnedCount = 0;
  bool ImportedWalk = false;
  std::vector<std::string> WalkOIDs;
};
void to_json(nlohmann::json& j, const OIDTablePage& p);

// The filtered page of `nodes` (in tree order): the filter is matched, without
// regard to case, against the dotted OID, the name, the module and the
// value's text form; offset and limit are brought into range.
OIDTablePage BuildOIDTablePage(std::vector<oidtree::Node> nodes, const std::string& filter, int64_t offset,
                               int64_t limit);

}  // namespace rack
