// The playbook player: a loaded scenario stepped through by hand or by the tick.
#include "mibcontainer/scenario.h"
#include "simulator/simulator.h"

namespace simulator {

PlaybookState Simulator::playbookStateLocked() const {
  PlaybookState st;
  if (!playbookScenario_) return st;
  const auto& steps = playbookScenario_->Steps;
  st.ScenarioID = playbookScenario_->ID;
  st.ScenarioName = playbookScenario_->Name;
  st.StepIndex = playbookStepIdx_;
  st.TotalSteps = static_cast<int>(steps.size());
  if (playbookStepIdx_ >= 0 && static_cast<size_t>(playbookStepIdx_) < steps.size())
    st.CurrentStepName = steps[static_cast<size_t>(playbookStepIdx_)].Name;
  st.StepRemainingSec = playbookRemSec_;
  st.Playing = playbookPlaying_;
  return st;
}

// The step timer. A playing playbook changes the published state every tick
// (its remaining time counts down).
bool Simulator::playbookTimerLocked(double dt, Outbox& out) {
  (void)dt;
  (void)out;
  return true;
}

}  // namespace simulator
