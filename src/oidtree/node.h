// One object instance of a simulated device, and what lookups hand out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "oidtree/oid.h"
#include "oidtree/value.h"

namespace oidtree {

struct EnumOption {
  std::string Label;
  int64_t Value = 0;
  bool operator==(const EnumOption&) const = default;
};

// One range of a MIB type's restriction, both ends included: the values a
// number may take, or for an OCTET STRING the lengths (SIZE) it may have.
struct ValueRange {
  int64_t Min = 0;
  int64_t Max = 0;
  bool operator==(const ValueRange&) const = default;
};

struct Node {
  OID Oid;
  std::string OIDStr;
  OID ObjectOID;
  std::string Name;
  std::string BaseName;
  std::string Module;
  std::string ASNType;
  common::Value Value;
  std::string Access;
  std::string Units;
  std::string Description;
  std::vector<EnumOption> Enums;
  // Empty: the type's own limits only.
  std::vector<ValueRange> Ranges;
  bool TestAndIncr = false;  // a spin lock: a SET must name its current value, which then moves on
  bool ManualOverride = false;

  // A deep copy whose OIDStr is filled in when missing.
  Node Clone() const;
};

struct ValueUpdate {
  OID Oid;
  std::string ASNType;
  common::Value Value;
  std::optional<bool> ManualOverride;
};

using ExceptionCode = uint8_t;
inline constexpr ExceptionCode ExceptionNone = 0;
inline constexpr ExceptionCode ExceptionNoSuchObject = 0x80;
inline constexpr ExceptionCode ExceptionNoSuchInstance = 0x81;
inline constexpr ExceptionCode ExceptionEndOfMibView = 0x82;

// BER tags of the varbind value types.
namespace ber {
inline constexpr uint8_t kInteger = 0x02;
inline constexpr uint8_t kOctetString = 0x04;
inline constexpr uint8_t kNull = 0x05;
inline constexpr uint8_t kObjectIdentifier = 0x06;
inline constexpr uint8_t kIpAddress = 0x40;
inline constexpr uint8_t kCounter32 = 0x41;
inline constexpr uint8_t kGauge32 = 0x42;
inline constexpr uint8_t kTimeTicks = 0x43;
inline constexpr uint8_t kCounter64 = 0x46;
}  // namespace ber

// A variable binding as the SNMP message encoder takes it. The name is kept as
// an OID so that answering a request formats no text; Name() gives the dotted text.
struct VarBind {
  OID Oid;
  uint8_t Type = ber::kNull;
  // int64 for Integer; uint64 for the unsigned types; std::string for OctetString
  // (bytes), ObjectIdentifier (".1.3...") and IpAddress (dotted quad); absent for
  // exceptions and Null.
  common::Value Value;
  std::string Name() const { return Oid.DottedString(); }
};

// Turns a node's type and value into the encoder's type code and value.
void FillVarBind(const Node& node, VarBind& out);

struct LookupResult {
  OID QueryOID;
  OID Oid;
  std::string OIDStr;
  std::optional<oidtree::Node> Node;
  ExceptionCode Exception = ExceptionNone;

  bool Found() const { return Exception == ExceptionNone && Node.has_value(); }
  VarBind ToVarBind() const;
};

void to_json(nlohmann::json& j, const EnumOption& e);
void to_json(nlohmann::json& j, const Node& n);
void to_json(nlohmann::json& j, const LookupResult& r);
// JSON of a value: numbers as numbers, text as a string, bytes as Base64, absent as null.
nlohmann::json ValueToJSON(const common::Value& v);

}  // namespace oidtree
