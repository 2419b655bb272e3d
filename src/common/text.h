// Text helpers shared by every message and record the system produces.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace common {

// Double-quoted with Go's %q escapes (\" \\ \n \t, \xNN for invalid bytes,
// \uNNNN for other non-printable runes).
std::string Quote(std::string_view s);

// Shortest round-trip text of a float: plain decimal when the decimal exponent
// lies in -4..5, otherwise d.ddde±XX.
std::string FormatFloat(double v);
std::string FormatFloat32(float v);

// Half away from zero, to `decimals` places.
double RoundHalfAway(double v, int decimals = 0);

std::string_view TrimSpace(std::string_view s);
std::string ToLower(std::string_view s);
std::vector<std::string> Split(std::string_view s, char sep);

// Strict decimal parsing (whole text, no blanks). Errors say whether the
// syntax is invalid or the value is out of range.
Result<int64_t> ParseInt64(std::string_view s);
Result<uint64_t> ParseUint64(std::string_view s);
Result<double> ParseDouble(std::string_view s);

std::string Base64Encode(const void* data, size_t n);
Result<std::string> Base64Decode(std::string_view s);
std::string HexEncode(const void* data, size_t n);

using SystemTime = std::chrono::system_clock::time_point;
// 2006-01-02T15:04:05.999999999Z: UTC, fraction with trailing zeros dropped.
std::string FormatRFC3339Nano(SystemTime t);
// "mm/dd/yy" (UTC), the date form of UPS firmware's test and calibration dates.
std::string FormatMonthDayYear(SystemTime t);
// 15:04:05.000 UTC time of day.
std::string FormatTimeOfDayMillis(SystemTime t);

}  // namespace common
