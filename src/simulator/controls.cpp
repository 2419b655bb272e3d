// Writes from managers: plain settings stored per instance, and the controls
// that make the unit act (controls.h).
#include "simulator/controls.h"

#include <algorithm>
#include <climits>
#include <mutex>

#include "common/text.h"
#include "oidtree/value.h"
#include "simulator/simulator.h"

namespace simulator {

namespace {

// Settings that only tell the unit how to act later; the object keeps what
// was written.
bool isFlag(std::string_view a) { return a == action::SystemShutdown || a == action::AutoRestart; }

// The RFC 1628 style countdowns take -1 as cancel, so ApplyWrites refuses only values below -1.
bool isDelay(std::string_view a) {
  return a == action::ShutdownAfterDelay || a == action::StartupAfterDelay || a == action::RebootWithDuration;
}

// These delays cancel with 0, so ApplyWrites refuses any negative value.
bool isZeroCancelledDelay(std::string_view a) {
  return a == action::OffAfterDelay || a == action::OnAfterDelay || a == action::BypassAfterDelay ||
         a == action::ShedLoadAfterDelay;
}

// What a SET of an object the MIB declares a TestAndIncr does, when no
// profile entry says otherwise.
const mibcontainer::ControlDef& spinLock() {
  // Has no OID or values. It is reached only through a node's TestAndIncr mark, never through the
  // def list.
  static const mibcontainer::ControlDef def = [] {
    mibcontainer::ControlDef d;
    d.Action = std::string(action::TestAndIncr);
    return d;
  }();
  return def;
}

// A control to run once every write has passed. def points into the local `defs` copy in
// ApplyWrites; index locates the write's OID and label.
struct Planned {
  const mibcontainer::ControlDef* def;
  size_t index;
  common::Value value;
};

}  // namespace

// Returns nullopt when the whole SET was applied, else the first refusal. Everything runs under
// the exclusive lock, and queued traps and log entries are delivered only after it is released.
std::optional<WriteRefusal> Simulator::ApplyWrites(const std::vector<WriteRequest>& writes, const std::string& from) {
  std::vector<StoredSetting> next;
  std::vector<Planned> acts;
  next.reserve(writes.size());
  Outbox out;
  {
    std::unique_lock lock(mu_);
    // A local copy, so the Planned::def pointers stay valid until the actions run.
    const std::vector<mibcontainer::ControlDef> defs = controlDefsLocked();
    // Lets a SET that starts two tests refuse the second one, though neither has started yet.
    bool testStarts = false;
    // Every value is brought into its stored form and every control's
    // precondition checked before anything changes, so a SET takes effect as
    // a whole or not at all.
    for (size_t i = 0; i < writes.size(); ++i) {
      const WriteRequest& w = writes[i];
      auto refuse = [&](WriteRefusal::Kind why, const std::string& reason) {
        // Index is 1-based: a refusal of the third write reports 3.
        return WriteRefusal{why, i + 1, w.Label + reason};
      };
      const auto found = tree_->Get(w.Oid);
      if (!found.Found()) return refuse(WriteRefusal::Kind::InconsistentValue, " no longer exists");
      auto v = oidtree::CoerceValue(found.Node->ASNType, w.Value);
      if (!v) return WriteRefusal{WriteRefusal::Kind::WrongValue, i + 1, w.Label + ": " + v.error().Message()};
      const std::string oidText = w.Oid.String();
      const std::string valueText = common::TextForm(*v);
      const mibcontainer::ControlDef* hit = nullptr;
      bool controlled = false;
      // The first non-flag entry with this OID whose values match wins. Profile entries come first
      // in controlDefsLocked. If the OID is controlled but no entry accepts the value, hit stays
      // null and the write is refused.
      for (const auto& d : defs) {
        if (d.OID != oidText || isFlag(d.Action)) continue;
        controlled = true;
        if (d.Values.empty() || std::find(d.Values.begin(), d.Values.end(), valueText) != d.Values.end()) {
          hit = &d;
          break;
        }
      }
      // A TestAndIncr object with no entry of its own behaves as an RFC 2579 spin lock.
      if (!controlled && found.Node->TestAndIncr) {
        controlled = true;
        hit = &spinLock();
      }
      if (!controlled) {
        next.push_back({w.Oid, found.Node->ASNType, std::move(*v)});
        continue;
      }
      if (hit == nullptr) return refuse(WriteRefusal::Kind::InconsistentValue, " = " + valueText + " does nothing on this unit");
      const std::string_view a = hit->Action;
      // Null when the value is not an integer. The checks below that need a number refuse then.
      const int64_t* n = std::get_if<int64_t>(&*v);
      if (a == action::TestAndIncr) {
        const int64_t* now = std::get_if<int64_t>(&found.Node->Value);
        // The spin lock passes only if the written number equals the object's current value.
        if (n == nullptr || now == nullptr || *n != *now)
          return refuse(WriteRefusal::Kind::InconsistentValue,
                        " is " + common::TextForm(found.Node->Value) + ", not " + valueText);
      } else if (a == action::ConserveBattery) {
        if (powerMode_ != PowerModeOnBattery) return refuse(WriteRefusal::Kind::InconsistentValue, ": only while on battery");
      } else if (a == action::SelfTest || a == action::Diagnostics) {
        if (controls_.Running || testStarts) return refuse(WriteRefusal::Kind::InconsistentValue, ": a test is already running");
        testStarts = true;
      } else if (a == action::AbortTest) {
        if (!controls_.Running) return refuse(WriteRefusal::Kind::InconsistentValue, ": no test is running");
      } else if (a == action::RuntimeCalibration) {
        if (controls_.Calibrating)
          return refuse(WriteRefusal::Kind::InconsistentValue, ": a calibration is already running");
      } else if (a == action::AbortCalibration) {
        if (!controls_.Calibrating) return refuse(WriteRefusal::Kind::InconsistentValue, ": no calibration is running");
      } else if (isDelay(a)) {
        // Example: -1 cancels and passes, 0 acts at once and passes, -2 is refused as WrongValue.
        if (n == nullptr || *n < -1) return refuse(WriteRefusal::Kind::WrongValue, " = " + valueText + " is below -1");
      } else if (isZeroCancelledDelay(a)) {
        if (n == nullptr || *n < 0) return refuse(WriteRefusal::Kind::WrongValue, " = " + valueText + " is below 0");
      } else if (a == action::Bypass) {
        if (!controls_.UtilityPresent) return refuse(WriteRefusal::Kind::InconsistentValue, ": no utility feeds the bypass");
      }
      acts.push_back({hit, i, std::move(*v)});
    }
    // Stores by OID, replacing any earlier setting. If one SET writes the same object twice, the
    // second value is kept, because the first has already been pushed.
    for (auto& s : next) {
      auto it = std::find_if(settings_.begin(), settings_.end(), [&](const auto& o) { return o.Oid == s.Oid; });
      if (it == settings_.end()) {
        settings_.push_back(std::move(s));
      } else {
        *it = std::move(s);
      }
    }
    // Settings land in the tree before any control runs. A delay written in the same SET is
    // therefore already visible to secondsInLocked when the command reads it.
    writeSettingsLocked();
    for (const Planned& p : acts) {
      const WriteRequest& w = writes[p.index];
      const std::string why = "SET " + w.Label + " = " + common::TextForm(p.value) + (from.empty() ? "" : " from " + from);
      applyControlLocked(*p.def, w.Oid, p.value, why, out);
      // With Keep, the object also holds the written value after the action; otherwise it keeps
      // whatever the action left there.
      if (p.def->Keep) (void)tree_->SetValue(w.Oid, p.value, "", true);
    }
    // Only a SET that ran a control publishes here; one that only stores settings does not call
    // syncAndPublishLocked.
    if (!acts.empty()) syncAndPublishLocked();
  }
  deliver(out);
  return std::nullopt;
}

std::vector<StoredSetting> Simulator::StoredSettings() const {
  std::shared_lock lock(mu_);
  // Returns a copy taken under the shared lock.
  return settings_;
}

void Simulator::RestoreSettings(std::vector<StoredSetting> settings) {
  std::unique_lock lock(mu_);
  settings_ = std::move(settings);
  // Replaces the whole list, then writes into the tree those settings whose objects exist.
  writeSettingsLocked();
}

void Simulator::writeSettingsLocked() {
  // With no settings, no batch update is issued at all.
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
