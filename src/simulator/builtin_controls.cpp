/*
 * Builds the built-in control entries once. The same seven entries are made for each of the two
 * MIB roots, with OIDs relative to that root. The two test entries carry that MIB's test-completed
 * trap.
 */
#include "simulator/builtin_controls.h"

#include <string>

#include "simulator/controls.h"

namespace simulator {

const std::vector<mibcontainer::ControlDef>& BuiltinControls() {
  // A function-local static is initialised once, also under concurrent first calls. The returned
  // reference stays valid for the program's life.
  static const std::vector<mibcontainer::ControlDef> defs = [] {
    std::vector<mibcontainer::ControlDef> d;
    // upsObjects and upsTraps of RFC 1628, and RIELLOUPS-MIB's v1 copy.
    const struct {
      std::string objects, testCompleted;
    } mibs[] = {{"1.3.6.1.2.1.33.1", "1.3.6.1.2.1.33.2.2"},
                {"1.3.6.1.4.1.5491.10.1", "1.3.6.1.4.1.5491.10.2.0.2"}};
    for (const auto& m : mibs) {
      const std::string& b = m.objects;
      const std::string tests = b + ".7.7";  // upsWellKnownTests
      auto add = [&](std::string suffix, std::vector<std::string> values, std::string_view a, std::string trap = "") {
        mibcontainer::ControlDef c;
        c.OID = b + suffix;
        c.Values = std::move(values);
        c.Action = std::string(a);
        c.TrapOID = std::move(trap);
        d.push_back(std::move(c));
      };
      add(".7.1.0", {tests + ".3", tests + ".4", tests + ".5"}, action::SelfTest, m.testCompleted);
      // Same object as the entry above, told apart by the written value. The well-known test
      // values start a self-test; the ".2" test aborts one.
      add(".7.1.0", {tests + ".2"}, action::AbortTest, m.testCompleted);
      add(".8.1.0", {"2"}, action::SystemShutdown);
      // An empty Values list accepts any written value, since ApplyWrites matches an empty list
      // unconditionally.
      add(".8.2.0", {}, action::ShutdownAfterDelay);
      add(".8.3.0", {}, action::StartupAfterDelay);
      add(".8.4.0", {}, action::RebootWithDuration);
      add(".8.5.0", {"1"}, action::AutoRestart);
    }
    return d;
  }();
  return defs;
}

}  // namespace simulator
