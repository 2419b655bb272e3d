/*
 * Imports the text output of an snmpwalk into an OID tree. readEntries reads the input in blocks
 * and cuts it into lines, and EntryReader groups them into entries: an assignment line plus any
 * wrapped lines after it. ImportWalkReader gives each entry to an Importer. The Importer turns the
 * left side into an OID through a SymbolicMap, built once from the tree's names plus fixed
 * well-known ones, and parses the typed value on the right. It then either sets the value of the
 * existing node or creates a new read-only node, counting skipped entries and collecting a capped
 * list of warnings for the returned summary.
 */
#include "mibcontainer/snmpwalk.h"

#include "common/path_text.h"
#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <charconv>
#include <fstream>
#include <map>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "oidtree/oid.h"
#include "oidtree/tree.h"
#include "oidtree/value.h"

namespace mibcontainer {

using common::Error;
using common::Quote;
using common::TrimSpace;
using oidtree::OID;

namespace {

// Module given to nodes the import creates because the tree had no node at that OID.
const char* const kWalkModule = "SNMPWALK";

// ---- symbolic names --------------------------------------------------------

struct SymbolicMap {
  // Maps a bare descriptor or "Module::descriptor" to its OID. A later set for the same key
  // replaces the earlier OID, so the fixed names added at the end of buildSymbolicMap override the
  // tree's.
  std::unordered_map<std::string, OID> names;
  // Length of the longest key, so find and the prefix scans in resolveWalkOID can reject longer
  // text without building a string or hashing it.
  size_t longestName = 0;
  // Named numbers of the columns of each table entry (keyed by the entry's
  // OID), first column first: Net-SNMP prints an enumerated index by its
  // label (ePDULoadPhaseConfigIndex.phase1).
  std::map<OID, std::vector<oidtree::EnumOption>> entryLabels;

  // longestName only grows, even when a key is overwritten.
  void set(std::string name, const OID& oid) {
    longestName = std::max(longestName, name.size());
    names[std::move(name)] = oid;
  }
  // The returned pointer points into names and stays valid only while the map is not changed.
  const OID* find(std::string_view name) const {
    if (name.size() > longestName) return nullptr;
    auto it = names.find(std::string(name));
    return it == names.end() ? nullptr : &it->second;
  }
};

// Each tree node adds its Name under its Oid and, when present, its BaseName under its ObjectOID,
// both bare and qualified by the node's module. Bare names shared by several modules keep the OID
// of the last node in tree.All() order.
SymbolicMap buildSymbolicMap(const oidtree::Tree& tree) {
  SymbolicMap m;
  for (const auto& n : tree.All()) {
    if (!n.Name.empty()) {
      m.set(n.Name, n.Oid);
      if (!n.Module.empty()) m.set(n.Module + "::" + n.Name, n.Oid);
    }
    if (!n.BaseName.empty() && !n.ObjectOID.empty()) {
      m.set(n.BaseName, n.ObjectOID);
      if (!n.Module.empty()) m.set(n.Module + "::" + n.BaseName, n.ObjectOID);
    }
    // A node with named numbers whose Oid is its ObjectOID plus a final arc 1 adds those labels to
    // the list of the entry above the column. For example, a node E.3.1 with ObjectOID E.3 adds
    // its enums under E, appended in the order tree.All() yields nodes.
    if (!n.Enums.empty() && n.ObjectOID.size() > 1 && n.Oid.size() == n.ObjectOID.size() + 1 &&
        n.Oid[n.Oid.size() - 1] == 1) {
      auto& labels = m.entryLabels[n.ObjectOID.Parent()];
      for (const auto& e : n.Enums) labels.push_back(e);
    }
  }
  // Added after the tree's names, so these keys resolve to these OIDs whatever the loaded modules
  // say.
  static const std::pair<const char*, OID> kFixed[] = {
      {"SNMPv2-SMI::enterprises", {1, 3, 6, 1, 4, 1}},
      {"RFC1155-SMI::enterprises", {1, 3, 6, 1, 4, 1}},
      {"SNMPv2-SMI::mib-2", {1, 3, 6, 1, 2, 1}},
      {"SNMPv2-MIB::sysDescr", {1, 3, 6, 1, 2, 1, 1, 1}},
      {"SNMPv2-MIB::sysObjectID", {1, 3, 6, 1, 2, 1, 1, 2}},
      {"SNMPv2-MIB::sysUpTime", {1, 3, 6, 1, 2, 1, 1, 3}},
      {"SNMPv2-MIB::sysUpTimeInstance", {1, 3, 6, 1, 2, 1, 1, 3, 0}},
      {"DISMAN-EVENT-MIB::sysUpTimeInstance", {1, 3, 6, 1, 2, 1, 1, 3, 0}},
      {"SNMPv2-MIB::sysContact", {1, 3, 6, 1, 2, 1, 1, 4}},
      {"SNMPv2-MIB::sysName", {1, 3, 6, 1, 2, 1, 1, 5}},
      {"SNMPv2-MIB::sysLocation", {1, 3, 6, 1, 2, 1, 1, 6}},
      {"SNMPv2-MIB::sysServices", {1, 3, 6, 1, 2, 1, 1, 7}},
      {"iso", {1}},
      // The other two top-level arcs; zeroDotZero (0.0) prints as ccitt.0.
      {"ccitt", {0}},
      {"joint-iso-ccitt", {2}},
  };
  for (const auto& [name, oid] : kFixed) m.set(name, oid);
  // RFC1213-MIB defines the same system group that SNMPv2-MIB took over, and
  // Net-SNMP prints it under whichever of the two it loaded first.
  static const std::pair<const char*, OID> kMIB2System[] = {
      {"sysDescr", {1, 3, 6, 1, 2, 1, 1, 1}},   {"sysObjectID", {1, 3, 6, 1, 2, 1, 1, 2}},
      {"sysUpTime", {1, 3, 6, 1, 2, 1, 1, 3}},  {"sysContact", {1, 3, 6, 1, 2, 1, 1, 4}},
      {"sysName", {1, 3, 6, 1, 2, 1, 1, 5}},    {"sysLocation", {1, 3, 6, 1, 2, 1, 1, 6}},
      {"sysServices", {1, 3, 6, 1, 2, 1, 1, 7}},
  };
  // Qualified keys for the RFC1213-MIB spelling of the system group, so either module prefix
  // resolves.
  for (const auto& [name, oid] : kMIB2System) m.set(std::string("RFC1213-MIB::") + name, oid);
  return m;
}

// The registration points every full descriptor path (as snmpwalk -Of prints
// it) starts with, and the groups of MIB-II; they are fixed by the SMI itself.
// Each names the modules that define it: a module-qualified name reaches a
// root only through a module that defines it, since another module may well
// have a node of the same name (PowerNet-MIB has its own "system").
struct WellKnownRoot {
  // Exact descriptor compared against a label of the input.
  std::string_view name;
  // Full OID the name stands for.
  OID oid;
  // One or two defining modules; an empty second entry never equals a non-empty module name, so it
  // matches nothing.
  std::string_view modules[2];
};

// Linear search by exact name, returning a pointer to a static entry or nullptr. resolveFullPath
// consults it only when the symbolic map has no object for the label.
const WellKnownRoot* wellKnownRoot(std::string_view label) {
  static constexpr std::string_view kSMI1 = "RFC1155-SMI", kSMI2 = "SNMPv2-SMI", kMIB2 = "RFC1213-MIB",
                                    kSNMPv2 = "SNMPv2-MIB", kUPS = "UPS-MIB", kRiello = "RIELLOUPS-MIB";
  static const WellKnownRoot kRoots[] = {
      {"ccitt", {0}, {kSMI1, kSMI2}},
      {"iso", {1}, {kSMI1, kSMI2}},
      {"joint-iso-ccitt", {2}, {kSMI1, kSMI2}},
      {"org", {1, 3}, {kSMI2, {}}},
      {"dod", {1, 3, 6}, {kSMI2, {}}},
      {"internet", {1, 3, 6, 1}, {kSMI1, kSMI2}},
      {"directory", {1, 3, 6, 1, 1}, {kSMI1, kSMI2}},
      {"mgmt", {1, 3, 6, 1, 2}, {kSMI1, kSMI2}},
      {"mib-2", {1, 3, 6, 1, 2, 1}, {kSMI2, kMIB2}},
      {"system", {1, 3, 6, 1, 2, 1, 1}, {kMIB2, kSNMPv2}},
      {"interfaces", {1, 3, 6, 1, 2, 1, 2}, {kMIB2, {}}},
      {"at", {1, 3, 6, 1, 2, 1, 3}, {kMIB2, {}}},
      {"ip", {1, 3, 6, 1, 2, 1, 4}, {kMIB2, {}}},
      {"icmp", {1, 3, 6, 1, 2, 1, 5}, {kMIB2, {}}},
      {"tcp", {1, 3, 6, 1, 2, 1, 6}, {kMIB2, {}}},
      {"udp", {1, 3, 6, 1, 2, 1, 7}, {kMIB2, {}}},
      {"egp", {1, 3, 6, 1, 2, 1, 8}, {kMIB2, {}}},
      {"transmission", {1, 3, 6, 1, 2, 1, 10}, {kSMI2, kMIB2}},
      {"snmp", {1, 3, 6, 1, 2, 1, 11}, {kMIB2, kSNMPv2}},
      {"experimental", {1, 3, 6, 1, 3}, {kSMI1, kSMI2}},
      {"private", {1, 3, 6, 1, 4}, {kSMI1, kSMI2}},
      {"enterprises", {1, 3, 6, 1, 4, 1}, {kSMI1, kSMI2}},
      {"security", {1, 3, 6, 1, 5}, {kSMI2, {}}},
      {"snmpV2", {1, 3, 6, 1, 6}, {kSMI2, {}}},
      {"snmpModules", {1, 3, 6, 1, 6, 3}, {kSMI2, {}}},
      // RFC 1628's well-known tests, the values of upsTestId (and Riello's
      // clone of them): no object has them as its OID.
      {"upsWellKnownTests", {1, 3, 6, 1, 2, 1, 33, 1, 7, 7}, {kUPS, {}}},
      {"upsTestNoTestsInitiated", {1, 3, 6, 1, 2, 1, 33, 1, 7, 7, 1}, {kUPS, {}}},
      {"upsTestAbortTestInProgress", {1, 3, 6, 1, 2, 1, 33, 1, 7, 7, 2}, {kUPS, {}}},
      {"upsTestGeneralSystemsTest", {1, 3, 6, 1, 2, 1, 33, 1, 7, 7, 3}, {kUPS, {}}},
      {"upsTestQuickBatteryTest", {1, 3, 6, 1, 2, 1, 33, 1, 7, 7, 4}, {kUPS, {}}},
      {"upsTestDeepBatteryCalibration", {1, 3, 6, 1, 2, 1, 33, 1, 7, 7, 5}, {kUPS, {}}},
      {"rupsWellKnownTests", {1, 3, 6, 1, 4, 1, 5491, 10, 1, 7, 7}, {kRiello, {}}},
      {"rupsTestNoTestsInitiated", {1, 3, 6, 1, 4, 1, 5491, 10, 1, 7, 7, 1}, {kRiello, {}}},
      {"rupsTestAbortTestInProgress", {1, 3, 6, 1, 4, 1, 5491, 10, 1, 7, 7, 2}, {kRiello, {}}},
      {"rupsTestGeneralSystemsTest", {1, 3, 6, 1, 4, 1, 5491, 10, 1, 7, 7, 3}, {kRiello, {}}},
      {"rupsTestQuickBatteryTest", {1, 3, 6, 1, 4, 1, 5491, 10, 1, 7, 7, 4}, {kRiello, {}}},
      {"rupsTestDeepBatteryCalibration", {1, 3, 6, 1, 4, 1, 5491, 10, 1, 7, 7, 5}, {kRiello, {}}},
  };
  for (const auto& root : kRoots)
    if (root.name == label) return &root;
  return nullptr;
}

// Accepts only plain decimal digits. Signs and empty text fail, and from_chars fails above
// UINT32_MAX, so "4294967296" is rejected.
bool parseSubID(std::string_view label, uint32_t& out) {
  if (label.empty() || label.find_first_not_of("0123456789") != std::string_view::npos) return false;
  auto r = std::from_chars(label.data(), label.data() + label.size(), out);
  return r.ec == std::errc() && r.ptr == label.data() + label.size();
}

// An instance suffix after a column's name: numbers, or labels of the
// enumerated index columns of the column's table.
bool labelledSuffix(const OID& object, std::string_view suffix, const SymbolicMap& m, std::vector<uint32_t>& out) {
  // out is cleared first so a failed attempt leaves nothing behind. An empty suffix never matches.
  out.clear();
  if (suffix.empty()) return false;
  // Labels come from the entry that is the object's parent. An object of fewer than two arcs has
  // no entry and accepts only numeric parts. For each non-numeric part, all labels of all columns
  // of that entry are searched and the first match wins: with phase1(1) among them, "phase1" gives
  // 1. Values outside 0..UINT32_MAX are not accepted.
  auto labels = object.size() < 2 ? m.entryLabels.end() : m.entryLabels.find(object.Parent());
  size_t start = 0;
  for (;;) {
    size_t dot = suffix.find('.', start);
    std::string_view label = suffix.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    uint32_t id = 0;
    if (!parseSubID(label, id)) {
      if (labels == m.entryLabels.end()) return false;
      bool found = false;
      for (const auto& e : labels->second)
        if (e.Label == label && e.Value >= 0 && e.Value <= int64_t(UINT32_MAX)) {
          id = uint32_t(e.Value);
          found = true;
          break;
        }
      if (!found) return false;
    }
    out.push_back(id);
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Shared error for every way a name fails to resolve, quoting the text as given.
Error unrecognized(std::string_view text) { return Error("unrecognized OID " + Quote(text)); }

// Names the tree does not know by their full text: a descriptor path as
// snmpwalk -Of prints it (.iso.org.dod.internet.mgmt.mib-2.system.sysDescr.0),
// or a module-qualified registration point with an instance suffix
// (RFC1213-MIB::interfaces.2.1.2.1). The rightmost descriptor the tree knows
// fixes the object and what follows it is the instance; a well-known
// registration point needs a numeric remainder. With a module (the text was
// qualified), only that module's descriptors and the roots it defines count:
// SOCOMECUPS-MIB::upsBatteryStatus is not UPS-MIB's upsBatteryStatus.
common::Result<OID> resolveFullPath(std::string_view text, std::string_view body, std::string_view module,
                                    const SymbolicMap& m) {
  // A few candidates suffice for any real name and keep hostile ones linear.
  int candidates = 0;
  // Reused by labelledSuffix for every candidate; only read after a successful match.
  std::vector<uint32_t> ids;
  size_t end = body.size();
  for (;;) {
    // Labels are tried from right to left: for "a.b.c" the order is c, b, a. end is the index
    // where the current label stops, and dot the index of the dot before it.
    size_t dot = end == 0 ? std::string_view::npos : body.rfind('.', end - 1);
    size_t start = dot == std::string_view::npos ? 0 : dot + 1;
    std::string_view label = body.substr(start, end - start);
    uint32_t ignored = 0;
    if (!label.empty() && !parseSubID(label, ignored)) {
      // rest is everything after the current label. For "mib-2.system.sysDescr.0", if the map
      // knows sysDescr, that is "0" and the result is sysDescr's OID plus 0.
      std::string_view rest = end == body.size() ? std::string_view() : body.substr(end + 1);
      const OID* object = module.empty() ? m.find(label) : m.find(std::string(module) + "::" + std::string(label));
      const WellKnownRoot* root = object ? nullptr : wellKnownRoot(label);
      // With a module given, a root counts only when that module is one of its listed definers.
      if (root && !module.empty() && root->modules[0] != module && root->modules[1] != module) root = nullptr;
      if (object) {
        if (rest.empty()) return *object;
        if (labelledSuffix(*object, rest, m, ids)) return object->Append(ids);
        // Counts labels that matched but whose remainder did not parse. After eight, the search
        // stops and the text is reported unrecognized.
        if (++candidates >= 8) break;
      } else if (root) {
        if (rest.empty()) return root->oid;
        auto suffix = oidtree::ParseOID(rest);
        if (suffix) return root->oid.Append(suffix->ids());
        if (++candidates >= 8) break;
      }
    }
    if (dot == std::string_view::npos) break;
    end = dot;
  }
  return unrecognized(text);
}

// Tries, in order: a numeric OID, an exact name, the longest known prefix with a numeric suffix, a
// dotted descriptor path, and finally a module-qualified name whose index may be printed by label.
common::Result<OID> resolveWalkOID(std::string_view raw, const SymbolicMap& m) {
  std::string_view text = TrimSpace(raw);
  if (auto numeric = oidtree::ParseOID(text)) return numeric;
  if (const OID* exact = m.find(text)) return *exact;
  // Longest known prefix, then a numeric instance suffix. Prefixes longer than
  // any known name cannot match, so very long names cost one pass only.
  for (size_t pos = text.size(); pos-- > 1;) {
    if (text[pos] != '.') continue;
    if (pos > m.longestName) continue;
    const OID* base = m.find(text.substr(0, pos));
    if (!base) continue;
    auto suffix = oidtree::ParseOID(text.substr(pos + 1));
    if (!suffix) continue;
    return base->Append(suffix->ids());
  }
  // A leading dot followed by a non-digit marks an -Of descriptor path; dotted numeric forms were
  // already taken by ParseOID.
  if (text.size() > 1 && text[0] == '.' && !(text[1] >= '0' && text[1] <= '9'))
    return resolveFullPath(text, text.substr(1), {}, m);
  // sep > 0 requires text before "::" to act as the module.
  if (size_t sep = text.find("::"); sep != std::string_view::npos && sep > 0) {
    // A known object with an index printed by its label.
    std::vector<uint32_t> ids;
    // The start at longestName + 1 makes the first prefix tried at most longestName long. Stopping
    // above sep + 2 keeps at least one character of descriptor after "::". Unlike the earlier
    // scan, the suffix here may hold labels, as in "M::col.phase1".
    for (size_t pos = std::min(text.size(), m.longestName + 1); pos-- > sep + 2;) {
      if (text[pos] != '.') continue;
      const OID* base = m.find(text.substr(0, pos));
      if (base && labelledSuffix(*base, text.substr(pos + 1), m, ids)) return base->Append(ids);
    }
    // Falls back to a full-path search of the part after "::", limited to the module named before
    // it.
    return resolveFullPath(text, text.substr(sep + 2), text.substr(0, sep), m);
  }
  return unrecognized(text);
}

// ---- entries ---------------------------------------------------------------

bool looksLikeNewWalkEntry(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  std::string_view name = TrimSpace(line.substr(0, eq));
  if (name.empty() || name.find_first_of(" \t\"") != std::string_view::npos) return false;
  if (name[0] == '.' || (name[0] >= '0' && name[0] <= '9')) return true;
  if (name.find("::") != std::string_view::npos) return true;
  return name.substr(0, 4) == "iso.";
}

// Splits at the first '=', so a value that itself contains '=' keeps all of it. An empty name
// before '=' fails.
bool splitWalkAssignment(std::string_view entry, std::string_view& name, std::string_view& value) {
  size_t eq = entry.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  name = TrimSpace(entry.substr(0, eq));
  value = TrimSpace(entry.substr(eq + 1));
  return true;
}

// ASCII-only case-insensitive comparison.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Splits the input into entries: a line that starts an assignment plus the
// continuation lines after it (long Hex-STRING values wrap onto them).
class EntryReader {
 public:
  void addLine(std::string_view raw) {
    std::string_view line = TrimSpace(raw);
    // Lines are trimmed first, and blank lines, '#' comments and an "End of MIB" trailer never
    // reach an entry.
    if (line.empty() || line[0] == '#' || equalFold(line, "End of MIB")) return;
    const bool walkLine = looksLikeNewWalkEntry(line);
    // Every kept line creates or extends an entry, so this branch runs only for the first kept
    // line.
    if (entries_.empty()) firstLine_ = line.substr(0, 80);
    // Any assignment counts, even one the importer then skips with a warning.
    if (line.find('=') != std::string_view::npos) sawWalkLine_ = true;
    // The first kept line always opens an entry, even if it does not look like one, so a
    // continuation always has an entry to join.
    if (entries_.empty() || walkLine) {
      entries_.emplace_back(line);
    } else {
      // A continuation is joined to the previous entry with a single space.
      entries_.back().push_back(' ');
      entries_.back().append(line);
    }
  }
  std::vector<std::string>& entries() { return entries_; }
  bool sawWalkLine() const { return sawWalkLine_; }
  // The first line that is not blank or a comment, cut to 80 bytes.
  const std::string& firstLine() const { return firstLine_; }

 private:
  std::vector<std::string> entries_;
  std::string firstLine_;
  bool sawWalkLine_ = false;
};

// Reads 64 KiB blocks and splits them on '\n'. A line is rejected as soon as it passes the limit,
// so one line never grows far past kWalkMaxLineBytes in memory.
common::Status readEntries(std::istream& in, EntryReader& reader) {
  std::string line;
  std::vector<char> buf(64 * 1024);
  auto finish = [&]() -> common::Status {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kWalkMaxLineBytes) return Error("line too long");
    reader.addLine(line);
    line.clear();
    return common::Ok();
  };
  for (;;) {
    in.read(buf.data(), std::streamsize(buf.size()));
    const size_t n = size_t(in.gcount());
    const char* p = buf.data();
    const char* end = p + n;
    while (p < end) {
      const char* nl = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
      const char* stop = nl ? nl : end;
      line.append(p, size_t(stop - p));
      // One byte of slack for the CR of a CR LF line end.
      if (line.size() > kWalkMaxLineBytes + 1) return Error("line too long");
      if (nl) {
        if (auto st = finish(); !st) return st;
        p = nl + 1;
      } else {
        p = end;
      }
    }
    if (in.bad()) return Error("read error");
    // A short read sets eof and failbit. Only badbit counts as a read error, so the loop just ends
    // on a short read or zero bytes.
    if (n == 0 || in.eof()) break;
  }
  if (in.bad()) return Error("read error");
  // A last line without a newline is still handed to the reader.
  if (!line.empty()) return finish();
  return common::Ok();
}

// ---- values ----------------------------------------------------------------

// The integer inside a trailing "(...)", as in onLine(2).
bool trailingParenNumber(std::string_view text, std::string_view& number) {
  // Takes the last '(' before a final ')'. The inner text must be an optional '-' and digits:
  // "onLine(2)" gives "2", "(-3)" gives "-3", and "up(x)" fails.
  if (text.empty() || text.back() != ')') return false;
  size_t open = text.rfind('(');
  if (open == std::string_view::npos) return false;
  std::string_view inner = text.substr(open + 1, text.size() - open - 2);
  std::string_view digits = inner;
  if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  number = inner;
  return true;
}

Error rangeError(std::string_view number, const Error& cause) {
  return Error("parsing " + Quote(number) + ": " + cause.Message());
}

// A parenthesised number wins. Otherwise it takes a leading optional '-' and digits and ignores
// the rest, so "42 percent" gives 42. Overflow comes back as a "parsing" error naming the digits.
common::Result<int64_t> extractSignedInt(std::string_view raw) {
  std::string_view text = TrimSpace(raw);
  std::string_view number;
  if (trailingParenNumber(text, number)) {
    auto v = common::ParseInt64(number);
    if (!v) return rangeError(number, v.error());
    return v;
  }
  size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
  size_t j = i;
  while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
  if (j == i) return Error("cannot parse integer from " + Quote(text));
  number = text.substr(0, j);
  auto v = common::ParseInt64(number);
  if (!v) return rangeError(number, v.error());
  return v;
}

// Same shape as extractSignedInt, but no sign is accepted: "(-1)" is invalid, and "-5" fails
// because no digit comes first.
common::Result<uint64_t> extractUnsignedInt(std::string_view raw) {
  std::string_view text = TrimSpace(raw);
  std::string_view number;
  if (trailingParenNumber(text, number)) {
    auto v = common::ParseInt64(number);
    if (!v || *v < 0) return Error("invalid unsigned value " + Quote(text));
    return uint64_t(*v);
  }
  size_t j = 0;
  while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
  if (j == 0) return Error("cannot parse unsigned integer from " + Quote(text));
  number = text.substr(0, j);
  auto v = common::ParseUint64(number);
  if (!v) return rangeError(number, v.error());
  return v;
}

// Removes one pair of surrounding quotes only; escapes inside are left as written.
std::string unquoteWalkString(std::string_view raw) {
  std::string_view text = TrimSpace(raw);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return std::string(text);
}

// A parenthesised count above 4294967295 is an error. The plain-number fallback keeps only the low
// 32 bits.
common::Result<uint32_t> parseTimeTicks(std::string_view rest) {
  // The first "(digits)" anywhere: Net-SNMP writes (1234) 0:00:12.34.
  for (size_t open = rest.find('('); open != std::string_view::npos; open = rest.find('(', open + 1)) {
    size_t j = open + 1;
    while (j < rest.size() && rest[j] >= '0' && rest[j] <= '9') ++j;
    // A '(' not followed by digits and then ')' is skipped, and the search moves on to the next
    // '('.
    if (j == open + 1 || j >= rest.size() || rest[j] != ')') continue;
    std::string_view number = rest.substr(open + 1, j - open - 1);
    auto v = common::ParseUint64(number);
    if (!v || *v > 0xFFFFFFFFu) return Error("parsing " + Quote(number) + ": value out of range");
    return uint32_t(*v);
  }
  auto v = extractUnsignedInt(rest);
  if (!v) return v.error();
  return uint32_t(*v & 0xFFFFFFFFu);
}

// -1 marks a non-hex character; the Hex-STRING branch uses it to drop spaces and other separators.
int hexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// type holds one of the oidtree type-name constants, which becomes the node's ASNType.
struct ParsedValue {
  std::string type;
  common::Value value;
};

// Types for which an untagged number is stored as a 32-bit unsigned value under the hinted type.
bool isUnsigned32(const std::string& t) {
  return t == oidtree::kGauge32 || t == oidtree::kCounter32 || t == oidtree::kTimeTicks;
}

// Handles "TAG: rest" and untagged values. A tag needs a single ':' (not "::") after at least one
// character, in a value that does not begin with a quote. The tag is matched in upper case. hint
// is the type of the existing node, used when the text does not fix a type.
common::Result<ParsedValue> parseWalkValue(std::string_view raw, const std::string& hint, const SymbolicMap& m,
                                           int depth = 0) {
  std::string_view value = TrimSpace(raw);
  // An empty value and "" both become an empty OctetString.
  if (value.empty() || value == "\"\"") return ParsedValue{oidtree::kOctetString, std::string()};

  size_t colon = value.find(':');
  if (colon != std::string_view::npos && colon > 0 && (colon + 1 >= value.size() || value[colon + 1] != ':') &&
      value[0] != '"') {
    std::string tag = std::string(TrimSpace(value.substr(0, colon)));
    for (char& c : tag)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    std::string_view rest = TrimSpace(value.substr(colon + 1));
    // Net-SNMP flags a value whose type differs from the one its MIB declares
    // as "Wrong Type (should be Gauge32): INTEGER: 5"; the value after the
    // flag is what the agent sent.
    if (tag.rfind("WRONG TYPE", 0) == 0 && depth == 0) return parseWalkValue(rest, hint, m, 1);
    if (tag == "INTEGER" || tag == "INTEGER32" || tag == "INT") {
      auto v = extractSignedInt(rest);
      if (!v) return v.error();
      return ParsedValue{oidtree::kInteger, *v};
    }
    if (tag == "GAUGE" || tag == "GAUGE32" || tag == "UNSIGNED32" || tag == "COUNTER" || tag == "COUNTER32") {
      auto v = extractUnsignedInt(rest);
      if (!v) return v.error();
      const char* type = (tag == "COUNTER" || tag == "COUNTER32") ? oidtree::kCounter32 : oidtree::kGauge32;
      // Only the low 32 bits are kept, so "Gauge32: 4294967297" stores 1.
      return ParsedValue{type, uint32_t(*v & 0xFFFFFFFFu)};
    }
    if (tag == "COUNTER64") {
      auto v = extractUnsignedInt(rest);
      if (!v) return v.error();
      return ParsedValue{oidtree::kCounter64, *v};
    }
    if (tag == "TIMETICKS") {
      auto v = parseTimeTicks(rest);
      if (!v) return v.error();
      return ParsedValue{oidtree::kTimeTicks, *v};
    }
    if (tag == "STRING") return ParsedValue{oidtree::kOctetString, unquoteWalkString(rest)};
    if (tag == "HEX-STRING") {
      std::string digits;
      for (char c : rest)
        if (hexNibble(c) >= 0) digits.push_back(c);
      // All hex digits are collected and every other character dropped: "0A 1B" gives bytes 0x0A
      // 0x1B. An odd count is an error.
      if (digits.size() % 2 != 0) return Error("odd hex digit count in Hex-STRING " + Quote(rest));
      common::Bytes bytes;
      bytes.reserve(digits.size() / 2);
      for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(uint8_t(hexNibble(digits[i]) << 4 | hexNibble(digits[i + 1])));
      return ParsedValue{oidtree::kOctetString, std::move(bytes)};
    }
    if (tag == "OID") {
      auto oid = resolveWalkOID(rest, m);
      if (!oid) return Error::WithCause("resolve OID value " + Quote(rest) + ": " + oid.error().Message(), oid.error());
      // The OID value is resolved with the same symbolic map and stored as its dotted string.
      return ParsedValue{oidtree::kObjectIdentifier, oid->String()};
    }
    // Addresses are kept as the text after the tag.
    if (tag == "IPADDRESS" || tag == "NETWORK ADDRESS") return ParsedValue{oidtree::kIpAddress, std::string(rest)};
    // BITS keeps its printed form as text, typed OctetString.
    if (tag == "BITS") return ParsedValue{oidtree::kOctetString, std::string(rest)};
    // An unknown tag keeps the hinted type with the unquoted text.
    return ParsedValue{hint, unquoteWalkString(rest)};
  }

  // An untagged quoted value is taken verbatim between the quotes, unlike STRING, which is trimmed
  // again.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    return ParsedValue{oidtree::kOctetString, std::string(value.substr(1, value.size() - 2))};

  if (auto n = common::ParseInt64(value)) {
    // With an unsigned 32-bit hint, a negative number wraps: -1 is stored as 4294967295.
    if (isUnsigned32(hint)) return ParsedValue{hint, uint32_t(uint64_t(*n) & 0xFFFFFFFFu)};
    return ParsedValue{oidtree::kInteger, *n};
  }
  // Anything else keeps the hinted type with the raw text.
  return ParsedValue{hint, std::string(value)};
}

// Values saying that nothing is there: the agent had no such object, or the
// walk ran past the end of the agent's view.
bool reportsMissingObject(std::string_view value) {
  // Case-insensitive prefix match; such entries are counted as skipped without a warning.
  std::string lower = common::ToLower(TrimSpace(value));
  for (const char* prefix : {"no such object", "no such instance", "end of mib", "no more variables left in this mib view"})
    if (lower.rfind(prefix, 0) == 0) return true;
  return false;
}

class Importer {
 public:
  // The map is built once here, so nodes created during the import are not in it.
  Importer(oidtree::Tree& tree) : tree_(tree), names_(buildSymbolicMap(tree)) {}

  // n is the 1-based entry number, shown as "line" in warnings. It counts joined entries, not
  // physical lines.
  void process(size_t n, std::string_view entry) {
    std::string_view name, value;
    if (!splitWalkAssignment(entry, name, value)) {
      skip("line " + std::to_string(n) + ": missing '=' separator");
      return;
    }
    auto oid = resolveWalkOID(name, names_);
    if (!oid) {
      skip("line " + std::to_string(n) + ": " + oid.error().Message());
      return;
    }
    if (reportsMissingObject(value)) {
      skip({});
      return;
    }
    oidtree::LookupResult existing = tree_.Get(*oid);
    const bool found = existing.Found();
    // The existing node's ASNType decides how untagged values are typed; unknown OIDs are hinted
    // as OctetString.
    const std::string hint = found ? existing.Node->ASNType : oidtree::kOctetString;
    auto parsed = parseWalkValue(value, hint, names_);
    if (!parsed) {
      skip(entryPrefix(n, *oid) + parsed.error().Message());
      return;
    }
    common::Status st;
    if (found) {
      st = tree_.SetValue(*oid, parsed->value, parsed->type, false);
    } else {
      // A new node is named by its dotted OID and marked read-only.
      oidtree::Node node;
      node.Oid = *oid;
      node.OIDStr = oid->String();
      node.Name = node.OIDStr;
      node.Module = kWalkModule;
      node.Access = "read-only";
      node.ASNType = parsed->type;
      node.Value = std::move(parsed->value);
      st = tree_.Upsert(std::move(node));
    }
    if (!st) {
      skip(entryPrefix(n, *oid) + st.error().Message());
      return;
    }
    // Counts only writes the tree accepted. Written keeps entry order and lists an OID again each
    // time it is written.
    if (found)
      ++summary_.UpdatedExisting;
    else
      ++summary_.CreatedNew;
    ++summary_.ImportedCount;
    summary_.Written.push_back(*oid);
  }

  WalkImportSummary take() { return std::move(summary_); }

 private:
  static std::string entryPrefix(size_t n, const OID& oid) {
    return "line " + std::to_string(n) + " (" + oid.String() + "): ";
  }
  // Every skip is counted. An empty warning is counted silently, and warnings beyond
  // kWalkMaxWarnings are dropped but still counted.
  void skip(std::string warning) {
    ++summary_.SkippedLines;
    if (!warning.empty() && summary_.Warnings.size() < kWalkMaxWarnings) summary_.Warnings.push_back(std::move(warning));
  }

  oidtree::Tree& tree_;
  SymbolicMap names_;
  WalkImportSummary summary_;
};

}  // namespace

// All input is read and grouped before the tree is touched, so a read error or an overlong line
// leaves the tree unchanged. Entries are applied in order, so a later entry for the same OID
// overwrites an earlier one.
common::Result<WalkImportSummary> ImportWalkReader(std::istream& in, oidtree::Tree* tree) {
  if (!tree) return Error("target OID tree is nil");
  EntryReader reader;
  if (auto st = readEntries(in, reader); !st) return Error::Wrap("scan snmpwalk input", st.error());
  // Text that holds no walk line at all (a wrong file, a paste of something
  // else) is a mistake to report, not an import of nothing.
  if (!reader.sawWalkLine()) {
    if (reader.firstLine().empty()) return Error("no SNMP walk line found: the text is empty");
    return Error("no SNMP walk line found; first line: " + Quote(reader.firstLine()));
  }
  Importer importer(*tree);
  size_t n = 0;
  for (const auto& entry : reader.entries()) importer.process(++n, entry);
  return importer.take();
}

common::Result<WalkImportSummary> ImportWalkFile(const std::string& path, oidtree::Tree* tree) {
  // Opened in binary mode so CR LF line ends reach readEntries unchanged, where the CR is
  // stripped. The path is given in UTF-8.
  std::ifstream in(common::PathFromUtf8(path), std::ios::binary);
  if (!in.is_open()) {
    // errno is read right away, before other calls can change it. A zero errno yields "cannot
    // open".
    int err = errno;
    return Error("open snmpwalk file " + Quote(path) + ": open " + path + ": " +
                     (err ? common::ToLower(std::strerror(err)) : std::string("cannot open")),
                 "", err);
  }
  // A directory is refused with EISDIR before anything is read.
  if (platform::IsDirectory(path))
    return Error("scan snmpwalk input: read " + path + ": is a directory", "", EISDIR);
  return ImportWalkReader(in, tree);
}

void to_json(nlohmann::json& j, const WalkImportSummary& s) {
  j = nlohmann::json{{"importedCount", s.ImportedCount},
                     {"updatedExisting", s.UpdatedExisting},
                     {"createdNew", s.CreatedNew},
                     {"skippedLines", s.SkippedLines}};
  // The "warnings" key is present only when at least one warning was kept.
  if (!s.Warnings.empty()) j["warnings"] = s.Warnings;
}

}  // namespace mibcontainer
