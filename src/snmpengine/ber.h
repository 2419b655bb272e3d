// BER reading and writing for SNMP messages.
//
// Readers take a byte view and a position and never read past the view's end.
// "Within X" in the message decoders means: the view is cut at the end of X
// before reading. Every reader returns the position after what it read, so
// decoders chain them without copying.
//
// The writer builds a message front to back into one reusable buffer. A
// constructed value (SEQUENCE, PDU, OCTET STRING wrapping other TLVs) is opened
// with Begin(tag), which reserves a one-byte length, and closed with End(mark),
// which fills the length in and, when the content is 128 bytes or longer, moves
// the content right to make room for the long length form. Positions recorded
// inside a constructed value therefore shift by the amount End returns for it
// and for every enclosing value closed later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "oidtree/oid.h"

namespace snmpengine {

using ByteView = std::span<const uint8_t>;

namespace tag {
inline constexpr uint8_t kInteger = 0x02;
inline constexpr uint8_t kOctetString = 0x04;
inline constexpr uint8_t kNull = 0x05;
inline constexpr uint8_t kObjectIdentifier = 0x06;
inline constexpr uint8_t kSequence = 0x30;
inline constexpr uint8_t kIpAddress = 0x40;
inline constexpr uint8_t kCounter32 = 0x41;
inline constexpr uint8_t kGauge32 = 0x42;
inline constexpr uint8_t kTimeTicks = 0x43;
inline constexpr uint8_t kOpaque = 0x44;
inline constexpr uint8_t kCounter64 = 0x46;
inline constexpr uint8_t kNoSuchObject = 0x80;
inline constexpr uint8_t kNoSuchInstance = 0x81;
inline constexpr uint8_t kEndOfMibView = 0x82;
}  // namespace tag

struct TLV {
  uint8_t Tag = 0;
  size_t ValueStart = 0;
  size_t ValueEnd = 0;
  size_t Next = 0;  // == ValueEnd
  size_t Length() const { return ValueEnd - ValueStart; }
};

struct IntField {
  int64_t Value = 0;
  size_t Next = 0;
};

struct OctetField {
  ByteView Bytes;  // a view into the buffer
  size_t ValueStart = 0;
  size_t ValueEnd = 0;
  size_t Next = 0;
  std::string_view Text() const { return {reinterpret_cast<const char*>(Bytes.data()), Bytes.size()}; }
};

struct OIDField {
  oidtree::OID Oid;
  size_t Next = 0;
};

// One TLV at `pos` (single-byte tags, definite lengths of at most 4 length bytes).
common::Result<TLV> berReadTLV(ByteView buf, size_t pos);
common::Result<IntField> berReadInt64(ByteView buf, size_t pos);
common::Result<OctetField> berReadOctetString(ByteView buf, size_t pos);
common::Result<OIDField> berReadOID(ByteView buf, size_t pos);
// The same as berReadOID, decoding into `ids` (cleared first) so that a caller
// that decodes request after request reuses the storage. Returns the next position.
common::Result<size_t> berReadOIDInto(ByteView buf, size_t pos, std::vector<uint32_t>& ids);
// The same, appending to `ids` (left with a partial OID on failure).
common::Result<size_t> berReadOIDAppend(ByteView buf, size_t pos, std::vector<uint32_t>& ids);

// Front-to-back BER writer over a reusable buffer (see the file comment).
class BerWriter {
 public:
  void Reset() { buf_.clear(); }
  const std::vector<uint8_t>& Bytes() const { return buf_; }
  std::vector<uint8_t>& Bytes() { return buf_; }
  size_t Size() const { return buf_.size(); }
  const uint8_t* Data() const { return buf_.data(); }

  // Opens a constructed value; returns the mark to hand to End.
  size_t Begin(uint8_t tag);
  // Closes the value opened at `mark`; returns how many bytes its content moved right.
  size_t End(size_t mark);

  void WriteInteger(int64_t v) { WriteInteger(tag::kInteger, v); }
  void WriteInteger(uint8_t tag, int64_t v);
  // Non-negative INTEGER-encoded unsigned value (Counter32, Gauge32, TimeTicks, Counter64).
  void WriteUnsigned(uint8_t tag, uint64_t v);
  void WriteOctetString(std::string_view bytes) { WriteBytes(tag::kOctetString, bytes.data(), bytes.size()); }
  void WriteBytes(uint8_t tag, const void* data, size_t n);
  void WriteNull(uint8_t tag = tag::kNull);
  void WriteOID(const uint32_t* ids, size_t n);  // caller checks EncodableOID
  void WriteOID(const oidtree::OID& oid) { WriteOID(oid.ids().data(), oid.size()); }
  // Writes the OID given as dotted text ("1.3.6" or ".1.3.6"); fails without
  // writing anything when the text is not an encodable OID.
  common::Status WriteOIDText(std::string_view text);

 private:
  void writeHeader(uint8_t tag, size_t len);
  std::vector<uint8_t> buf_;
};

// BER can carry an OID only with at least two arcs, a first arc of 0..2 and,
// under arcs 0 and 1, a second arc below 40.
bool EncodableOID(const uint32_t* ids, size_t n);

}  // namespace snmpengine
