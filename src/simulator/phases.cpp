/*
 * Keeps a 3-phase unit's per-phase values as offsets from the overall value for the three phase
 * sliders. PhaseOffsetsOf picks the offset array for a key, and PhaseValue applies one offset,
 * clamped to the slider's range. PlacePhase writes one phase, then re-centres the overall value on
 * the rounded mean and recomputes all three offsets.
 */
#include "simulator/phases.h"

#include <algorithm>
#include <cmath>

#include "common/text.h"
#include "simulator/snapshot.h"

namespace simulator {

bool IsPhaseSlider(std::string_view key) {
  return key == SliderInputVoltage || key == SliderOutputVoltage || key == SliderOutputLoadPct;
}

std::array<double, kPhaseCount>* PhaseOffsetsOf(PhaseOffsets& o, std::string_view key) {
  if (key == SliderInputVoltage) return &o.InputVoltageV;
  if (key == SliderOutputVoltage) return &o.OutputVoltageV;
  if (key == SliderOutputLoadPct) return &o.OutputLoadPct;
  return nullptr;
}

const std::array<double, kPhaseCount>* PhaseOffsetsOf(const PhaseOffsets& o, std::string_view key) {
  return PhaseOffsetsOf(const_cast<PhaseOffsets&>(o), key);
}

double OverallPhaseValue(const TelemetrySnapshot& t, std::string_view key) {
  if (key == SliderInputVoltage) return t.InputVoltageV;
  if (key == SliderOutputVoltage) return t.OutputVoltageV;
  if (key == SliderOutputLoadPct) return t.OutputLoadPct;
  return 0;
}

double PhaseValue(std::string_view key, double overall, double offset) {
  // A zero overall value or a zero offset returns overall unclamped.
  if (overall == 0 || offset == 0) return overall;
  return clampSliderValue(key, false, overall + offset);
}

double PlacePhase(PhaseOffsets& offsets, std::string_view key, double overall, int phase, double value) {
  auto* offs = PhaseOffsetsOf(offsets, key);
  const SliderSpec* s = FindSlider(key);
  if (offs == nullptr || s == nullptr || phase < 1 || phase > kPhaseCount) return overall;
  std::array<double, kPhaseCount> v{};
  for (size_t j = 0; j < v.size(); ++j) v[j] = PhaseValue(key, overall, (*offs)[j]);
  v[static_cast<size_t>(phase - 1)] = common::RoundHalfAway(clampSliderValue(key, false, value), s->Decimals);
  // For example, with overall 230 and zero offsets, setting phase 1 to 236 gives v = {236, 230,
  // 230}, mean 232, centre 232 and offsets {4, -2, -2}.
  const double mean = (v[0] + v[1] + v[2]) / kPhaseCount;
  const double centre = common::RoundHalfAway(clampSliderValue(key, false, mean), s->Decimals);
  for (size_t j = 0; j < v.size(); ++j) (*offs)[j] = v[j] - centre;
  return centre;
}

}  // namespace simulator
