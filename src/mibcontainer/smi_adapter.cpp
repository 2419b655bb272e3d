/*
 * Wraps the libsmi C library behind a process-wide SmiParser. The parser initialises the library,
 * sets its search path, loads modules and copies modules, nodes, types and index columns into
 * plain structs. The library reports diagnostics through a C handler that appends them to the
 * singleton. LoadModule clears that list before each load, then scans it to decide whether the
 * load failed and whether the store is now tainted. Names are copied as they are, while free text
 * passes through copyProse so it is valid UTF-8. The Handle fields hold raw libsmi pointers, so
 * they mean nothing after Reset calls smiExit.
 */
#include "mibcontainer/smi_adapter.h"

#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

// smi.h names a parameter `class`, which C++ does not accept.
#define class smi_class_
#include <smi.h>
#undef class

#include "common/text.h"

namespace mibcontainer {

using common::Error;
using common::Result;
using common::Status;

namespace {

// The library's diagnostics of one load; beyond this only the count matters.
constexpr size_t kMaxDiagnostics = 2000;

// A null pointer from the library becomes an empty string.
std::string copyText(const char* s) { return s ? std::string(s) : std::string(); }

// MIB texts are meant to be ASCII, yet vendor files carry stray Latin-1
// bytes; those are read as Latin-1 so that every text is valid UTF-8 and
// serialises as JSON.
std::string copyProse(const char* s) {
  std::string out;
  if (!s) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    const unsigned char c = *p;
    int len = 0;
    // 0xC0 and 0xC1 are excluded as two-byte leads because they could only start overlong forms;
    // leads above 0xF4 are excluded for four bytes.
    if (c < 0x80) len = 1;
    else if ((c & 0xE0) == 0xC0 && c >= 0xC2) len = 2;
    else if ((c & 0xF0) == 0xE0) len = 3;
    else if ((c & 0xF8) == 0xF0 && c <= 0xF4) len = 4;
    bool valid = len > 0;
    // A NUL byte fails the continuation test, so a sequence cut short by the end of the string
    // never reads past the terminator.
    for (int i = 1; valid && i < len; ++i) valid = (p[i] & 0xC0) == 0x80;
    // Rejects overlong three-byte forms, UTF-16 surrogates, overlong four-byte forms and code
    // points above U+10FFFF.
    if (valid && len == 3) {
      const unsigned cp = ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      valid = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
    } else if (valid && len == 4) {
      const unsigned cp = ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
      valid = cp >= 0x10000 && cp <= 0x10FFFF;
    }
    if (valid) {
      out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
      p += len;
    } else {
      // An invalid byte is taken as one Latin-1 character: 0xE9 becomes 0xC3 0xA9. Bytes below
      // 0x80 are always valid, so they never reach this branch.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
      ++p;
    }
  }
  return out;
}

// The library calls this for each diagnostic and the fields are copied into the singleton's list;
// the message goes through copyProse so that it serialises as JSON.
extern "C" void smiDiagnosticHandler(char* path, int line, int severity, char* msg, char* tag) {
  SmiDiagnostic d;
  d.Path = path ? path : "";
  d.Line = line;
  d.Severity = severity;
  d.Message = copyProse(msg);
  d.Tag = tag ? tag : "";
  SmiParser::Instance().Record(std::move(d));
}

std::string baseName(const std::string& path) {
  auto pos = path.find_last_of('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

bool isRegularFile(const std::string& path) {
  return platform::IsRegularFile(path);
}

// An unsigned 64-bit value above INT64_MAX is clamped to INT64_MAX. Enumeration values are read
// from integer32, and any other base type gives 0.
int64_t valueToInt64(const SmiValue& v) {
  switch (v.basetype) {
    case SMI_BASETYPE_INTEGER32: return static_cast<int64_t>(v.value.integer32);
    case SMI_BASETYPE_UNSIGNED32: return static_cast<int64_t>(v.value.unsigned32);
    case SMI_BASETYPE_INTEGER64: return static_cast<int64_t>(v.value.integer64);
    case SMI_BASETYPE_UNSIGNED64:
      return v.value.unsigned64 > static_cast<SmiUnsigned64>(std::numeric_limits<int64_t>::max())
                 ? std::numeric_limits<int64_t>::max()
                 : static_cast<int64_t>(v.value.unsigned64);
    case SMI_BASETYPE_ENUM: return static_cast<int64_t>(v.value.integer32);
    default: return 0;
  }
}

// A type the SMI itself defines (Integer32, Gauge32, IpAddress...) or the
// parser knows without a module.
bool builtinType(SmiType* t) {
  SmiModule* m = smiGetTypeModule(t);
  // A type with no module, or a module with no name, counts as built in, which ends the range walk
  // in nodeType.
  if (!m || !m->name) return true;
  const std::string_view name(m->name);
  return name == "SNMPv2-SMI" || name == "RFC1155-SMI" || name == "RFC1065-SMI";
}

SmiBaseType convertBaseType(SmiBasetype b) {
  switch (b) {
    case SMI_BASETYPE_INTEGER32: return SmiBaseType::Integer32;
    case SMI_BASETYPE_OCTETSTRING: return SmiBaseType::OctetString;
    case SMI_BASETYPE_OBJECTIDENTIFIER: return SmiBaseType::ObjectIdentifier;
    case SMI_BASETYPE_UNSIGNED32: return SmiBaseType::Unsigned32;
    case SMI_BASETYPE_INTEGER64: return SmiBaseType::Integer64;
    case SMI_BASETYPE_UNSIGNED64: return SmiBaseType::Unsigned64;
    case SMI_BASETYPE_FLOAT32:
    case SMI_BASETYPE_FLOAT64:
    case SMI_BASETYPE_FLOAT128: return SmiBaseType::Float;
    case SMI_BASETYPE_ENUM: return SmiBaseType::Enumeration;
    case SMI_BASETYPE_BITS: return SmiBaseType::Bits;
    default: return SmiBaseType::Other;
  }
}

SmiNodeKind convertKind(SmiNodekind k) {
  switch (k) {
    case SMI_NODEKIND_SCALAR: return SmiNodeKind::Scalar;
    case SMI_NODEKIND_TABLE: return SmiNodeKind::Table;
    case SMI_NODEKIND_ROW: return SmiNodeKind::Row;
    case SMI_NODEKIND_COLUMN: return SmiNodeKind::Column;
    case SMI_NODEKIND_NOTIFICATION: return SmiNodeKind::Notification;
    default: return SmiNodeKind::Other;
  }
}

const char* accessWord(SmiAccess a) {
  switch (a) {
    case SMI_ACCESS_NOT_IMPLEMENTED: return "notimplemented";
    case SMI_ACCESS_NOT_ACCESSIBLE: return "notaccessible";
    case SMI_ACCESS_NOTIFY: return "notify";
    case SMI_ACCESS_READ_ONLY: return "readonly";
    case SMI_ACCESS_READ_WRITE: return "readwrite";
    case SMI_ACCESS_INSTALL: return "install";
    case SMI_ACCESS_INSTALL_NOTIFY: return "installnotify";
    case SMI_ACCESS_REPORT_ONLY: return "reportonly";
    case SMI_ACCESS_EVENT_ONLY: return "eventonly";
    default: return "unknown";
  }
}

std::optional<SmiTypeInfo> nodeType(SmiNode* node) {
  SmiType* type = smiGetNodeType(node);
  if (!type) return std::nullopt;
  SmiTypeInfo info;
  info.BaseType = convertBaseType(type->basetype);
  // Named numbers and ranges belong to the type as the object uses it: an
  // inline refinement carries its own, a named type its declared ones.
  for (SmiNamedNumber* nn = smiGetFirstNamedNumber(type); nn; nn = smiGetNextNamedNumber(nn)) {
    info.NamedNumbers.push_back(oidtree::EnumOption{copyProse(nn->name), valueToInt64(nn->value)});
  }
  // A textual convention or refinement without a range of its own keeps
  // the one of the type it is built on (NonNegativeInteger's 0..2147483647,
  // DisplayString's SIZE (0..255)); the parser's built-in base types end the
  // chain, their limits being the value type's own.
  for (SmiType* t = type; t && info.Ranges.empty() && !(t->name && builtinType(t)); t = smiGetParentType(t)) {
    for (SmiRange* r = smiGetFirstRange(t); r; r = smiGetNextRange(r)) {
      info.Ranges.push_back(oidtree::ValueRange{valueToInt64(r->minValue), valueToInt64(r->maxValue)});
    }
  }
  // True when the type or any of its ancestors is TestAndIncr from SNMPv2-TC.
  for (SmiType* t = type; t && !info.TestAndIncr; t = smiGetParentType(t)) {
    const SmiModule* m = smiGetTypeModule(t);
    info.TestAndIncr = t->name && std::string_view(t->name) == "TestAndIncr" && m && m->name &&
                       std::string_view(m->name) == "SNMPv2-TC";
  }
  SmiType* named = type;
  // An unnamed inline refinement takes its name and units from its parent; UNITS on the node
  // itself then override the type's units.
  if (!type->name) named = smiGetParentType(type);
  if (named) {
    info.Name = copyText(named->name);
    info.Units = copyProse(named->units);
  }
  if (node->units && *node->units) info.Units = copyProse(node->units);
  return info;
}

SmiNodeInfo convertNode(SmiNode* node) {
  SmiNodeInfo info;
  info.Descriptor = copyText(node->name);
  if (node->oid && node->oidlen > 0) info.Oid.assign(node->oid, node->oid + node->oidlen);
  info.Kind = convertKind(node->nodekind);
  info.Access = accessWord(node->access);
  info.Description = copyProse(node->description);
  info.Type = nodeType(node);
  // Kept so that RowIndex can get back to the library node later.
  info.Handle = node;
  return info;
}

bool nothingWasRead(const std::string& tag) {
  // Tags that mean the library read no text at all; a fatal diagnostic with one of these alone
  // does not taint the store.
  return tag == "module-not-found" || tag == "module-unknown-format" || tag == "module-not-readable";
}

}  // namespace

std::string SmiDiagnostic::Text() const {
  if (Path.empty()) return Message;
  return baseName(Path) + ":" + std::to_string(Line) + ": " + Message;
}

bool IsFatalDiagnostic(const SmiDiagnostic& d) {
  // Severities of 1 and below are fatal, except for the object-identifier-unknown tag.
  return d.Severity <= 1 && d.Tag != "object-identifier-unknown";
}

SmiParser& SmiParser::Instance() {
  // A single instance per process, matching the library's global state.
  static SmiParser parser;
  return parser;
}

void SmiParser::Record(SmiDiagnostic d) {
  // Past the limit only fatal diagnostics are kept, so LoadModule still finds the fatal one after
  // a flood of warnings.
  if (diags_.size() < kMaxDiagnostics || IsFatalDiagnostic(d)) diags_.push_back(std::move(d));
}

void SmiParser::Reset() {
  // smiExit runs only on a live library. Clearing folders_ means a later AppendSearchFolder builds
  // the path from scratch.
  if (initialised_) smiExit();
  initialised_ = false;
  tainted_ = false;
  folders_.clear();
  diags_.clear();
}

Status SmiParser::Initialise() {
  if (initialised_) Reset();
  if (smiInit(nullptr) != 0) return Error("initialise the MIB parser failed");
  initialised_ = true;
  // The handler must be installed after smiInit, and the library only calls
  // it when asked to report errors.
  smiSetErrorHandler(smiDiagnosticHandler);
  smiSetFlags(smiGetFlags() | SMI_FLAG_ERRORS);
  smiSetErrorLevel(3);
  // The empty path means the library searches only the folders appended afterwards.
  smiSetPath("");
  return common::Ok();
}

void SmiParser::AppendSearchFolder(const std::string& folder) {
  folders_.push_back(folder);
  std::string path;
  // Rebuilds the whole colon-separated path each time: /base then /user give /base:/user. The path
  // reaches the library only while it is initialised.
  for (const auto& f : folders_) {
    if (!path.empty()) path += ':';
    path += f;
  }
  if (initialised_) smiSetPath(path.c_str());
}

Result<MIBHeader> SmiParser::ParseFileSyntax(const std::string& path) { return ReadMIBHeaderFile(path); }

// smiGetModule loads a missing module from the search path as a side
// effect, so presence is checked by walking the store.
static SmiModule* findLoaded(const std::string& name) {
  for (SmiModule* m = smiGetFirstModule(); m; m = smiGetNextModule(m)) {
    if (m->name && name == m->name) return m;
  }
  return nullptr;
}

bool SmiParser::IsLoaded(const std::string& module) const { return initialised_ && findLoaded(module) != nullptr; }

Result<std::string> SmiParser::LoadModule(const std::string& nameOrFile) {
  // Clearing first means the scan below sees only this load's diagnostics.
  diags_.clear();
  if (!initialised_) return Error("the MIB parser is not initialised");
  std::string target = nameOrFile;
  // Any dot or slash means a file: FOO-MIB.txt is searched for in the folders, dir/FOO.txt is
  // passed on as written, and FOO-MIB is taken as a module name.
  const bool isFile = nameOrFile.find_first_of("./") != std::string::npos;
  if (isFile && nameOrFile.find('/') == std::string::npos) {
    // The library takes any name with a dot for a path from the working
    // directory, so a file name is looked up in the search folders here.
    target.clear();
    for (const auto& f : folders_) {
      std::string candidate = f + "/" + nameOrFile;
      if (isRegularFile(candidate)) {
        target = std::move(candidate);
        break;
      }
    }
    if (target.empty()) return Error("MIB file " + nameOrFile + " not found in the search path");
  }
  // Returns the name of the loaded module, or null.
  char* loaded = smiLoadModule(target.c_str());
  std::string name = copyText(loaded);

  const SmiDiagnostic* fatal = nullptr;
  bool onlyUnread = true;
  // The first fatal diagnostic becomes the error, and the rest only decide whether the store is
  // tainted.
  for (const auto& d : diags_) {
    if (!IsFatalDiagnostic(d)) continue;
    if (!fatal) fatal = &d;
    if (!nothingWasRead(d.Tag)) onlyUnread = false;
  }
  if (fatal) {
    // The store is tainted when the library loaded a module anyway or when any fatal tag shows it
    // read text; a file that simply could not be found or read leaves the store untouched.
    if (!name.empty() || !onlyUnread) tainted_ = true;
    return Error(fatal->Text(), fatal->Tag);
  }
  if (name.empty()) {
    return Error(isFile ? "unable to load " + nameOrFile : "failed to locate MIB module `" + nameOrFile + "'");
  }
  return name;
}

Result<SmiModuleInfo> SmiParser::GetModule(const std::string& name) const {
  // Uses findLoaded rather than smiGetModule, so asking about a module never loads it.
  SmiModule* m = initialised_ ? findLoaded(name) : nullptr;
  if (!m) return Error("module " + name + " is not loaded");
  SmiModuleInfo info;
  info.Name = copyText(m->name);
  info.Organization = copyProse(m->organization);
  info.Description = copyProse(m->description);
  info.Handle = m;
  return info;
}

std::vector<SmiNodeInfo> SmiParser::ListNodes(const SmiModuleInfo& module, bool rowsOnly) const {
  std::vector<SmiNodeInfo> out;
  auto* m = static_cast<SmiModule*>(const_cast<void*>(module.Handle));
  if (!m || !initialised_) return out;
  // rowsOnly restricts the walk to row nodes; otherwise every node kind is listed.
  const SmiNodekind kind = rowsOnly ? SMI_NODEKIND_ROW : SMI_NODEKIND_ANY;
  for (SmiNode* n = smiGetFirstNode(m, kind); n; n = smiGetNextNode(n, kind)) out.push_back(convertNode(n));
  return out;
}

std::vector<SmiNodeInfo> SmiParser::RowIndex(const SmiNodeInfo& row) const {
  std::vector<SmiNodeInfo> out;
  auto* n = static_cast<SmiNode*>(const_cast<void*>(row.Handle));
  if (!n || !initialised_) return out;
  // An AUGMENTS row takes its index from the row it augments. Only one step is followed, and only
  // when that row does not itself augment.
  if (n->indexkind == SMI_INDEX_AUGMENT) {
    SmiNode* base = smiGetRelatedNode(n);
    // Guard against a row that names itself.
    if (base && base != n && base->indexkind != SMI_INDEX_AUGMENT) n = base;
  }
  for (SmiElement* e = smiGetFirstElement(n); e; e = smiGetNextElement(e)) {
    if (SmiNode* idx = smiGetElementNode(e)) out.push_back(convertNode(idx));
  }
  // IMPLIED applies only to the last index column.
  if (n->implied && !out.empty()) out.back().Implied = true;
  return out;
}

}  // namespace mibcontainer
