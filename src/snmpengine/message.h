// SNMP messages: decoding of requests and encoding of PDUs and whole messages.
//
// Decoding follows one message from the outer SEQUENCE down to the varbind
// names (values of a request are never kept). Encoding is layered so that each
// message kind reuses the inner layers:
//
//   EncodeVarBindList  -> the varbind list of any PDU
//   EncodePDU          -> Response, Report, SNMPv2-Trap (any PDU tag)
//   EncodeCommunityMessage -> SNMPv1/SNMPv2c: SEQUENCE { version, community, PDU }
//   EncodeScopedPDU    -> SNMPv3: SEQUENCE { contextEngineID, contextName, PDU },
//                         to be encrypted or placed as msgData by the SNMPv3 layer
//
// All encoders append to a BerWriter, so a caller that reuses one writer per
// thread encodes without allocating once the buffer has grown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "oidtree/node.h"
#include "oidtree/varbind_list.h"
#include "snmpengine/ber.h"

namespace snmpengine {

namespace pdu {
inline constexpr uint8_t kGetRequest = 0xA0;
inline constexpr uint8_t kGetNextRequest = 0xA1;
inline constexpr uint8_t kResponse = 0xA2;
inline constexpr uint8_t kSetRequest = 0xA3;
inline constexpr uint8_t kGetBulkRequest = 0xA5;
inline constexpr uint8_t kInformRequest = 0xA6;
inline constexpr uint8_t kSNMPv2Trap = 0xA7;
inline constexpr uint8_t kReport = 0xA8;
}  // namespace pdu

inline constexpr int64_t kVersion1 = 0;
inline constexpr int64_t kVersion2c = 1;
inline constexpr int64_t kVersion3 = 3;

// One decoded PDU. The request's varbind values are not kept.
struct parsedPDU {
  std::string ContextEngineID;  // SNMPv3 only
  std::string ContextName;      // SNMPv3 only
  uint8_t PDUType = 0;
  uint32_t RequestID = 0;  // low 32 bits of request-id
  int64_t ErrorStatus = 0;
  int64_t ErrorIndex = 0;
  int64_t NonRepeaters = 0;    // GetBulkRequest only
  int64_t MaxRepetitions = 0;  // GetBulkRequest only
  oidtree::OIDList OIDs;  // the varbind names
  ByteView VarBindList;  // the varbind list's content, a view into the decoded buffer
};

// Error statuses of a Response (RFC 3416).
namespace errstatus {
inline constexpr int32_t kTooBig = 1;
inline constexpr int32_t kNoSuchName = 2;
inline constexpr int32_t kGenErr = 5;
inline constexpr int32_t kNoCreation = 11;
inline constexpr int32_t kNotWritable = 17;
}  // namespace errstatus

struct VersionPeek {
  int64_t Version = 0;
  size_t Pos = 0;  // after the version INTEGER
  size_t End = 0;  // end of the outer SEQUENCE
};

common::Result<VersionPeek> peekSNMPVersion(ByteView datagram);

// Decodes the PDU at `pos` into `out`, reusing the storage of `out.OIDs`
// (no allocation once it has grown).
// On success returns the position after the PDU.
common::Result<size_t> decodePDU(ByteView buf, size_t pos, parsedPDU& out);

// Community OCTET STRING at `pos` and the PDU after it, both within [0, end).
// The community is a view into `datagram`.
common::Result<std::string_view> decodeCommunityAndPDU(ByteView datagram, size_t pos, size_t end, parsedPDU& out);

// What the encoder needs of a PDU. RequestID is written as the 32-bit signed
// request-id of RFC 3416 (so a request-id the manager sent as a negative
// number comes back the same).
struct PDURecord {
  uint8_t Type = pdu::kResponse;
  uint32_t RequestID = 0;
  int32_t ErrorStatus = 0;
  int32_t ErrorIndex = 0;
  const oidtree::VarBindList* VarBinds = nullptr;  // may be null: empty list
};

// One varbind per entry: name, then the value by type code. Fails (leaving the
// writer at an unspecified size) when a name or an ObjectIdentifier value is
// not an encodable OID, an IpAddress is not an IPv4 address, or a type code is
// unknown.
common::Status EncodeVarBindList(BerWriter& w, const oidtree::VarBindList& vbs);
// Bytes varbind i takes in a varbind list, or nothing when it cannot be encoded.
std::optional<size_t> EncodedVarBindSize(const oidtree::VarBindList& vbs, size_t i);
common::Status EncodePDU(BerWriter& w, const PDURecord& p);
// SNMPv1 (version 0) and SNMPv2c (version 1) message; resets the writer first.
common::Status EncodeCommunityMessage(BerWriter& w, int64_t version, std::string_view community, const PDURecord& p);
// SNMPv3 scoped PDU, appended at the writer's current end.
common::Status EncodeScopedPDU(BerWriter& w, std::string_view contextEngineID, std::string_view contextName,
                               const PDURecord& p);

// A whole SNMPv1/SNMPv2c message with varbind values, as a manager reads an
// answer. Values: int64 for INTEGER, uint64 for the unsigned types, text for
// OCTET STRING and Opaque (bytes), ObjectIdentifier (".1.3...") and IpAddress
// (dotted quad), absent for Null and the exceptions.
struct DecodedMessage {
  int64_t Version = 0;
  std::string Community;
  uint8_t PDUType = 0;
  int32_t RequestID = 0;
  int64_t ErrorStatus = 0;  // non-repeaters of a GetBulkRequest
  int64_t ErrorIndex = 0;   // max-repetitions of a GetBulkRequest
  std::vector<oidtree::VarBind> VarBinds;
};
common::Result<DecodedMessage> DecodeCommunityMessage(ByteView datagram);
// Decodes the value TLV at `pos` into `vb.Type` and `vb.Value`.
common::Result<size_t> decodeVarBindValue(ByteView buf, size_t pos, oidtree::VarBind& vb);
// The varbinds of a request with their values, from parsedPDU::VarBindList
// (already checked by decodePDU); a value that could not be encoded again
// comes back as Null.
// `badTags`, when given, gets per varbind the tag of a value that did not
// decode (that varbind comes back as Null), 0 for the others.
void decodeRequestVarBinds(ByteView list, oidtree::VarBindList& out, std::vector<uint8_t>* badTags = nullptr);

}  // namespace snmpengine
