// The phases of a 3-phase unit. Each phase's input voltage, output voltage
// and load sits at an offset from the unit's overall value, so everything
// that moves the overall value (its slider, grid and load jitter, chaos, a
// playbook step, a power mode) moves every phase, and a phase set on its own
// keeps its difference. Setting one phase re-centres the overall value on the
// mean of the phases: the objects that carry one value for the whole unit
// (PowerNet's upsAdvInputLineVoltage, the page's overall slider) read the
// mean, and the offsets of the three phases add up to zero (within the
// slider's rounding).
#pragma once

#include <array>
#include <string_view>

namespace simulator {

struct TelemetrySnapshot;

inline constexpr int kPhaseCount = 3;

struct PhaseOffsets {
  std::array<double, kPhaseCount> InputVoltageV{};
  std::array<double, kPhaseCount> OutputVoltageV{};
  std::array<double, kPhaseCount> OutputLoadPct{};

  bool Balanced() const { return *this == PhaseOffsets{}; }
  bool operator==(const PhaseOffsets&) const = default;
};

// The slider keys that have a value per phase: input_voltage,
// output_voltage and output_load_pct.
bool IsPhaseSlider(std::string_view key);
// The offsets of one such key (nullptr for any other key).
std::array<double, kPhaseCount>* PhaseOffsetsOf(PhaseOffsets& o, std::string_view key);
const std::array<double, kPhaseCount>* PhaseOffsetsOf(const PhaseOffsets& o, std::string_view key);
// The overall value of such a key (0 for any other key).
double OverallPhaseValue(const TelemetrySnapshot& t, std::string_view key);

// One phase's value: none while the overall value is 0 (no input on
// battery, no output while it is off), else overall + offset in the slider's
// range.
double PhaseValue(std::string_view key, double overall, double offset);

// Puts phase `phase` (1..3) of `key` at `value` (clamped and rounded as the
// slider is) while the other phases keep theirs, and returns the new overall
// value: the phases' mean, rounded the slider's way. `offsets` then hold each
// phase's difference from it.
double PlacePhase(PhaseOffsets& offsets, std::string_view key, double overall, int phase, double value);

}  // namespace simulator
