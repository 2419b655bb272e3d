// What the user put into an instance's tree by hand, kept across restarts:
// pinned values (in rack.json) and imported walks (their text in the state
// folder). Both stay until the user clears them.
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "common/file_read.h"
#include "common/text.h"
#include "platform/files.h"
#include "mibcontainer/container.h"
#include "mibcontainer/snmpwalk.h"
#include "rack/instance.h"
#include "rack/manager.h"
#include "rack/walk_store.h"

namespace rack {

// Replays the saved walk into the tree first, then pins the overrides again, so a pin on an OID
// the walk wrote keeps the pinned value.
void Manager::restoreSavedValuesLocked(managedInstance& inst, const PersistedInstance& rec,
                                       std::vector<std::string>& notes) {
  if (rec.ImportedWalk) {
    // Set first and cleared only when no walk file can be named or found; a walk that fails to
    // replay stays marked, so its file is kept.
    inst.importedWalk = true;
    auto path = walkFilePath(paths_.StateDir, rec.ID);
    if (!path) {
      inst.importedWalk = false;
      notes.push_back(rec.Name + ": the saved walk cannot be replayed: " + path.error().Message());
    } else if (!platform::StatFile(*path)) {
      // Nothing left to replay: the record stops naming it at the next save.
      inst.importedWalk = false;
      notes.push_back(rec.Name + ": the saved walk " + *path + " is missing; its values are not served");
    } else {
      auto text = common::ReadRegularFile(*path, kWalkFileMaxBytes);
      // A failed read leaves the stream empty and passes the read error on as the summary's error,
      // so both failures produce the same note.
      std::istringstream in(text ? *text : std::string());
      auto tree = inst.sim->Tree();
      auto summary = text ? mibcontainer::ImportWalkReader(in, tree.get())
                          : common::Result<mibcontainer::WalkImportSummary>(text.error());
      if (!summary) {
        notes.push_back(rec.Name + ": the saved walk " + *path + " could not be replayed (" +
                        summary.error().Message() + "); it is kept for you to mend or clear");
      } else {
        // walkOids records every OID the walk wrote, as dotted text.
        for (const auto& oid : summary->Written) inst.walkOids.insert(oid.String());
      }
    }
  }
  if (!rec.Overrides.empty()) {
    // RestorePins returns one reason per override it could not pin; each becomes a load note.
    const auto failed = inst.sim->RestorePins(rec.Overrides);
    for (const auto& why : failed) notes.push_back(rec.Name + ": a saved override could not be pinned again: " + why);
  }
}

common::Result<std::shared_ptr<oidtree::Tree>> Manager::rebuildTree(const InstancePtr& inst, const std::string& module,
                                                                    int phases) {
  // Builds a fresh tree for the module and phase count, rebinds the simulator to it, then hands it
  // to the SNMP agent.
  auto tree = container_.BuildTree(module, phases);
  if (!tree) return tree.error();
  inst->sim->RebindMIB(module, phases, *tree, container_.GetProfile(module));
  (void)inst->snmp->SetTree(*tree);  // requests already running finish with the old tree
  return *tree;
}

std::string Manager::dropSavedWalk(const InstancePtr& inst) {
  // walkMu_ is held across the flag reset and the file removal. The result is empty on success or
  // when no path can be formed, and otherwise holds the removal error.
  std::lock_guard walkLock(walkMu_);
  {
    std::unique_lock lock(mu_);
    inst->importedWalk = false;
    inst->walkOids.clear();
  }
  auto path = walkFilePath(paths_.StateDir, inst->id);
  if (!path) return {};
  auto st = removeWalkFile(*path);
  return st ? std::string() : st.error().Message();
}

common::Result<InstanceView> Manager::ClearImportedWalk(const std::string& id) {
  auto found = lookupInstanceAny(id);
  if (!found) return found.error();
  const InstancePtr& inst = *found;
  std::string module, name;
  int phases = 1;
  {
    std::shared_lock lock(mu_);
    module = inst->mibModule;
    phases = static_cast<int>(inst->phases);
    name = inst->name;
  }
  // Pins are copied before the rebuild and pinned again on the new tree; the reasons for any that
  // fail are discarded.
  const auto pins = inst->sim->Pins();
  auto tree = rebuildTree(inst, module, phases);
  if (!tree) return tree.error();
  // Pins of OIDs that only the walk had are gone with it.
  (void)inst->sim->RestorePins(pins);
  const std::string removeError = dropSavedWalk(inst);
  (void)persistRack();
  LogSystemEvent("MIB", "SNMPWALK_CLEAR",
                 "Cleared the imported walk of " + name + "; serving " + module + " (" +
                     std::to_string((*tree)->Len()) + " OIDs)" +
                     (removeError.empty() ? "" : "; the saved walk could not be removed: " + removeError));
  return viewOf(inst);
}

}  // namespace rack
