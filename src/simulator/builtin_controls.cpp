#include "simulator/builtin_controls.h"

#include <string>

#include "simulator/controls.h"

namespace simulator {

const std::vector<mibcontainer::ControlDef>& BuiltinControls() {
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
      d.push_back({b + ".7.1.0", {tests + ".3", tests + ".4", tests + ".5"}, std::string(action::SelfTest),
                   m.testCompleted});
      d.push_back({b + ".7.1.0", {tests + ".2"}, std::string(action::AbortTest), m.testCompleted});
      d.push_back({b + ".7.2.0", {}, std::string(action::TestAndIncr), ""});
      d.push_back({b + ".8.1.0", {"2"}, std::string(action::SystemShutdown), ""});
      d.push_back({b + ".8.2.0", {}, std::string(action::ShutdownAfterDelay), ""});
      d.push_back({b + ".8.3.0", {}, std::string(action::StartupAfterDelay), ""});
      d.push_back({b + ".8.4.0", {}, std::string(action::RebootWithDuration), ""});
      d.push_back({b + ".8.5.0", {"1"}, std::string(action::AutoRestart), ""});
    }
    return d;
  }();
  return defs;
}

}  // namespace simulator
