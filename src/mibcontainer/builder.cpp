/*
 * Turns a module from the catalogue snapshot into a populated OID tree for one simulated UPS.
 * BuildTreeFromSnapshot resolves the module and its profile, then gathers instances through
 * AppendModuleInstances: SNMPv2-MIB first, then optionally the UPS-MIB, then the module itself. It
 * removes the profile's absent subtrees and loads the nodes into a tree. Only after that are the
 * system-group values, the RFC 1628 starting values and the profile defaults written, in that
 * order, so where two of these steps touch the same instance the later write is the one left.
 */
#include "mibcontainer/builder.h"
#include "mibcontainer/rfc1628_start.h"

#include <algorithm>
#include <map>

#include "common/text.h"
#include "mibcontainer/table_rows.h"
#include "oidtree/tree.h"
#include "oidtree/value.h"

namespace mibcontainer {

using common::Error;
using common::Result;

int NormalisePhases(int phases) { return phases == 3 ? 3 : 1; }

// Matches case-insensitively: by substring for the numlines and numphases families, and exactly
// for the two upsBasic names. For example, upsInputNumLines lowers to upsinputnumlines, which
// contains numlines.
bool IsPhaseCountScalar(const std::string& descriptor) {
  const std::string d = common::ToLower(descriptor);
  return d.find("numlines") != std::string::npos || d.find("numphases") != std::string::npos ||
         d == "upsbasicinputphase" || d == "upsbasicoutputphase";
}

bool IsPhaseCountColumn(const std::string& descriptor) {
  const std::string d = common::ToLower(descriptor);
  // The extra substrings are needed because numinputphases and numoutputphases do not contain
  // numphases.
  return IsPhaseCountScalar(descriptor) || d.find("numinputphases") != std::string::npos ||
         d.find("numoutputphases") != std::string::npos;
}

namespace {

// Builds one instance from an object definition. Its OID is the object's OID with the row suffix
// appended, and everything except the name and value is copied from the definition.
oidtree::Node instanceOf(const ObjectDef& o, const std::string& module, const std::vector<uint32_t>& suffix,
                         std::string name, common::Value value) {
  oidtree::Node n;
  n.Oid = o.Oid.Append(suffix);
  n.OIDStr = n.Oid.String();
  n.ObjectOID = o.Oid;
  n.Name = std::move(name);
  n.BaseName = o.Name;
  n.Module = module;
  n.ASNType = o.ASNType;
  n.Value = std::move(value);
  n.Access = o.Access;
  n.Units = o.Units;
  n.Description = o.Description;
  n.Enums = o.Enums;
  n.Ranges = o.Ranges;
  n.TestAndIncr = o.TestAndIncr;
  return n;
}

}  // namespace

void AppendModuleInstances(std::vector<oidtree::Node>& out, const ModuleDef& module, int phases,
                           const Profile* profile) {
  // Reserves room for the scalars plus phases rows per column; tables whose index or profile
  // yields more rows grow the vector past this.
  out.reserve(out.size() + module.Scalars.size() + module.Columns.size() * static_cast<size_t>(phases));
  for (const auto& s : module.Scalars) {
    // Phase-count scalars report the normalised phase count instead of their type default, so a
    // three-phase tree answers 3.
    common::Value v = IsPhaseCountScalar(s.Name) ? common::Value(int64_t{phases}) : s.DefaultValue;
    out.push_back(instanceOf(s, module.Name, {0}, s.Name + ".0", std::move(v)));
  }
  struct Rows {
    const TableDef* table;
    std::vector<oidtree::OID> suffixes;
  };
  // Keyed by entry OID so that each column can find its table by dropping its own last
  // sub-identifier.
  std::map<oidtree::OID, Rows> tables;
  for (const auto& t : module.Tables) tables.emplace(t.Oid, Rows{&t, TableRows(t, profile, phases)});
  TableDef untabled;  // a column whose entry the scan did not report: rows 1..phases
  // Computed once, outside the column loop, and shared by every column whose entry has no table.
  const std::vector<oidtree::OID> plainRows = TableRows(untabled, nullptr, phases);
  for (const auto& c : module.Columns) {
    const oidtree::OID entry(std::vector<uint32_t>(c.Oid.ids().begin(), c.Oid.ids().end() - (c.Oid.empty() ? 0 : 1)));
    auto it = tables.find(entry);
    const TableDef& table = it == tables.end() ? untabled : *it->second.table;
    const auto& rows = it == tables.end() ? plainRows : it->second.suffixes;
    for (const auto& suffix : rows) {
      // A per-input phase count (PowerNet's upsPhaseNumInputPhases.1) is read
      // like the scalar ones.
      common::Value v = IsPhaseCountColumn(c.Name) ? common::Value(int64_t{phases}) : c.DefaultValue;
      // An index column takes its value from its own part of the row suffix when IndexColumnValue
      // returns one; otherwise the value chosen above stays.
      if (c.IsIndexColumn) {
        if (auto part = IndexColumnValue(table, c.Name, suffix)) v = std::move(*part);
      }
      out.push_back(instanceOf(c, module.Name, suffix.ids(), c.Name + "." + suffix.String(), std::move(v)));
    }
  }
}

void DropAbsentSubtrees(std::vector<oidtree::Node>& nodes, const Profile& profile) {
  std::vector<oidtree::OID> absent;
  // Absent entries that do not parse as OIDs are skipped without an error.
  for (const auto& text : profile.Absent)
    if (auto oid = oidtree::ParseOID(text)) absent.push_back(std::move(*oid));
  if (absent.empty()) return;
  // A node is removed when any absent OID is a prefix of its own OID, which covers the node at
  // that OID and everything under it.
  std::erase_if(nodes, [&](const oidtree::Node& n) {
    return std::any_of(absent.begin(), absent.end(), [&](const oidtree::OID& a) { return n.Oid.HasPrefix(a); });
  });
}

Result<std::shared_ptr<oidtree::Tree>> BuildTreeFromSnapshot(const SnapshotPtr& snapshot, const std::string& moduleName,
                                                             int phases) {
  if (!snapshot) return Error("MIB container has not been initialized");
  const ModuleDef* module = nullptr;
  // Modules is searched before BaseModules, so a scanned module shadows a base module of the same
  // name.
  if (auto it = snapshot->Modules.find(moduleName); it != snapshot->Modules.end()) {
    module = &it->second;
  } else if (auto bit = snapshot->BaseModules.find(moduleName); bit != snapshot->BaseModules.end()) {
    module = &bit->second;
  }
  if (!module) return Error("MIB module " + common::Quote(moduleName) + " not found in container");

  const Profile* profile = nullptr;
  // Without a profile, the tree keeps type defaults, drops no subtrees and applies no profile
  // defaults.
  if (auto it = snapshot->Profiles.find(moduleName); it != snapshot->Profiles.end()) profile = it->second.get();
  // Normalised here so that both the row counts and the phase-count values use 1 or 3.
  phases = NormalisePhases(phases);

  std::vector<oidtree::Node> nodes;
  // SNMPv2-MIB is built without the profile, so its tables get plain per-phase rows; it is skipped
  // when it is the target itself, which would add its instances twice.
  if (moduleName != "SNMPv2-MIB") {
    if (auto it = snapshot->BaseModules.find("SNMPv2-MIB"); it != snapshot->BaseModules.end()) {
      AppendModuleInstances(nodes, it->second, phases, nullptr);
    }
  }
  // The UPS-MIB is looked up in BaseModules first, the reverse of the target's lookup order, and
  // it gets the profile's rows.
  if (profile && profile->IncludeRFC1628 && moduleName != "UPS-MIB") {
    const ModuleDef* ups = nullptr;
    if (auto it = snapshot->BaseModules.find("UPS-MIB"); it != snapshot->BaseModules.end()) {
      ups = &it->second;
    } else if (auto mit = snapshot->Modules.find("UPS-MIB"); mit != snapshot->Modules.end()) {
      ups = &mit->second;
    }
    if (ups) AppendModuleInstances(nodes, *ups, phases, profile);
  }
  AppendModuleInstances(nodes, *module, phases, profile);
  // Dropping happens before the tree is built, so absent subtrees are left out of all the modules
  // gathered above.
  if (profile) DropAbsentSubtrees(nodes, *profile);

  auto tree = std::make_shared<oidtree::Tree>();
  tree->ReplaceAll(std::move(nodes));

  // These four system-group instances get fixed values once the tree is loaded. The results are
  // discarded, so a failed write does not stop the build.
  const oidtree::OID sysDescr{1, 3, 6, 1, 2, 1, 1, 1, 0};
  const oidtree::OID sysUpTime{1, 3, 6, 1, 2, 1, 1, 3, 0};
  const oidtree::OID sysName{1, 3, 6, 1, 2, 1, 1, 5, 0};
  const oidtree::OID sysServices{1, 3, 6, 1, 2, 1, 1, 7, 0};
  (void)tree->SetValue(sysDescr, std::string("UPS Tindel Simulator (" + moduleName + ")"), oidtree::kOctetString, false);
  (void)tree->SetValue(sysUpTime, uint32_t{100}, oidtree::kTimeTicks, false);
  (void)tree->SetValue(sysName, std::string(kPlaceholderSysName), oidtree::kOctetString, false);
  (void)tree->SetValue(sysServices, int64_t{72}, oidtree::kInteger, false);

  ApplyRFC1628StartingValues(*tree);
  // Runs after the RFC 1628 starting values, so where both set an instance the profile's value is
  // the one kept.
  if (profile) ApplyProfileDefaults(tree.get(), profile, phases);
  return tree;
}

}  // namespace mibcontainer
