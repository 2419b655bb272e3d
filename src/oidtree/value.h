// The eight SNMP value types and coercion of any value into a type's stored form.
#pragma once

#include <string>

#include "common/result.h"
#include "common/value.h"

namespace oidtree {

using common::Value;

// ASN type names, case-sensitive.
inline constexpr const char* kInteger = "Integer";
inline constexpr const char* kOctetString = "OctetString";
inline constexpr const char* kObjectIdentifier = "ObjectIdentifier";
inline constexpr const char* kIpAddress = "IpAddress";
inline constexpr const char* kCounter32 = "Counter32";
inline constexpr const char* kGauge32 = "Gauge32";
inline constexpr const char* kTimeTicks = "TimeTicks";
inline constexpr const char* kCounter64 = "Counter64";



bool IsSupportedASNType(const std::string& type);

common::Result<Value> CoerceValue(const std::string& type, const Value& value);
common::Result<int64_t> toInt64(const Value& value);
common::Result<uint64_t> toUint64(const Value& value);

}  // namespace oidtree
