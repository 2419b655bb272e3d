// The rack's two calls into the simulator's playbook player, kept apart so the
// rack builds against the simulator whichever form the player's results take.
#pragma once

#include <string>

#include "common/result.h"

namespace mibcontainer {
struct Scenario;
}
namespace simulator {
class Simulator;
}

namespace rack {

common::Status loadPlaybook(simulator::Simulator& sim, const mibcontainer::Scenario& scenario);
common::Status controlPlaybook(simulator::Simulator& sim, const std::string& action);

}  // namespace rack
