#include "mibcontainer/snmpwalk.h"

#include <nlohmann/json.hpp>

namespace mibcontainer {
common::Result<WalkImportSummary> ImportWalkFile(const std::string& path, oidtree::Tree* tree) {
  return common::Error("not implemented");
}
common::Result<WalkImportSummary> ImportWalkReader(std::istream& in, oidtree::Tree* tree) {
  return common::Error("not implemented");
}
void to_json(nlohmann::json& j, const WalkImportSummary& s) { j = nlohmann::json::object(); }
}  // namespace mibcontainer
