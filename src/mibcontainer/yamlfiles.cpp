/*
 * Serves the catalogue's YAML files with file and folder helpers, path text and typed scalar
 * handling. resolvePlain is the core: it maps plain scalar text to null, bool, int64, uint64,
 * double or text by the YAML 1.2 core rules. ResolveScalar and the Read* field readers go through
 * it, and on a wrong shape shape() throws ShapeError with "line N: field: expected X, found Y".
 * EmitText runs the same resolver on outgoing text to decide whether plain text would read back as
 * text or must be double-quoted.
 */
#include "mibcontainer/yamlfiles.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "common/file_read.h"
#include "common/path_text.h"
#include "common/text.h"
#include "platform/files.h"

namespace mibcontainer::yamlfiles {

using common::Error;

namespace {

// strerror text in the lower-case style of the system's messages.
std::string reason(int err) {
  std::string s = std::strerror(err);
  // The first letter is lowered only when the second is not a capital. For example, "No such file
  // or directory" becomes "no such file or directory", but text opening with two capitals stays.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) s[0] = char(s[0] - 'A' + 'a');
  return s;
}

Error sysError(const char* op, const std::string& path, int err) {
  // The message is "<op> <path>: <reason>", and the errno value is passed along with it.
  return Error(std::string(op) + " " + path + ": " + reason(err), "", err);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allOf(std::string_view s, bool (*pred)(char)) {
  // Empty text is false, so a bare sign never passes as digits.
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

bool isOctal(char c) { return c >= '0' && c <= '7'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool looksLikeFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t intDigits = 0, fracDigits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++intDigits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++fracDigits;
  }
  // At least one digit is needed before or after the dot: "1." and ".5" pass, while "." and "+"
  // fail.
  if (intDigits == 0 && fracDigits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++expDigits;
    // An exponent needs digits, so "1e" is not a float.
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

double parseFloatText(std::string_view s) {
  std::string t(s);
  // The sign is removed here and applied at the end, so only the bare number reaches from_chars.
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  bool neg = !t.empty() && t[0] == '-';
  if (neg) t.erase(0, 1);
  if (!t.empty() && t[0] == '.') t.insert(0, "0");
  size_t dot = t.find('.');
  // A zero is inserted after a dot with no digit following, so "1." and "1.e5" become "1.0" and
  // "1.0e5".
  if (dot != std::string::npos && (dot + 1 == t.size() || !isDigit(t[dot + 1]))) t.insert(dot + 1, "0");
  double v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Overflow gives infinity, underflow zero, as YAML readers usually do.
    bool bigExp = t.find_first_of("eE") != std::string::npos && t.find("e-") == std::string::npos &&
                  t.find("E-") == std::string::npos;
    // An out-of-range value is treated as overflow when it has an exponent without a minus, and as
    // underflow otherwise. For example, "1e999" gives infinity and "1e-999" gives 0.
    v = bigExp ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return neg ? -v : v;
}

bool isNullWord(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

int boolWord(std::string_view s, bool lenient) {
  // Returns 1, 0 or -1. Only ReadBool passes lenient, so in resolvePlain "yes" or "off" stays
  // text.
  if (s == "true" || s == "True" || s == "TRUE") return 1;
  if (s == "false" || s == "False" || s == "FALSE") return 0;
  if (lenient) {
    if (s == "yes" || s == "Yes" || s == "YES" || s == "on" || s == "On" || s == "ON") return 1;
    if (s == "no" || s == "No" || s == "NO" || s == "off" || s == "Off" || s == "OFF") return 0;
  }
  return -1;
}

common::Value resolvePlain(std::string_view s) {
  // Empty text resolves to null, as do "~" and the three spellings of null.
  if (isNullWord(s)) return std::monostate{};
  if (int b = boolWord(s, false); b >= 0) return b == 1;
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  // Leading zeros stay decimal: "042" is 42.
  if (allOf(body, isDigit)) {
    if (neg) {
      int64_t v = 0;
      // The minus is put back before parsing so that the int64 minimum fits; anything smaller
      // becomes a float.
      std::string t = "-" + std::string(body);
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      if (ec == std::errc()) return v;
      return parseFloatText(s);
    }
    uint64_t u = 0;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), u);
    if (ec == std::errc()) {
      // Values above the int64 maximum come back as uint64, and values past uint64 become floats.
      if (u <= uint64_t(std::numeric_limits<int64_t>::max())) return int64_t(u);
      return u;
    }
    return parseFloatText(s);
  }
  // Only the lower-case 0o and 0x prefixes count, with no sign. Bad digits or overflow keep the
  // text, so "0xZZ" and "-0x10" are text.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
    std::string_view digits = s.substr(2);
    int base = s[1] == 'o' ? 8 : 16;
    if (allOf(digits, base == 8 ? isOctal : isHex)) {
      uint64_t u = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
      if (ec == std::errc()) {
        if (u <= uint64_t(std::numeric_limits<int64_t>::max())) return int64_t(u);
        return u;
      }
    }
    return std::string(s);
  }
  if (looksLikeFloat(s)) return parseFloatText(s);
  std::string_view inf = s;
  bool negInf = false;
  if (!inf.empty() && (inf[0] == '+' || inf[0] == '-')) {
    negInf = inf[0] == '-';
    inf.remove_prefix(1);
  }
  if (inf == ".inf" || inf == ".Inf" || inf == ".INF")
    return negInf ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  // Unlike .inf, .nan takes no sign; "-.nan" stays text.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  return std::string(s);
}

bool isQuotedText(const YAML::Node& node) {
  const std::string& tag = node.Tag();
  // yaml-cpp leaves the "!" tag on quoted scalars, and !!str gives the long form; both mean text.
  return tag == "!" || tag == "tag:yaml.org,2002:str";
}

std::string where(const YAML::Node& node, std::string_view field) {
  std::string s;
  int line = node.Mark().line;
  // The mark's line is zero-based and negative when unknown, in which case the prefix is left out.
  if (line >= 0) s = "line " + std::to_string(line + 1) + ": ";
  return s + std::string(field);
}

std::string describe(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: return "a mapping";
    case YAML::NodeType::Sequence: return "a sequence";
    case YAML::NodeType::Scalar: return common::Quote(node.Scalar());
    default: return "nothing";
  }
}

[[noreturn]] void shape(const YAML::Node& node, std::string_view field, std::string_view want) {
  throw ShapeError{where(node, field) + ": expected " + std::string(want) + ", found " + describe(node)};
}

}  // namespace

common::Result<std::string> ReadTextFile(const std::string& path) {
  // Profiles and scenarios are a few kilobytes; the limit only keeps a stray
  // FIFO or archive in the folder from stalling a refresh.
  constexpr uint64_t kMaxYAMLFileBytes = 16ull << 20;
  // The limit and the regular-file check both come from ReadRegularFile.
  return common::ReadRegularFile(path, kMaxYAMLFileBytes);
}

common::Result<std::vector<std::string>> ListYAMLFiles(const std::string& folder, bool* missing) {
  if (missing) *missing = false;
  std::error_code ec;
  std::filesystem::directory_iterator it(common::PathFromUtf8(folder), ec);
  if (ec) {
    // The error is mapped to its generic errno value so that it can be compared with ENOENT.
    const int err = ec.default_error_condition().value();
    // A missing folder is not an error: the result is an empty list and *missing is true.
    if (err == ENOENT) {
      if (missing) *missing = true;
      return std::vector<std::string>{};
    }
    return sysError("open", folder, err);
  }
  std::vector<std::string> names;
  // increment(ec) ends the loop on a read error, which is reported after the loop.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = common::Utf8FromPath(it->path().filename());
    // The extension runs from the last dot, so "a.b.YML" matches, and so does a name that is only
    // ".yaml".
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    std::string ext = common::ToLower(std::string_view(name).substr(dot));
    if (ext != ".yaml" && ext != ".yml") continue;
    // Folders whose names end in .yaml are skipped.
    if (platform::IsDirectory(JoinPath(folder, name))) continue;
    names.push_back(std::move(name));
  }
  if (ec) return sysError("readdirent", folder, ec.default_error_condition().value());
  // Sorted by byte order, so callers see a stable order.
  std::sort(names.begin(), names.end());
  return names;
}

common::Status MkdirAll(const std::string& folder) {
  if (folder.empty()) return common::Ok();
  if (platform::IsDirectory(folder)) return common::Ok();
  // An existing entry that is not a folder is refused with ENOTDIR.
  if (platform::FileSize(folder)) {
    return Error("mkdir " + folder + ": not a directory", "", ENOTDIR);
  }
  // The search starts before the last character, so a trailing slash is passed over: "a/b/" finds
  // its parent "a".
  size_t slash = folder.find_last_of('/', folder.size() > 1 ? folder.size() - 2 : 0);
  // slash > 0 keeps the root "/" from being created; a single relative name has no parent to make.
  if (slash != std::string::npos && slash > 0) {
    auto st2 = MkdirAll(folder.substr(0, slash));
    if (!st2) return st2;
  }
  // EEXIST is not an error, since an entry appearing between the check and the call is allowed.
  // errno is read right after MakeDir.
  if (platform::MakeDir(folder) != 0 && errno != EEXIST) return sysError("mkdir", folder, errno);
  return common::Ok();
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  // No slash is doubled, and an empty folder gives the name alone.
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string StripLastExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

common::Value ResolveScalar(const YAML::Node& node) {
  if (!node.IsDefined() || node.IsNull()) return std::monostate{};
  // Quoted text is returned raw, so "42" in quotes stays text.
  if (isQuotedText(node)) return node.Scalar();
  return resolvePlain(node.Scalar());
}

std::string ReadText(const YAML::Node& node, std::string_view field) {
  if (!node.IsDefined() || node.IsNull()) return {};
  if (!node.IsScalar()) shape(node, field, "a text");
  return node.Scalar();
}

bool ReadBool(const YAML::Node& node, std::string_view field) {
  if (!node.IsDefined() || node.IsNull()) return false;
  // A quoted "true" is refused, while yes/no/on/off are accepted here.
  if (node.IsScalar() && !isQuotedText(node)) {
    int b = boolWord(node.Scalar(), true);
    if (b >= 0) return b == 1;
  }
  shape(node, field, "a boolean");
}

int64_t ReadInt(const YAML::Node& node, std::string_view field) {
  if (!node.IsDefined() || node.IsNull()) return 0;
  if (node.IsScalar() && !isQuotedText(node)) {
    common::Value v = resolvePlain(node.Scalar());
    // A uint64 above the int64 maximum is not an int64 and so ends in the shape error.
    if (auto* i = std::get_if<int64_t>(&v)) return *i;
    if (auto* d = std::get_if<double>(&v)) {
      // A whole number written with a fraction (2.0) is still an integer.
      if (std::isfinite(*d) && *d == std::trunc(*d) && *d >= -9.2233720368547758e18 && *d < 9.2233720368547758e18)
        return int64_t(*d);
    }
  }
  shape(node, field, "an integer");
}

double ReadFloat(const YAML::Node& node, std::string_view field) {
  if (!node.IsDefined() || node.IsNull()) return 0;
  if (node.IsScalar() && !isQuotedText(node)) {
    common::Value v = resolvePlain(node.Scalar());
    if (auto* i = std::get_if<int64_t>(&v)) return double(*i);
    // Values above 2^53 may lose precision in the conversion.
    if (auto* u = std::get_if<uint64_t>(&v)) return double(*u);
    if (auto* d = std::get_if<double>(&v)) return *d;
  }
  shape(node, field, "a number");
}

common::Value ReadScalarValue(const YAML::Node& node, std::string_view field) {
  // A null comes back as null before the shape check.
  if (!node.IsDefined() || node.IsNull()) return std::monostate{};
  if (!node.IsScalar()) shape(node, field, "a scalar");
  return ResolveScalar(node);
}

void ExpectMap(const YAML::Node& node, std::string_view field) {
  // A missing key or null counts as an empty mapping and passes.
  if (!node.IsDefined() || node.IsNull() || node.IsMap()) return;
  shape(node, field, "a mapping");
}

void ExpectSeq(const YAML::Node& node, std::string_view field) {
  if (!node.IsDefined() || node.IsNull() || node.IsSequence()) return;
  shape(node, field, "a sequence");
}

std::string KeyText(const YAML::Node& key, std::string_view field) {
  // A null key (such as an empty key) reads as empty text.
  if (key.IsNull()) return {};
  if (!key.IsScalar()) shape(key, field, "a text key");
  return key.Scalar();
}

void EmitText(YAML::Emitter& out, const std::string& s) {
  // Control characters (a lone CR among them) only survive inside double quotes.
  bool control = std::any_of(s.begin(), s.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7f; });
  // Text is written plain only when it is non-empty, has no control characters and resolves back
  // to text. "true", "42", "~" and "" are therefore double-quoted.
  common::Value v = resolvePlain(s);
  if (!s.empty() && !control && std::holds_alternative<std::string>(v))
    out << s;
  else
    out << YAML::DoubleQuoted << s;
}

void EmitFloat(YAML::Emitter& out, double v) {
  std::string t;
  if (std::isnan(v))
    t = ".nan";
  else if (std::isinf(v))
    t = v > 0 ? ".inf" : "-.inf";
  else {
    t = common::FormatFloat(v);
    // Output with no dot or exponent gets ".0", so 3 is written as "3.0" and reads back as a float
    // rather than an integer.
    if (t.find_first_of(".eE") == std::string::npos) t += ".0";
  }
  out << t;
}

void EmitValue(YAML::Emitter& out, const common::Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out << YAML::Null;
        } else if constexpr (std::is_same_v<T, bool>) {
          out << (x ? "true" : "false");
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          EmitFloat(out, double(x));
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          out << x;
        } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
          // Narrower unsigned and signed types are widened to 64 bits before being written.
          out << uint64_t(x);
        } else if constexpr (std::is_integral_v<T>) {
          out << int64_t(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          EmitText(out, x);
        } else {
          // Any other alternative is taken as a range of characters and written as text.
          EmitText(out, std::string(x.begin(), x.end()));
        }
      },
      v);
}

}  // namespace mibcontainer::yamlfiles
