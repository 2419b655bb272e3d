// The JSON bodies the publisher sends and the inspector lines it writes about
// them. Bodies are compact, fields in a fixed order, snake_case keys.
#pragma once

#include <optional>
#include <string>

#include "common/text.h"
#include "simulator/snapshot.h"

namespace mqttengine {

inline constexpr const char* kTelemetrySuffix = "/telemetry";
inline constexpr const char* kEventsSuffix = "/events";
inline constexpr const char* kEventTypeStateChange = "STATE_CHANGE";

// The snapshot's time in whole seconds, UTC, RFC 3339 with a Z; `now` when
// the snapshot carries no time.
std::string payloadTimestamp(const simulator::StateSnapshot& s, common::SystemTime now);

// Nothing when the snapshot holds a value JSON cannot carry (NaN, infinity).
std::optional<std::string> telemetryBody(const simulator::StateSnapshot& s, common::SystemTime now);
std::optional<std::string> eventBody(const simulator::StateSnapshot& s, common::SystemTime now);

// "[A B]", "[]" when empty.
std::string alarmListText(const std::vector<std::string>& alarms);

// Inspector summaries of a successful publication.
std::string telemetrySummary(const std::string& topic, const simulator::StateSnapshot& s);
std::string eventSummary(const std::string& topic, const simulator::StateSnapshot& s);

}  // namespace mqttengine
