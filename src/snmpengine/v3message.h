// SNMPv3 messages (RFC 3412) with the user-based security model (RFC 3414):
// reading the header and USM parameters of a request, reading a scoped PDU,
// and encoding a whole message, encrypted and authenticated as its flags say.
//
//   SEQUENCE {
//     msgVersion INTEGER (3),
//     msgGlobalData SEQUENCE { msgID, msgMaxSize, msgFlags OCTET STRING, msgSecurityModel },
//     msgSecurityParameters OCTET STRING { SEQUENCE { engineID, boots, time, userName,
//                                                     authParams, privParams } },
//     msgData: scopedPDU SEQUENCE { contextEngineID, contextName, PDU }
//              or, with privacy, OCTET STRING (the encrypted scoped PDU)
//   }
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "snmpengine/ber.h"
#include "snmpengine/message.h"
#include "snmpengine/usm_crypto.h"

namespace snmpengine {

namespace v3flags {
inline constexpr uint8_t kAuth = 0x01;
inline constexpr uint8_t kPriv = 0x02;
inline constexpr uint8_t kReportable = 0x04;
}  // namespace v3flags

inline constexpr uint32_t kSecurityModelUSM = 3;
inline constexpr uint32_t kV3MsgMaxSize = 65507;
inline constexpr uint32_t kV3MinMsgMaxSize = 484;  // RFC 3412 6

// The header of a version-3 message. Views point into the datagram it was
// decoded from; positions are offsets in that datagram.
struct parsedV3Header {
  uint32_t MsgID = 0;
  uint32_t MsgMaxSize = 0;
  uint8_t MsgFlags = 0;
  uint32_t SecurityModel = 0;
  ByteView EngineID;
  uint32_t EngineBoots = 0;
  uint32_t EngineTime = 0;
  std::string_view UserName;
  ByteView AuthParams;
  size_t AuthValueStart = 0;
  size_t AuthValueEnd = 0;
  ByteView PrivParams;
  size_t ScopedStart = 0;
};

// Reads msgGlobalData and msgSecurityParameters starting at `pos` (after the
// version), within [0, end) of `datagram`. For a security model other than 3
// the USM fields stay empty. A msgMaxSize outside 484..2147483647 fails.
common::Result<parsedV3Header> decodeV3HeaderAndUSM(ByteView datagram, size_t pos, size_t end);

// Reads the scoped PDU at `pos` into `out` (contextEngineID and contextName
// included). Bytes after the scoped PDU (DES padding) are ignored. Returns the
// position after the scoped PDU.
common::Result<size_t> decodeScopedPDU(ByteView buf, size_t pos, parsedPDU& out);

// The USM parameters the encoder writes. Keys and the engine ID are views: the
// record lives no longer than the compiled parameters it was built from.
struct USMSecurityParams {
  ByteView EngineID;
  uint32_t EngineBoots = 0;
  uint32_t EngineTime = 0;
  std::string_view UserName;
  usm::AuthProto AuthProto = usm::AuthProto::None;
  ByteView AuthKey;
  usm::PrivProto PrivProto = usm::PrivProto::None;
  ByteView PrivKey;
  std::array<uint8_t, 8> PrivParams{};  // meaningful only with a privacy protocol
};

struct V3MessageRecord {
  uint32_t MsgID = 0;
  uint32_t MsgMaxSize = kV3MsgMaxSize;
  uint8_t MsgFlags = 0;  // written as given
  const USMSecurityParams* Security = nullptr;
  std::string_view ContextEngineID;
  std::string_view ContextName;
  PDURecord PDU;
};

// Encodes a whole SNMPv3 message into `w` (reset first). With the priv flag
// the scoped PDU is encrypted with the record's privacy key and parameters;
// with the auth flag the digest over the whole message (authentication field
// zeroed) is written into msgAuthenticationParameters. Fails when the flags
// ask for a protocol the record does not carry, or the PDU does not encode.
common::Status EncodeV3Message(BerWriter& w, const V3MessageRecord& m);

}  // namespace snmpengine
