/*
 * Formats and parses the text that messages and records carry. Quote walks its input one rune at a
 * time, using decodeRune to split the UTF-8 and isPrintableRune to decide what must be escaped.
 * FormatFloat takes the shortest scientific digits that to_chars produces and hands them to
 * formatShortest, which lays them out as plain decimal or as exponent form. The number parsers
 * must consume the whole text and report failure through a Result rather than by throwing. The
 * three time formatters all go through splitTime, which turns a time point into UTC calendar
 * fields plus a nanosecond part that is never negative.
 */
#include "common/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace common {

namespace {

// Decodes one UTF-8 rune at s[i]; returns its length, or 0 when invalid.
size_t decodeRune(std::string_view s, size_t i, uint32_t& rune) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    rune = c;
    return 1;
  }
  size_t len;
  uint32_t min;
  // The lead byte's high bits give the sequence length. Its remaining bits start the rune, and
  // `min` is the smallest rune that length may encode. Example: C3 A9 gives len 2 and rune 0x03,
  // then (0x03<<6)|0x29 = 0xE9.
  if ((c & 0xE0) == 0xC0) {
    len = 2, rune = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, rune = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, rune = c & 0x07, min = 0x10000;
  } else {
    // A continuation byte (10xxxxxx) or a byte from F8 to FF cannot start a rune.
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid, so the caller escapes its bytes
  // one at a time.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    rune = (rune << 6) | (cc & 0x3F);
  }
  // Overlong forms, values past U+10FFFF and UTF-16 surrogate halves are refused. For example, C0
  // 80 decodes to 0, which is below min 0x80.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return len;
}

bool isPrintableRune(uint32_t r) {
  // Rejects C0 and C1 controls, DEL, the soft hyphen, the byte-order mark, line and paragraph
  // separators with the bidi controls, and U+2060..206F. Every other rune passes, including
  // unassigned ones.
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r < 0xA0) return false;
  if (r == 0xAD || r == 0xFEFF || (r >= 0x2028 && r <= 0x202E) || (r >= 0x2060 && r <= 0x206F)) return false;
  return true;
}

std::string formatShortest(const char* buf, size_t n) {
  // `buf` holds the shortest scientific form from to_chars: [-]d[.ddd]e[+-]XX.
  std::string_view s(buf, n);
  std::string sign;
  if (!s.empty() && s[0] == '-') {
    sign = "-";
    s.remove_prefix(1);
  }
  const size_t e = s.find('e');
  std::string mant(s.substr(0, e));
  // `exp` is the decimal exponent of the first digit. Example: 1.5e-05 gives mant "1.5", exp -5
  // and digits "15".
  int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  // Outside -4..5 the exponent form is kept, with at least two exponent digits. Example: 1e21
  // arrives as 1e+21, leaves as 1e+21, and a multi-digit mantissa keeps its point after the first
  // digit.
  if (exp < -4 || exp >= 6) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return out + eb;
  }
  // A negative exponent puts -exp-1 zeros after "0.", so 1.5e-03 becomes 0.0015.
  if (exp < 0) return sign + "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  const auto intLen = static_cast<size_t>(exp) + 1;
  // If there are fewer digits than integer places, zeros pad the end: 1.2e+04 has intLen 5 and
  // becomes 12000. Otherwise the point goes after intLen digits, so 1.2345e+02 becomes 123.45.
  if (digits.size() <= intLen) return sign + digits + std::string(intLen - digits.size(), '0');
  return sign + digits.substr(0, intLen) + "." + digits.substr(intLen);
}

template <typename F>
std::string formatFloatImpl(F v) {
  // NaN, the infinities and signed zero are handled before to_chars is called, so formatShortest
  // only sees finite non-zero values.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  // Scientific format with no precision gives the shortest digits that round-trip for F, so a
  // float gets its own shorter form rather than the digits of its double widening.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return formatShortest(buf, static_cast<size_t>(r.ptr - buf));
}

template <typename T>
Result<T> parseInteger(std::string_view s) {
  T v{};
  // Empty text is a syntax error, not zero.
  if (s.empty()) return Error("invalid syntax");
  const char* b = s.data();
  const char* e = s.data() + s.size();
  if (*b == '+' && std::is_signed_v<T>) ++b;  // Go accepts a leading '+' for signed numbers
  // A lone '+' is left empty after the skip.
  if (b == e) return Error("invalid syntax");
  // For an unsigned T the '+' is not skipped, so "+5" fails here, and from_chars takes no '-' for
  // unsigned types either.
  auto r = std::from_chars(b, e, v);
  if (r.ec == std::errc::result_out_of_range) return Error("value out of range");
  // Trailing characters such as "12 " or "1.5" stop ptr short of e and are reported as invalid
  // syntax rather than being cut off.
  if (r.ec != std::errc() || r.ptr != e) return Error("invalid syntax");
  return v;
}

}  // namespace

std::string Quote(std::string_view s) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    uint32_t r = 0;
    const size_t len = decodeRune(s, i, r);
    // An undecodable byte is escaped alone as \xNN and the scan resumes at the next byte. This way
    // one bad lead byte does not swallow the valid bytes after it.
    if (len == 0) {
      const auto c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        // A printable rune is copied as its original bytes, not re-encoded.
        if (isPrintableRune(r)) {
          out.append(s.substr(i, len));
        } else if (r < 0x80) {
          out += "\\x";
          out += kHex[r >> 4];
          out += kHex[r & 15];
        } else {
          char buf[16];
          if (r < 0x10000)
            std::snprintf(buf, sizeof buf, "\\u%04x", r);
          else
            std::snprintf(buf, sizeof buf, "\\U%08x", r);
          out += buf;
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string FormatFloat(double v) { return formatFloatImpl(v); }
std::string FormatFloat32(float v) { return formatFloatImpl(v); }

// std::round already rounds halves away from zero, and scaling by 10^decimals applies it at that
// place: 2.5 gives 3, -2.5 gives -3. A negative `decimals` rounds to tens, hundreds and so on, so
// 1250 with -2 gives 1300.
double RoundHalfAway(double v, int decimals) {
  if (decimals == 0) return std::round(v);
  const double p = std::pow(10.0, decimals);
  return std::round(v * p) / p;
}

std::string_view TrimSpace(std::string_view s) {
  // Only ASCII whitespace counts. The result is a view into the caller's text and is valid only
  // while that text lives.
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

// Only ASCII letters change; other bytes, including UTF-8 sequences, are copied untouched.
std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    // Every separator ends a field, so empty text gives one empty field and "a,,b" gives "a", "",
    // "b". A trailing separator gives a trailing empty field.
    const size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, p - start));
    start = p + 1;
  }
}

Result<int64_t> ParseInt64(std::string_view s) { return parseInteger<int64_t>(s); }
Result<uint64_t> ParseUint64(std::string_view s) { return parseInteger<uint64_t>(s); }

Result<double> ParseDouble(std::string_view s) {
  double v = 0;
  if (s.empty()) return Error("invalid syntax");
  const char* b = s.data();
  // Unlike parseInteger, a '+' is skipped here for any text. from_chars' general format then also
  // accepts exponents and the inf and nan spellings.
  if (*b == '+') ++b;
  auto r = std::from_chars(b, s.data() + s.size(), v);
  if (r.ec == std::errc::result_out_of_range) return Error("value out of range");
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return Error("invalid syntax");
  return v;
}

std::string Base64Encode(const void* data, size_t n) {
  static const char* kAlpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out;
  // Every started group of three bytes becomes four characters, so 4 bytes reserve (6/3)*4 = 8.
  out.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < n; i += 3) {
    // Three bytes make 24 bits, which are cut into four 6-bit alphabet indexes.
    const uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kAlpha[v >> 18];
    out += kAlpha[(v >> 12) & 63];
    out += kAlpha[(v >> 6) & 63];
    out += kAlpha[v & 63];
  }
  // One left-over byte gives two characters and "=="; two give three characters and "=". Example:
  // "M" (0x4D) encodes as TQ==.
  if (i < n) {
    uint32_t v = p[i] << 16;
    if (i + 1 < n) v |= p[i + 1] << 8;
    out += kAlpha[v >> 18];
    out += kAlpha[(v >> 12) & 63];
    out += (i + 1 < n) ? kAlpha[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view s) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Unpadded or line-broken input is refused outright, because the length must be a multiple of
  // four.
  if (s.size() % 4 != 0) return Error("illegal base64 data: length");
  std::string out;
  out.reserve(s.size() / 4 * 3);
  for (size_t i = 0; i < s.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s[i + static_cast<size_t>(k)];
      // '=' is padding only in the third or fourth place of the last group. Anywhere else it fails
      // the alphabet check below as an illegal byte.
      if (c == '=' && i + 4 == s.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Once padding has started, a later character other than '=' is refused, so "QQ=A" fails at
      // byte 3.
      if (pad) return Error("illegal base64 data at input byte " + std::to_string(i + static_cast<size_t>(k)));
      v[k] = val(c);
      if (v[k] < 0) return Error("illegal base64 data at input byte " + std::to_string(i + static_cast<size_t>(k)));
    }
    const uint32_t x = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12) |
                       (static_cast<uint32_t>(v[2]) << 6) | static_cast<uint32_t>(v[3]);
    out += static_cast<char>(x >> 16);
    // Each pad drops one output byte: one pad leaves two bytes, and two pads leave one.
    if (pad < 2) out += static_cast<char>((x >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(x & 0xFF);
  }
  return out;
}

std::string HexEncode(const void* data, size_t n) {
  static const char* kHex = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

namespace {
void splitTime(SystemTime t, std::tm& tm, int64_t& nanos) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // Integer division truncates toward zero, so a time before the epoch has a negative remainder.
  // Borrowing one second keeps nanos in 0..999999999. Example: -1.5 s gives secs -1 and nanos
  // -500000000, which become secs -2 and nanos 500000000.
  int64_t secs = ns / 1000000000;
  nanos = ns % 1000000000;
  if (nanos < 0) {
    nanos += 1000000000;
    --secs;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  gmtime_r(&tt, &tm);
}
}  // namespace

std::string FormatMonthDayYear(SystemTime t) {
  std::tm tm{};
  int64_t nanos = 0;
  splitTime(t, tm, nanos);
  char buf[40];  // room for any int the compiler cannot rule out
  // tm_year counts from 1900, so 2024 is 124 and prints as 24.
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
  return buf;
}

std::string FormatRFC3339Nano(SystemTime t) {
  std::tm tm{};
  int64_t nanos = 0;
  splitTime(t, tm, nanos);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  // A time on a whole second has no fraction at all. Otherwise the nine-digit fraction loses its
  // trailing zeros, so 120 ms prints as .12. The trimming loop stops at a non-zero digit, which
  // nanos != 0 guarantees.
  if (nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + "Z";
}

std::string FormatTimeOfDayMillis(SystemTime t) {
  std::tm tm{};
  int64_t nanos = 0;
  splitTime(t, tm, nanos);
  char buf[32];
  // Milliseconds are truncated, not rounded, so 999.9 ms prints as .999.
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(nanos / 1000000));
  return buf;
}

}  // namespace common
