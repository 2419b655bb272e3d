// Writes from managers: plain settings stored per instance (controls.h).
#include "simulator/controls.h"

#include <algorithm>
#include <mutex>

#include "oidtree/value.h"
#include "simulator/simulator.h"

namespace simulator {

std::optional<WriteRefusal> Simulator::ApplyWrites(const std::vector<WriteRequest>& writes) {
  std::vector<StoredSetting> next;
  next.reserve(writes.size());
  {
    std::unique_lock lock(mu_);
    // Every value is brought into its stored form before anything changes,
    // so a SET takes effect as a whole or not at all.
    for (size_t i = 0; i < writes.size(); ++i) {
      const auto found = tree_->Get(writes[i].Oid);
      if (!found.Found()) {
        return WriteRefusal{WriteRefusal::Kind::InconsistentValue, i + 1, writes[i].Label + " no longer exists"};
      }
      auto v = oidtree::CoerceValue(found.Node->ASNType, writes[i].Value);
      if (!v) return WriteRefusal{WriteRefusal::Kind::WrongValue, i + 1, writes[i].Label + ": " + v.error().Message()};
      next.push_back({writes[i].Oid, found.Node->ASNType, std::move(*v)});
    }
    for (auto& s : next) {
      auto it = std::find_if(settings_.begin(), settings_.end(), [&](const auto& o) { return o.Oid == s.Oid; });
      if (it == settings_.end()) {
        settings_.push_back(std::move(s));
      } else {
        *it = std::move(s);
      }
    }
    writeSettingsLocked();
  }
  return std::nullopt;
}

std::vector<StoredSetting> Simulator::StoredSettings() const {
  std::shared_lock lock(mu_);
  return settings_;
}

void Simulator::RestoreSettings(std::vector<StoredSetting> settings) {
  std::unique_lock lock(mu_);
  settings_ = std::move(settings);
  writeSettingsLocked();
}

void Simulator::writeSettingsLocked() {
  if (settings_.empty()) return;
  std::vector<oidtree::ValueUpdate> updates;
  updates.reserve(settings_.size());
  for (const auto& s : settings_) {
    // A setting of an object the current tree lacks (another module) waits
    // for a tree that has it.
    if (tree_->Get(s.Oid).Found()) updates.push_back({s.Oid, s.ASNType, s.Value, std::nullopt});
  }
  (void)tree_->BatchUpdate(updates, true);
}

}  // namespace simulator
