/*
 * Forwards the rack's playbook load and control calls to the simulator, choosing at compile time
 * whichever call form the simulator offers. A simulator without a matching member still builds,
 * and the call returns the "not available" error. Results that carry a value are reduced to a
 * plain status.
 */
#include "rack/playbook_calls.h"

#include <memory>
#include <type_traits>

#include "mibcontainer/scenario.h"
#include "simulator/simulator.h"

namespace rack {

namespace {

[[maybe_unused]] common::Status toStatus(const common::Status& s) { return s; }
// A value-carrying result keeps only its error; a success becomes a bare Ok.
template <typename T>
[[maybe_unused]] common::Status toStatus(const common::Result<T>& r) {
  if (r.ok()) return common::Ok();
  return r.error();
}

constexpr const char* kNoPlayer = "playbook player is not available";

template <typename Sim>
common::Status loadImpl(Sim& sim, const mibcontainer::Scenario& scenario) {
  if constexpr (requires { sim.LoadPlaybook(scenario); }) {
    return toStatus(sim.LoadPlaybook(scenario));
  } else if constexpr (requires { sim.LoadPlaybook(std::make_shared<const mibcontainer::Scenario>(scenario)); }) {
    return toStatus(sim.LoadPlaybook(std::make_shared<const mibcontainer::Scenario>(scenario)));
  } else {
    return common::Error(kNoPlayer);
  }
}

template <typename Sim>
common::Status controlImpl(Sim& sim, const std::string& action) {
  if constexpr (requires { sim.ControlPlaybook(action); }) {
    return toStatus(sim.ControlPlaybook(action));
  } else {
    return common::Error(kNoPlayer);
  }
}

}  // namespace

common::Status loadPlaybook(simulator::Simulator& sim, const mibcontainer::Scenario& scenario) {
  return loadImpl(sim, scenario);
}

common::Status controlPlaybook(simulator::Simulator& sim, const std::string& action) {
  return controlImpl(sim, action);
}

}  // namespace rack
