// Import of SNMP walk dumps (Net-SNMP snmpwalk output and similar) into an
// instance's OID tree: existing OIDs are updated, unknown ones created.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "oidtree/oid.h"

namespace oidtree {
class Tree;
}  // namespace oidtree

namespace mibcontainer {

struct WalkImportSummary {
  int64_t ImportedCount = 0;    // `importedCount`: updated + created
  int64_t UpdatedExisting = 0;  // `updatedExisting`
  int64_t CreatedNew = 0;       // `createdNew`
  int64_t SkippedLines = 0;     // `skippedLines`: entries not written, for any reason
  std::vector<std::string> Warnings;  // `warnings` (left out when empty); the first 50 problems
  // The OIDs written, in input order (not sent to the page): the rack marks
  // them as coming from a saved walk.
  std::vector<oidtree::OID> Written;
};

inline constexpr size_t kWalkMaxWarnings = 50;
inline constexpr size_t kWalkMaxLineBytes = 2 * 1024 * 1024;

// Error: "open snmpwalk file %q: %w", then as ImportWalkReader.
common::Result<WalkImportSummary> ImportWalkFile(const std::string& path, oidtree::Tree* tree);

// Errors: "target OID tree is nil", "scan snmpwalk input: %w" (the tree is then
// untouched: entries are processed only after the whole input was read).
common::Result<WalkImportSummary> ImportWalkReader(std::istream& in, oidtree::Tree* tree);

void to_json(nlohmann::json& j, const WalkImportSummary& s);

}  // namespace mibcontainer
