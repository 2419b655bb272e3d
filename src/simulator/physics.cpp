// Behaviours that make a simulated UPS change on its own, run by the tick in
// this order: battery physics, grid and load jitter, chaos incidents. Each
// one that runs marks the tick as changed.
#include "simulator/simulator.h"

namespace simulator {

bool Simulator::batteryPhysicsStepLocked(double dt, Outbox& out) {
  (void)dt;
  (void)out;
  return true;
}

bool Simulator::jitterStepLocked() { return true; }

bool Simulator::chaosStepLocked(double dt, Outbox& out) {
  (void)dt;
  (void)out;
  return true;
}

}  // namespace simulator
