/*
 * Decodes and encodes BER for SNMP messages. berReadTLV parses one tag and length and checks that
 * the value lies inside the view. The integer, octet string and OID readers build on it, each
 * checking its tag and returning the position after the value. BerWriter appends to its buffer. A
 * constructed value gets a placeholder length from Begin; End patches it and, for content of 128
 * bytes or more, shifts the content right. WriteOID writes its arcs inside such a Begin/End pair,
 * and WriteOIDText parses dotted text, checks EncodableOID, then hands the arcs to WriteOID.
 */
#include "snmpengine/ber.h"

#include <cstdio>
#include <cstring>

namespace snmpengine {

using common::Error;
using common::Result;

namespace {

// Two lowercase hex digits of a byte, used to show tags and length bytes in error messages.
std::string hex2(uint8_t b) {
  char s[8];
  std::snprintf(s, sizeof s, "%02x", b);
  return s;
}

// Number of bytes of the minimal two's-complement form of v.
size_t intLen(int64_t v) {
  // Tries widths 1 to 8 and stops at the first whose signed range holds v: 127 fits one byte, 128
  // needs two (00 80) and -129 needs two (FF 7F).
  size_t n = 1;
  while (n < 8) {
    const int64_t lo = -(int64_t{1} << (8 * n - 1));
    const int64_t hi = (int64_t{1} << (8 * n - 1)) - 1;
    if (v >= lo && v <= hi) break;
    ++n;
  }
  return n;
}

// Counts the 7-bit groups: 127 takes one, 128 takes two and 0xFFFFFFFF takes five.
size_t base128Len(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}


}  // namespace

Result<TLV> berReadTLV(ByteView buf, size_t pos) {
  // Checking pos first also keeps the subtraction from wrapping when pos is past the end; a tag
  // byte and a length byte must both be present.
  if (pos > buf.size() || buf.size() - pos < 2) return Error("truncated BER TLV header");
  TLV t;
  t.Tag = buf[pos];
  const uint8_t lb = buf[pos + 1];
  size_t p = pos + 2;
  uint64_t len = 0;
  if (lb < 0x80) {
    len = lb;
  } else {
    // In the long form the low seven bits count the length bytes that follow, so 82 01 00 gives
    // 256. A count of 0 (the indefinite form) or more than four is rejected.
    const size_t n = lb & 0x7F;
    if (n == 0 || n > 4 || buf.size() - p < n) return Error("invalid BER length octets (0x" + hex2(lb) + ")");
    for (size_t i = 0; i < n; ++i) len = (len << 8) | buf[p + i];
    p += n;
  }
  const size_t remaining = buf.size() - p;
  // The value must fit in what is left of the view, so every reader built on this stays inside
  // buf.
  if (len > remaining) {
    return Error("BER TLV value length " + std::to_string(len) + " exceeds buffer (" + std::to_string(remaining) +
                 " remaining)");
  }
  t.ValueStart = p;
  t.ValueEnd = p + static_cast<size_t>(len);
  t.Next = t.ValueEnd;
  return t;
}

Result<IntField> berReadInt64(ByteView buf, size_t pos) {
  auto t = berReadTLV(buf, pos);
  if (!t) return t.error();
  if (t->Tag != tag::kInteger) return Error("expected BER INTEGER (0x02), got 0x" + hex2(t->Tag));
  const size_t n = t->Length();
  if (n < 1 || n > 8) return Error("invalid BER INTEGER length " + std::to_string(n));
  // Starting from all ones when the first content byte has its top bit set sign-extends the value,
  // so FF 7F decodes as -129 rather than 65407.
  uint64_t u = (buf[t->ValueStart] & 0x80) ? ~uint64_t{0} : 0;
  for (size_t i = t->ValueStart; i < t->ValueEnd; ++i) u = (u << 8) | buf[i];
  return IntField{static_cast<int64_t>(u), t->Next};
}

Result<OctetField> berReadOctetString(ByteView buf, size_t pos) {
  auto t = berReadTLV(buf, pos);
  if (!t) return t.error();
  if (t->Tag != tag::kOctetString) return Error("expected BER OCTET STRING (0x04), got 0x" + hex2(t->Tag));
  OctetField f;
  // The view shares the caller's buffer, so it is valid only while that buffer lives.
  f.Bytes = buf.subspan(t->ValueStart, t->Length());
  f.ValueStart = t->ValueStart;
  f.ValueEnd = t->ValueEnd;
  f.Next = t->Next;
  return f;
}

Result<size_t> berReadOIDInto(ByteView buf, size_t pos, std::vector<uint32_t>& ids) {
  ids.clear();
  return berReadOIDAppend(buf, pos, ids);
}

Result<size_t> berReadOIDAppend(ByteView buf, size_t pos, std::vector<uint32_t>& ids) {
  auto t = berReadTLV(buf, pos);
  if (!t) return t.error();
  if (t->Tag != tag::kObjectIdentifier) return Error("expected BER OBJECT IDENTIFIER (0x06), got 0x" + hex2(t->Tag));
  if (t->Length() == 0) return Error("empty BER OBJECT IDENTIFIER");
  // X.690: the first sub-identifier (40 * arc1 + arc2) is base-128 like the
  // rest; it is a single byte for every OID under 0 and 1 and for 2.0..2.47.
  uint64_t v = 0;
  bool first = true;
  bool inSub = false;
  // Each byte adds seven bits, and a byte with a clear top bit ends the sub-identifier. The first
  // sub-identifier carries two arcs: 0x2B (43) gives 1.3 and 0x81 0x34 (180) gives 2.100.
  for (size_t i = t->ValueStart; i < t->ValueEnd; ++i) {
    const uint8_t b = buf[i];
    v = (v << 7) | (b & 0x7F);
    inSub = true;
    // The first sub-identifier may reach 2^32-1+80 because arc 2 subtracts 80 before the cast.
    // Checking after every byte also keeps v from overflowing its 64 bits.
    if (first ? v > 0xFFFFFFFFull + 80 : v > 0xFFFFFFFFull) return Error("OID sub-identifier overflows uint32");
    if (b & 0x80) continue;
    if (first) {
      if (v < 40) {
        ids.push_back(0);
        ids.push_back(static_cast<uint32_t>(v));
      } else if (v < 80) {
        ids.push_back(1);
        ids.push_back(static_cast<uint32_t>(v - 40));
      } else {
        ids.push_back(2);
        ids.push_back(static_cast<uint32_t>(v - 80));
      }
      first = false;
    } else {
      ids.push_back(static_cast<uint32_t>(v));
    }
    v = 0;
    inSub = false;
  }
  // A final byte with its top bit set leaves a sub-identifier open.
  if (inSub) return Error("unterminated base-128 OID sub-identifier");
  return t->Next;
}

Result<OIDField> berReadOID(ByteView buf, size_t pos) {
  OIDField f;
  auto r = berReadOIDInto(buf, pos, f.Oid.ids());
  if (!r) return r.error();
  f.Next = *r;
  return f;
}

bool EncodableOID(const uint32_t* ids, size_t n) {
  if (n < 2 || ids[0] > 2) return false;
  return ids[0] == 2 || ids[1] < 40;
}

// Uses the same length forms End produces, written up front because the length is already known:
// 300 becomes 82 01 2C.
void BerWriter::writeHeader(uint8_t t, size_t len) {
  buf_.push_back(t);
  if (len < 0x80) {
    buf_.push_back(static_cast<uint8_t>(len));
    return;
  }
  size_t n = 0;
  for (size_t l = len; l != 0; l >>= 8) ++n;
  buf_.push_back(static_cast<uint8_t>(0x80 | n));
  for (size_t i = n; i-- > 0;) buf_.push_back(static_cast<uint8_t>(len >> (8 * i)));
}

size_t BerWriter::Begin(uint8_t t) {
  buf_.push_back(t);
  buf_.push_back(0);
  // The mark is the position just after the placeholder length byte. End therefore finds the
  // length at mark-1 and the content from mark on.
  return buf_.size();
}

// With 200 bytes of content, the buffer grows by one and the content moves right one byte. The
// header length becomes 81 C8 and End returns 1.
size_t BerWriter::End(size_t mark) {
  const size_t len = buf_.size() - mark;
  if (len < 0x80) {
    buf_[mark - 1] = static_cast<uint8_t>(len);
    return 0;
  }
  size_t n = 0;
  for (size_t l = len; l != 0; l >>= 8) ++n;
  buf_.resize(buf_.size() + n);
  std::memmove(buf_.data() + mark + n, buf_.data() + mark, len);
  buf_[mark - 1] = static_cast<uint8_t>(0x80 | n);
  for (size_t i = 0; i < n; ++i) buf_[mark + i] = static_cast<uint8_t>(len >> (8 * (n - 1 - i)));
  return n;
}

void BerWriter::WriteInteger(uint8_t t, int64_t v) {
  const size_t n = intLen(v);
  buf_.push_back(t);
  buf_.push_back(static_cast<uint8_t>(n));
  for (size_t i = n; i-- > 0;) buf_.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
}

void BerWriter::WriteUnsigned(uint8_t t, uint64_t v) {
  size_t n = 1;
  while (n < 8 && (v >> (8 * n)) != 0) ++n;
  // A set top bit in the leading byte would read back as negative. So 0x80 is written as 02 02 00
  // 80, and 2^64-1 takes nine content bytes.
  const bool pad = ((v >> (8 * (n - 1))) & 0x80) != 0;  // keep it non-negative
  buf_.push_back(t);
  buf_.push_back(static_cast<uint8_t>(n + (pad ? 1 : 0)));
  if (pad) buf_.push_back(0);
  for (size_t i = n; i-- > 0;) buf_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void BerWriter::WriteBytes(uint8_t t, const void* data, size_t n) {
  writeHeader(t, n);
  const auto* p = static_cast<const uint8_t*>(data);
  buf_.insert(buf_.end(), p, p + n);
}

void BerWriter::WriteNull(uint8_t t) {
  buf_.push_back(t);
  buf_.push_back(0);
}

namespace {
// Writes `v` in base 128 at `p`; returns the position after it.
uint8_t* putBase128At(uint8_t* p, uint64_t v) {
  if (v < 0x80) {  // nearly every arc
    *p = static_cast<uint8_t>(v);
    return p + 1;
  }
  // Writes 7-bit groups most significant first, with the continuation bit on all but the last: 840
  // becomes 86 48.
  for (size_t i = base128Len(v); i-- > 0;) *p++ = static_cast<uint8_t>(((v >> (7 * i)) & 0x7F) | (i ? 0x80 : 0));
  return p;
}
}  // namespace

void BerWriter::WriteOID(const uint32_t* ids, size_t n) {
  const size_t mark = Begin(tag::kObjectIdentifier);
  // Room for the worst case (five bytes an arc), written in place, then cut
  // to what was used: names are written on every answer.
  const size_t at = buf_.size();
  // Five bytes hold 35 bits, enough for any uint32 arc and for the combined first sub-identifier.
  // The first two arcs share one slot, which leaves spare room. ids[1] is read, so n must be at
  // least 2.
  buf_.resize(at + 5 * n);
  uint8_t* const start = buf_.data() + at;
  uint8_t* p = putBase128At(start, uint64_t{ids[0]} * 40 + ids[1]);
  for (size_t i = 2; i < n; ++i) p = putBase128At(p, ids[i]);
  // The buffer is shrunk before End so that End measures only the bytes actually written.
  buf_.resize(at + static_cast<size_t>(p - start));
  End(mark);
}

common::Status BerWriter::WriteOIDText(std::string_view text) {
  // Parse into a small stack array first so that a bad text writes nothing and
  // the common short OID costs no allocation.
  uint32_t stackIds[64];
  std::vector<uint32_t> heapIds;
  uint32_t* ids = stackIds;
  size_t n = 0;
  size_t i = 0;
  // The leading dot is optional. An empty text or "." alone is rejected here.
  if (!text.empty() && text[0] == '.') i = 1;
  if (i >= text.size()) return Error("invalid OID " + std::string(text));
  while (i <= text.size()) {
    uint64_t v = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      v = v * 10 + static_cast<uint64_t>(text[i] - '0');
      // Checking after each digit rejects any arc above the uint32 range before v can overflow.
      if (v > 0xFFFFFFFFull) return Error("invalid OID " + std::string(text));
      ++i;
      ++digits;
    }
    // Each arc needs at least one digit and must end at a dot or at the end of the text, so
    // "1..3", "1.3." and "1.3a" all fail.
    if (digits == 0 || (i < text.size() && text[i] != '.')) return Error("invalid OID " + std::string(text));
    // The 65th arc switches storage by copying the 64 stack arcs into the vector. ids is
    // re-pointed after each push because push_back may reallocate.
    if (n == 64 && heapIds.empty()) heapIds.assign(stackIds, stackIds + 64);
    if (n >= 64) {
      heapIds.push_back(static_cast<uint32_t>(v));
      ids = heapIds.data();
    } else {
      stackIds[n] = static_cast<uint32_t>(v);
    }
    ++n;
    // After the last arc this steps one past text.size(), which ends the loop.
    ++i;  // skip '.'
  }
  // The check runs before anything is written, so a rejected text leaves the buffer unchanged.
  if (!EncodableOID(ids, n)) return Error("invalid OID " + std::string(text));
  WriteOID(ids, n);
  return common::Ok();
}

}  // namespace snmpengine
