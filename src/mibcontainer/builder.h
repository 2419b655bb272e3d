// Building the OID tree one simulated UPS serves: a module's objects as
// instances (".0" for scalars, rows as the tables' INDEX and the profile say), the system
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

// A column holding the phase count of its row's input or output: the
// scalars' names, and PowerNet's upsPhaseNumInputPhases/upsPhaseNumOutputPhases.
bool IsPhaseCountColumn(const std::string& descriptor);

// The instances of one module: scalars with sub-identifier 0, columns on the
// rows their table has (the profile's, else one per phase); index columns
// hold their part of the row's suffix.
void AppendModuleInstances(std::vector<oidtree::Node>& out, const ModuleDef& module, int phases,
                           const Profile* profile);

// Leaves out the instances under the profile's `absent` subtrees, which a
// real unit of its kind answers with noSuchObject.
void DropAbsentSubtrees(std::vector<oidtree::Node>& nodes, const Profile& profile);

// Errors: "MIB container has not been initialized", "MIB module %q not found in container".
common::Result<std::shared_ptr<oidtree::Tree>> BuildTreeFromSnapshot(const SnapshotPtr& snapshot,
                                                                     const std::string& moduleName, int phases);

}  // namespace mibcontainer
