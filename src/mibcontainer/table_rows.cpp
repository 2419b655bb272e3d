/*
 * Works out which row suffixes a table has and what its INDEX parts hold. locateParts is the
 * shared decoder: TableRows uses it to keep only profile rows that decode, and IndexColumnValue
 * uses it to slice one INDEX object's part out of a suffix. When the profile does not list a
 * table, TableRows builds default rows with encodeDefault. CheckProfileTables and ServedProfile
 * both map entry OIDs to tables through tableEntries. They then use offRowTable to find telemetry
 * OIDs under a table's entry whose suffix is in neither the 1-phase nor the 3-phase row set; the
 * first reports them and the second drops them from a copy.
 */
#include "mibcontainer/table_rows.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/text.h"

namespace mibcontainer {

using oidtree::OID;

namespace {

// Where each INDEX object's part lies in a suffix: [begin, end) of its
// value's sub-identifiers (the length sub-identifier of a variable-size
// string or OID excluded). Fails when the suffix does not decode.
bool locateParts(const TableDef& table, const std::vector<uint32_t>& s, std::vector<std::pair<size_t, size_t>>& at) {
  at.clear();
  const size_t n = table.Index.size();
  // With no INDEX objects, any non-empty suffix counts as decoded and `at` stays empty.
  if (n == 0) return !s.empty();
  // pos never passes s.size(): each branch checks or clamps it, so the unsigned subtractions below
  // cannot wrap.
  size_t pos = 0;
  for (size_t i = 0; i < n; ++i) {
    const IndexPart& p = table.Index[i];
    const bool last = i + 1 == n;
    if (p.Kind == kIndexString || p.Kind == kIndexOID) {
      if (p.FixedLength > 0 && p.Kind == kIndexString) {
        // Only strings use the fixed-size form; a fixed-size OID part falls through to the IMPLIED
        // or length-prefixed branch.
        if (s.size() - pos < p.FixedLength) return false;
        at.emplace_back(pos, pos + p.FixedLength);
        pos += p.FixedLength;
      } else if (last && p.Implied) {
        at.emplace_back(pos, s.size());
        pos = s.size();
      } else {
        if (pos >= s.size() || s[pos] > s.size() - pos - 1) return false;
        at.emplace_back(pos + 1, pos + 1 + s[pos]);
        pos += 1 + s[pos];
      }
      // Each string octet must fit in 0–255, or the suffix does not decode.
      if (p.Kind == kIndexString) {
        for (size_t k = at.back().first; k < at.back().second; ++k)
          if (s[k] > 255) return false;
      }
    } else {
      if (pos >= s.size()) return false;
      // Sub-identifiers that firmware serves between the leading parts and
      // the last integer part belong to no INDEX object.
      const size_t take = last && n > 1 ? s.size() - 1 : pos;
      at.emplace_back(take, take + 1);
      pos = take + 1;
    }
  }
  // Leftover sub-identifiers make the decode fail.
  return pos == s.size();
}

// The sub-identifiers of a part holding the number v in a default row.
void encodeDefault(const IndexPart& p, bool last, uint32_t v, std::vector<uint32_t>& out) {
  if (p.Kind == kIndexString) {
    if (p.FixedLength > 0) {
      // An address-like key: zeros, then the number (0.0.0.v).
      out.insert(out.end(), p.FixedLength - 1, 0u);
      out.push_back(std::min<uint32_t>(v, 255));
      return;
    }
    // A variable-size string holds v's decimal digits as octets, length-prefixed unless it is the
    // IMPLIED last part. For example, v 3 gives 1.51.
    const std::string text = std::to_string(v);
    if (!(last && p.Implied)) out.push_back(static_cast<uint32_t>(text.size()));
    for (unsigned char c : text) out.push_back(c);
    return;
  }
  if (p.Kind == kIndexOID) {
    // An OID part is 0.v, which becomes 2.0.v with its length prefix.
    if (!(last && p.Implied)) out.push_back(2);
    out.push_back(0);
    out.push_back(v);
    return;
  }
  out.push_back(v);
}

// Row k holds 1 in every part but the last and k in the last. For example, two integer parts and 3
// phases give 1.1, 1.2, 1.3; a table without INDEX objects gives just 1, 2, 3.
std::vector<OID> defaultRows(const TableDef& table, int phases) {
  std::vector<OID> rows;
  for (uint32_t k = 1; k <= static_cast<uint32_t>(phases); ++k) {
    std::vector<uint32_t> s;
    if (table.Index.empty()) {
      s.push_back(k);
    } else {
      for (size_t i = 0; i < table.Index.size(); ++i) {
        const bool last = i + 1 == table.Index.size();
        encodeDefault(table.Index[i], last, last ? k : 1u, s);
      }
    }
    rows.emplace_back(std::move(s));
  }
  return rows;
}

// A profile row for each phase number when it names "{phase}", else once.
std::vector<std::string> expandRow(const std::string& row, int phases) {
  // Only the first "{phase}" is replaced; "1.{phase}" with 3 phases gives 1.1, 1.2, 1.3.
  const size_t at = row.find(kPhasePlaceholder);
  if (at == std::string::npos) return {row};
  std::vector<std::string> out;
  for (int k = 1; k <= phases; ++k) {
    std::string r = row;
    r.replace(at, std::string_view(kPhasePlaceholder).size(), std::to_string(k));
    out.push_back(std::move(r));
  }
  return out;
}

const std::vector<std::string>* profileRows(const TableDef& table, const Profile* profile) {
  if (!profile) return nullptr;
  // Tables are keyed by the entry OID's text; null means the caller falls back to the default
  // rows.
  auto it = profile->Tables.find(table.OIDStr);
  return it == profile->Tables.end() ? nullptr : &it->second;
}

}  // namespace

std::vector<OID> TableRows(const TableDef& table, const Profile* profile, int phases) {
  // Any phase count other than 3 is treated as 1.
  phases = phases == 3 ? 3 : 1;
  const auto* listed = profileRows(table, profile);
  if (!listed) return defaultRows(table, phases);
  std::vector<OID> rows;
  std::vector<std::pair<size_t, size_t>> at;
  for (const std::string& text : *listed) {
    for (const std::string& r : expandRow(text, phases)) {
      auto oid = oidtree::ParseOID(r);
      // Rows that do not parse or do not decode against the INDEX are dropped without a word.
      if (!oid || !locateParts(table, oid->ids(), at)) continue;
      // A duplicate is kept once, at its first position; the search is linear.
      if (std::find(rows.begin(), rows.end(), *oid) == rows.end()) rows.push_back(std::move(*oid));
    }
  }
  return rows;
}

std::optional<common::Value> IndexColumnValue(const TableDef& table, const std::string& column, const OID& suffix) {
  size_t i = 0;
  while (i < table.Index.size() && table.Index[i].Name != column) ++i;
  // i is the column's position in the INDEX, which matches its slot in `at`, since locateParts
  // appends one range per part.
  if (i == table.Index.size()) return std::nullopt;
  std::vector<std::pair<size_t, size_t>> at;
  if (!locateParts(table, suffix.ids(), at)) return std::nullopt;
  const auto [b, e] = at[i];
  const IndexPart& p = table.Index[i];
  const auto& s = suffix.ids();
  if (p.Kind == kIndexString) {
    std::string bytes;
    // Each octet was checked to be at most 255 in locateParts, so the char cast loses nothing.
    for (size_t k = b; k < e; ++k) bytes.push_back(static_cast<char>(s[k]));
    return common::Value(std::move(bytes));
  }
  if (p.Kind == kIndexOID) return common::Value(OID(std::vector<uint32_t>(s.begin() + b, s.begin() + e)).String());
  return common::Value(int64_t{s[b]});
}

namespace {

std::map<OID, const TableDef*> tableEntries(const std::vector<const ModuleDef*>& modules) {
  std::map<OID, const TableDef*> entries;
  for (const ModuleDef* m : modules) {
    if (!m) continue;
    // emplace keeps the first table when two modules share an entry OID, and the pointers stay
    // valid only while the modules do.
    for (const TableDef& t : m->Tables) entries.emplace(t.Oid, &t);
  }
  return entries;
}

// The table whose column holds `oid` when `oid` names a cell on a row the
// table does not have on a 1- or 3-phase instance; null otherwise.
const TableDef* offRowTable(const std::map<OID, const TableDef*>& entries, const Profile& profile, const OID& oid) {
  const auto& ids = oid.ids();
  // Each prefix is tried as an entry, shortest first. At least two sub-identifiers must follow it:
  // one taken as the column (not checked against the table's columns) and the rest as the row
  // suffix. For example, entry.3.1 gives suffix 1.
  for (size_t len = 1; len + 2 <= ids.size(); ++len) {
    auto table = entries.find(OID(std::vector<uint32_t>(ids.begin(), ids.begin() + len)));
    if (table == entries.end()) continue;
    const OID suffix(std::vector<uint32_t>(ids.begin() + len + 1, ids.end()));
    for (int phases : {1, 3}) {
      auto rows = TableRows(*table->second, &profile, phases);
      if (std::find(rows.begin(), rows.end(), suffix) != rows.end()) return nullptr;
    }
    // The first matching entry decides; longer prefixes are not tried.
    return table->second;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> CheckProfileTables(const Profile& profile, const std::vector<const ModuleDef*>& modules) {
  const auto entries = tableEntries(modules);
  std::vector<std::string> problems;
  std::vector<std::pair<size_t, size_t>> at;
  for (const auto& [key, rows] : profile.Tables) {
    auto oid = oidtree::ParseOID(key);
    // A key that does not parse counts the same as an unknown entry.
    auto table = oid ? entries.find(*oid) : entries.end();
    if (table == entries.end()) {
      problems.push_back("tables." + key + ": not the entry of a table of this module");
      continue;
    }
    for (const std::string& text : rows) {
      // Rows are expanded for 3 phases, so every phase number that a "{phase}" row produces must
      // decode.
      for (const std::string& r : expandRow(text, 3)) {
        auto row = oidtree::ParseOID(r);
        if (!row || !locateParts(*table->second, row->ids(), at)) {
          problems.push_back("tables." + key + ": " + common::Quote(text) + " is not a row of " +
                             table->second->Name + " (one part per INDEX object)");
          // Only the first bad expansion of a row text is reported, so each text gives at most one
          // problem.
          break;
        }
      }
    }
  }
  for (const auto& [key, targets] : profile.Telemetry) {
    for (const TelemetryTarget& t : targets) {
      auto oid = oidtree::ParseOID(t.OID);
      // A target that does not parse is not this check's concern and is skipped.
      if (!oid) continue;
      if (const TableDef* table = offRowTable(entries, profile, *oid))
        problems.push_back("telemetry." + key + ": " + t.OID + " is not on a row of " + table->Name);
    }
  }
  return problems;
}

Profile ServedProfile(const Profile& profile, const std::vector<const ModuleDef*>& modules) {
  const auto entries = tableEntries(modules);
  Profile served = profile;
  for (auto& [key, targets] : served.Telemetry) {
    std::erase_if(targets, [&](const TelemetryTarget& t) {
      auto oid = oidtree::ParseOID(t.OID);
      // The original profile is passed to offRowTable; its tables equal the copy's, since only
      // telemetry is pruned.
      return oid && offRowTable(entries, profile, *oid) != nullptr;
    });
  }
  return served;
}

}  // namespace mibcontainer
