// A dynamically typed value as stored in OID tree nodes and passed between
// profiles, walk files, the simulator and the page.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace common {

using Bytes = std::vector<uint8_t>;

using Value = std::variant<std::monostate,  // absent
                           bool, int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t,
                           uint32_t, uint64_t, float, double, std::string, Bytes>;

// The one text form used wherever a value becomes text: integers in decimal,
// floats shortest round-trip (exponent form outside 1e-4..1e6), "true"/"false",
// text as is, bytes as "[1 2 3]", the absent value as "<nil>".
std::string TextForm(const Value& v);

// Name of the value's kind for messages ("int64", "bool", "[]uint8", ...).
std::string KindName(const Value& v);

inline bool IsAbsent(const Value& v) { return std::holds_alternative<std::monostate>(v); }

}  // namespace common
