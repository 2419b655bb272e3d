// Conditions of `ctl wait`: what parses, what is refused, and how each one
// reads an instance view.
#include <gtest/gtest.h>

#include "ctl/condition.h"

using nlohmann::json;

namespace {

// A fixed instance view with the state at the top level and the mode, alarms and telemetry under
// snapshot; output load is left out so that a missing reading can be tested.
const json kView = {
    {"snmpState", "Running"},
    {"snapshot",
     {{"powerMode", "ON_BATTERY"},
      {"activeAlarms", {"BATTERY_LOW"}},
      {"telemetry", {{"batteryCapacityPct", 20}, {"temperatureC", 31.5}, {"batteryRuntimeMin", 12}}}}}};

}  // namespace

// Names and mode or alarm values match without regard to case, spaces may surround the operator,
// an alarm not listed reads off, and a missing reading fails with seen "absent"; the capacity is
// seen as 20 even when compared with 19.5.
TEST(Condition, ReadsTheView) {
  const struct {
    const char* text;
    bool holds;
    const char* seen;
  } cases[] = {
      {"mode=ON_BATTERY", true, "ON_BATTERY"},
      {"mode=on_battery", true, "ON_BATTERY"},
      {"mode=NORMAL", false, "ON_BATTERY"},
      {"state=Running", true, "Running"},
      {"state=Stopped", false, "Running"},
      {"alarm.BATTERY_LOW=on", true, "on"},
      {"alarm.battery_low=off", false, "on"},
      {"alarm.OVERLOAD=off", true, "off"},
      {"battery-capacity<=20", true, "20"},
      {"battery-capacity<20", false, "20"},
      {"battery-capacity>=20", true, "20"},
      {"battery-capacity>19.5", true, "20"},
      {"battery-capacity=20", true, "20"},
      {"battery_capacity_pct<21", true, "20"},
      {"temperature>31", true, "31.5"},
      {"battery-runtime < 10", false, "12"},
      {"output-load>1", false, "absent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto cond = ctl::ParseCondition(c.text);
    ASSERT_TRUE(cond.ok()) << cond.error().Message();
    // Observe returns both the verdict and the value it read from the view.
    const auto seen = ctl::Observe(*cond, kView);
    EXPECT_EQ(seen.holds, c.holds);
    EXPECT_EQ(seen.seen, c.seen);
  }
}

TEST(Condition, RefusesWhatItCannotCheck) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"mode", "needs a name, an operator"},
      {"=NORMAL", "needs a name, an operator"},
      {"mode=", "has no value"},
      {"mode<NORMAL", "mode is compared with = only"},
      {"alarm.OVERLOAD=maybe", "an alarm is on or off"},
      {"battery-capacity<=low", "is compared with a number"},
      {"charge<20", "unknown condition subject \"charge\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto cond = ctl::ParseCondition(c.text);
    ASSERT_FALSE(cond.ok());
    // Only a fragment of each message is checked, so the wording around it may change.
    EXPECT_NE(cond.error().Message().find(c.error), std::string::npos) << cond.error().Message();
  }
}
