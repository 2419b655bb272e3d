// SNMP engine IDs (RFC 3411 SnmpEngineID): generated from an instance's ID so
// that one instance keeps its engine ID across restarts, or given in hex.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "common/value.h"

namespace snmpengine {

// 0x80 0x00 0xEA 0x5F 0x05 (enterprise 59999, format "octets") followed by the
// first 8 bytes of SHA-256 of the trimmed seed ("default-tindelups-instance"
// when the seed is blank).
common::Bytes GenerateEngineID(std::string_view seed);
// Upper-case hex of GenerateEngineID: 26 digits starting "8000EA5F05".
std::string GenerateEngineIDHex(std::string_view seed);
// Accepts an optional 0x/0X prefix and blanks, tabs, "-" and ":" between digits.
common::Result<common::Bytes> ParseEngineIDHex(std::string_view text);

std::string UpperHex(const uint8_t* data, size_t n);

}  // namespace snmpengine
