// What the simulator knows about the standard UPS-MIB and the vendor MIBs
// without a profile: the RFC 1628 codes and the object that names each alarm
// in each alarm table.
#pragma once

#include <cstdint>
#include <string_view>

namespace simulator {

// upsOutputSource numbering: NORMAL 3, BYPASS 4, ON_BATTERY 5, OUTPUT_OFF 2, anything else 3.
int64_t powerModeCode(std::string_view mode);
// upsBatteryStatus numbering: LOW 3, FAULT 1, UNKNOWN 1, DEPLETED 4, anything else 2.
int64_t batteryStatusCode(std::string_view status);

enum class AlarmMIB { UPS, XUPS, Riello, Socomec };
// The OID text (no leading dot) that names the alarm in that MIB's alarm
// table, or an empty view for a key outside the vocabulary.
std::string_view alarmOIDFor(AlarmMIB mib, std::string_view key);

}  // namespace simulator
