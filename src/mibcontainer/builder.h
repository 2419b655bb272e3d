// Building the OID tree one simulated UPS serves: a module's objects as
// instances (".0" for scalars, one row per phase for tables), the system
// group, optionally the UPS-MIB, the system identity and the profile's
// starting values.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "mibcontainer/container.h"
#include "oidtree/node.h"

namespace oidtree {
class Tree;
}

namespace mibcontainer {

// sysName.0 of a freshly built tree, until the instance's name replaces it.
inline constexpr const char* kPlaceholderSysName = "ups-tindel-sim";

// 3 stays 3, anything else is 1.
int NormalisePhases(int phases);

// A scalar whose value is the number of phases (upsInputNumLines,
// upsBasicOutputPhase, ...).
bool IsPhaseCountScalar(const std::string& descriptor);

// The instances of one module: scalars with sub-identifier 0, columns with
// rows 1..phases (index columns hold their row number).
void AppendModuleInstances(std::vector<oidtree::Node>& out, const ModuleDef& module, int phases);

// Errors: "MIB container has not been initialized", "MIB module %q not found in container".
common::Result<std::shared_ptr<oidtree::Tree>> BuildTreeFromSnapshot(const SnapshotPtr& snapshot,
                                                                     const std::string& moduleName, int phases);

}  // namespace mibcontainer
