// The controls that act, driven through the simulator's write path and its
// tick: countdowns, output off and on, the utility, the self-test and the
// spin lock, read back from the tree as a manager reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "fixtures.h"
#include "simulator/simulator.h"

using namespace simulator;
using namespace simtest;

namespace {

// Prefix that the tests' short suffixes are appended to, so "8.2.0" stands for U + "8.2.0".
const std::string U = "1.3.6.1.2.1.33.1.";
// Trap expected when a self-test ends, whether it passed, failed or was aborted.
const std::string kTestCompleted = "1.3.6.1.2.1.33.2.2";

// The RFC 1628 test and control groups at their starting values.
std::vector<oidtree::Node> controlNodes() {
  // The fixture's nodes for one phase, plus alarm-table rows 2 to 4. Each row gets an id, a "0.0"
  // description and a zero time, so alarmRows can read rows 1 to 4.
  auto v = upsMibNodes(1);
  for (int j = 2; j <= 4; ++j) {
    const std::string r = "." + std::to_string(j);
    v.push_back(node(U + "6.2.1.1" + r, "Integer", int64_t{j}, "upsAlarmId" + r));
    v.push_back(node(U + "6.2.1.2" + r, "ObjectIdentifier", std::string("0.0"), "upsAlarmDescr" + r));
    v.push_back(node(U + "6.2.1.3" + r, "TimeTicks", uint32_t{0}, "upsAlarmTime" + r));
  }
  // Test and control objects at their start values. Each delay starts at -1, which is also what
  // the delay objects read once a countdown ends or is cancelled.
  const std::vector<oidtree::Node> more = {
      node(U + "7.1.0", "ObjectIdentifier", U + "7.7.1", "upsTestId.0"),
      node(U + "7.2.0", "Integer", int64_t{1}, "upsTestSpinLock.0"),
      node(U + "7.3.0", "Integer", int64_t{6}, "upsTestResultsSummary.0"),
      node(U + "7.4.0", "OctetString", std::string(), "upsTestResultsDetail.0"),
      node(U + "7.5.0", "TimeTicks", uint32_t{0}, "upsTestStartTime.0"),
      node(U + "7.6.0", "Integer", int64_t{0}, "upsTestElapsedTime.0"),
      node(U + "8.1.0", "Integer", int64_t{1}, "upsShutdownType.0"),
      node(U + "8.2.0", "Integer", int64_t{-1}, "upsShutdownAfterDelay.0"),
      node(U + "8.3.0", "Integer", int64_t{-1}, "upsStartupAfterDelay.0"),
      node(U + "8.4.0", "Integer", int64_t{-1}, "upsRebootWithDuration.0"),
      node(U + "8.5.0", "Integer", int64_t{2}, "upsAutoRestart.0"),
  };
  v.insert(v.end(), more.begin(), more.end());
  // Only the spin lock is marked TestAndIncr. A SET to it must carry its current value, and the
  // lock then moves on by one, wrapping from INT32_MAX to 0.
  for (auto& n : v) n.TestAndIncr = n.Name == "upsTestSpinLock.0";
  return v;
}

// One simulated UPS over the control tree, with a fake clock, a trap recorder and a log collector.
// Each test builds its own Unit, so no countdown, alarm or trap carries over between tests.
struct Unit {
  FakeClock clock;
  TrapRecorder traps;
  std::vector<LogLine> logs;
  std::shared_ptr<oidtree::Tree> tree = treeOf(controlNodes());
  std::shared_ptr<Simulator> sim;

  // Extra vendor nodes are upserted before Simulator::New, so they are already in the tree when
  // the simulator is built. The random source gets the fixed seed 1.
  explicit Unit(mibcontainer::ProfilePtr profile = upsMibProfile(), std::vector<oidtree::Node> more = {}) {
    for (auto& n : more) (void)tree->Upsert(std::move(n));
    Options o;
    o.Now = clock.fn();
    o.Random = NewRandomSource(1);
    sim = Simulator::New("ups-01", "UPS-01", "UPS-MIB", 1, tree, std::move(profile), traps.hook(),
                         [this](const std::string& c, const std::string& op, const std::string& m) {
                           logs.push_back({c, op, m});
                         },
                         std::move(o));
  }
  // One SET of (suffix under upsObjects, or a vendor's whole OID, value) pairs.
  static oidtree::OID oidOf(const std::string& s) { return O(s.starts_with("1.3.6.1.4.1.") ? s : U + s); }
  // Returns nothing when the whole SET was accepted, else the refusal. Each request carries the
  // suffix as its name, which is how reasons such as "7.2.0 is 1, not 7" read.
  std::optional<WriteRefusal> set(std::vector<std::pair<std::string, common::Value>> writes) {
    std::vector<WriteRequest> w;
    for (auto& [suffix, value] : writes) w.push_back({oidOf(suffix), suffix, std::move(value)});
    return sim->ApplyWrites(w, "127.0.0.1");
  }
  // Dereferences without checking, so the object must exist and hold an integer.
  int64_t at(const std::string& suffix) const { return *oidtree::toInt64(tree->Get(oidOf(suffix)).Node->Value); }
  std::string mode() const { return sim->GetSnapshot().PowerMode; }
  // One StepTick of one second per loop, so a countdown drops by exactly one per second asked for.
  void tick(int seconds) {
    for (int i = 0; i < seconds; ++i) sim->StepTick(std::chrono::seconds(1));
  }
  std::vector<std::string> alarms() const { return sim->GetSnapshot().ActiveAlarms; }
  // Descriptions of the alarm rows that exist, in row order; missing rows are skipped, not
  // reported as empty.
  std::vector<std::string> alarmRows() const {
    std::vector<std::string> rows;
    for (int r = 1; r <= 4; ++r) {
      auto got = tree->Get(O(U + "6.2.1.2." + std::to_string(r)));
      if (got.Found()) rows.push_back(std::get<std::string>(got.Node->Value));
    }
    return rows;
  }
  // Matches only CONTROL lines, and only by whole message.
  bool logged(const std::string& text) const {
    return std::any_of(logs.begin(), logs.end(), [&](const LogLine& l) { return l.category == "CONTROL" && l.message == text; });
  }
};

using Alarms = std::vector<std::string>;

TEST(Controls, ShutdownCountdownWarnsThenSwitchesTheOutputOffUntilItIsTurnedOn) {
  Unit u;
  // A 7 s shutdown is accepted, the object reads the seconds left, and SHUTDOWN_PENDING is raised
  // at once.
  ASSERT_FALSE(u.set({{"8.2.0", int64_t{7}}}));
  EXPECT_EQ(u.sim->Controls().Countdown, (CountdownView{"shutdown", 7}));
  EXPECT_EQ(u.at("8.2.0"), 7);
  EXPECT_EQ(u.alarms(), (Alarms{"SHUTDOWN_PENDING"}));
  EXPECT_TRUE(u.logged("shutdown in 7 s (SET 8.2.0 = 7 from 127.0.0.1)"));
  // After 2 of the 7 seconds the object reads 5 and SHUTDOWN_IMMINENT joins the pending alarm.
  // alarms() is in name order, while the table rows keep their own order.
  u.tick(2);
  EXPECT_EQ(u.at("8.2.0"), 5);
  EXPECT_EQ(u.alarms(), (Alarms{"SHUTDOWN_IMMINENT", "SHUTDOWN_PENDING"}));
  EXPECT_EQ(u.alarmRows(), (Alarms{U + "6.3.23", U + "6.3.22"}));
  // Drops the traps so far, so only those of the switch-off are counted below.
  u.traps.take();
  // The last 5 seconds bring the count to 0: output off, 4.1.0 reads 2, the delay is back at -1,
  // the countdown is gone and exactly one trap is sent.
  u.tick(5);
  EXPECT_EQ(u.sim->GetSnapshot().PowerMode, "OUTPUT_OFF");
  EXPECT_EQ(u.at("4.1.0"), 2);
  EXPECT_EQ(u.at("8.2.0"), -1);
  EXPECT_FALSE(u.sim->Controls().Countdown);
  EXPECT_EQ(u.alarms(), (Alarms{"OUTPUT_OFF_AS_REQUESTED", "UPS_OUTPUT_OFF"}));
  EXPECT_EQ(u.alarmRows(), (Alarms{U + "6.3.11", U + "6.3.14"}));
  auto traps = u.traps.take();
  ASSERT_EQ(traps.size(), 1u);
  EXPECT_EQ(traps[0].oid, "1.3.6.1.2.1.33.2.3");  // the mode trap of OUTPUT_OFF
  EXPECT_TRUE(u.logged("output off (shutdown countdown ended)"));
  // Stays off (no auto restart) until someone turns it on.
  u.tick(30);
  EXPECT_EQ(u.sim->GetSnapshot().PowerMode, "OUTPUT_OFF");
  // A startup delay of 0 turns the output on within the SET. Both alarms clear and the load
  // returns to 42.
  ASSERT_FALSE(u.set({{"8.3.0", int64_t{0}}}));
  EXPECT_EQ(u.sim->GetSnapshot().PowerMode, "NORMAL");
  EXPECT_EQ(u.alarms(), Alarms{});
  EXPECT_EQ(u.sim->GetSnapshot().Telemetry.OutputLoadPct, 42);
}

TEST(Controls, ACancelledCountdownLeavesTheOutputOn) {
  const struct {
    const char* how;
    std::function<void(Unit&)> cancel;
  } cases[] = {
      {"SET -1", [](Unit& u) { ASSERT_FALSE(u.set({{"8.2.0", int64_t{-1}}})); }},
      {"the page", [](Unit& u) { u.sim->CancelCountdown(); }},
  };
  // Each way of cancelling runs on a fresh Unit, one second into a three-second countdown.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Unit u;
    ASSERT_FALSE(u.set({{"8.2.0", int64_t{3}}}));
    u.tick(1);
    c.cancel(u);
    EXPECT_FALSE(u.sim->Controls().Countdown);
    EXPECT_EQ(u.at("8.2.0"), -1);
    // Ten more seconds is well past the three, so a countdown that survived the cancel would have
    // switched the output off.
    u.tick(10);
    EXPECT_EQ(u.sim->GetSnapshot().PowerMode, "NORMAL");
    EXPECT_EQ(u.alarms(), Alarms{});
  }
}

// RFC 1628: with upsAutoRestart on, a shutdown during a power loss restarts
// once the utility returns; otherwise the output waits for an explicit start.
TEST(Controls, ShutdownOnBatteryReturnsWithTheUtilityOnlyWithAutoRestart) {
  // Shutdown type 1 turns off the output and type 2 the whole system, as the alarm names show.
  // Auto restart 1 adds AWAITING_POWER and restarts with the utility; 2 leaves the output off.
  const struct {
    int64_t autoRestart, shutdownType;
    Alarms whileOff;
    const char* afterUtility;
  } cases[] = {
      {1, 1, {"AWAITING_POWER", "OUTPUT_OFF_AS_REQUESTED", "UPS_OUTPUT_OFF"}, "NORMAL"},
      {2, 1, {"OUTPUT_OFF_AS_REQUESTED", "UPS_OUTPUT_OFF"}, "OUTPUT_OFF"},
      {1, 2, {"AWAITING_POWER", "UPS_OFF_AS_REQUESTED", "UPS_SYSTEM_OFF"}, "NORMAL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "auto restart " << c.autoRestart << ", type " << c.shutdownType);
    Unit u;
    ASSERT_TRUE(u.sim->SetPowerMode("ON_BATTERY").ok());
    EXPECT_FALSE(u.sim->Controls().UtilityPresent);
    // All three settings go in one SET; the 0 s delay switches off within it, honouring the type
    // and restart written alongside.
    ASSERT_FALSE(u.set({{"8.5.0", c.autoRestart}, {"8.1.0", c.shutdownType}, {"8.2.0", int64_t{0}}}));
    EXPECT_EQ(u.sim->GetSnapshot().PowerMode, "OUTPUT_OFF");
    EXPECT_EQ(u.alarms(), c.whileOff);
    // The utility's return is what triggers the automatic restart, or leaves the output off.
    u.sim->SetUtilityPresent(true);
    EXPECT_EQ(u.sim->GetSnapshot().PowerMode, c.afterUtility);
    EXPECT_TRUE(u.sim->Controls().UtilityPresent);
  }
}

TEST(Controls, UtilityToggleMovesARunningUnitBetweenMainsAndBattery) {
  Unit u;
  // From NORMAL, losing the utility moves the unit to battery, and regaining it moves the unit
  // back.
  u.sim->SetUtilityPresent(false);
  EXPECT_EQ(u.sim->GetSnapshot().PowerMode, "ON_BATTERY");
  u.sim->SetUtilityPresent(true);
  EXPECT_EQ(u.sim->GetSnapshot().PowerMode, "NORMAL");
}

TEST(Controls, RebootSwitchesOffNowAndBackOnAfterItsDuration) {
  Unit u;
  // A reboot switches off at once and counts its duration down on the same object, which reads -1
  // when the countdown ends and the output is on again.
  ASSERT_FALSE(u.set({{"8.4.0", int64_t{3}}}));
  EXPECT_EQ(u.sim->GetSnapshot().PowerMode, "OUTPUT_OFF");
  EXPECT_EQ(u.sim->Controls().Countdown, (CountdownView{"reboot", 3}));
  EXPECT_EQ(u.at("8.4.0"), 3);
  u.tick(3);
  EXPECT_EQ(u.sim->GetSnapshot().PowerMode, "NORMAL");
  EXPECT_EQ(u.at("8.4.0"), -1);
  EXPECT_TRUE(u.logged("output on (reboot countdown ended)"));
}

TEST(Controls, SelfTestRunsThenPassesOrFailsAndReportsByTrap) {
  const struct {
    const char* name;
    std::function<void(Unit&)> prepare;
    int64_t summary;
  } cases[] = {
      {"healthy", [](Unit&) {}, 1},
      {"battery fault", [](Unit& u) { ASSERT_TRUE(u.sim->SetAlarm("BATTERY_FAULT", true).ok()); }, 3},
      {"fail the next test", [](Unit& u) { u.sim->SetFailNextTest(true); }, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Unit u;
    c.prepare(u);
    // The fake clock is in milliseconds, so 5000 shows as 500 in the TimeTicks start time.
    u.clock.advance(5000);
    // The lock's current value 1 and the test id go in one SET; afterwards the lock reads 2 and
    // the summary shows a running test.
    ASSERT_FALSE(u.set({{"7.2.0", int64_t{1}}, {"7.1.0", U + "7.7.3"}}));
    EXPECT_EQ(u.at("7.2.0"), 2);
    EXPECT_EQ(u.at("7.3.0"), 5);  // inProgress
    EXPECT_EQ(u.at("7.5.0"), 500);  // started at sysUpTime 5 s
    // The test runs for 10 s, and TEST_IN_PROGRESS appears exactly once, even in the case that
    // already holds BATTERY_FAULT.
    EXPECT_EQ(u.sim->Controls().SelfTest, (SelfTestView{"running", 10}));
    const Alarms running = u.alarms();
    EXPECT_EQ(std::count(running.begin(), running.end(), "TEST_IN_PROGRESS"), 1);
    // A second test while one runs is refused, and nothing of that SET is written.
    auto refused = u.set({{"7.2.0", int64_t{2}}, {"7.1.0", U + "7.7.4"}});
    // The lock value 2 is right, so the refusal comes from the running test, at binding 2, the
    // test id (Index counts from 1). The lock keeps its 2.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Why, WriteRefusal::Kind::InconsistentValue);
    EXPECT_EQ(refused->Index, 2u);
    EXPECT_EQ(u.at("7.2.0"), 2);
    u.traps.take();
    u.tick(4);
    EXPECT_EQ(u.at("7.6.0"), 400);  // elapsed, in hundredths
    // Six more seconds end the 10 s test with the case's summary: 1 for healthy, 3 for a fault or
    // a requested failure. The fail-next flag is cleared either way.
    u.tick(6);
    EXPECT_EQ(u.at("7.3.0"), c.summary);
    EXPECT_FALSE(u.sim->Controls().SelfTest);
    EXPECT_FALSE(u.sim->Controls().FailNextTest);
    auto traps = u.traps.take();
    // One completion trap with six varbinds: the test id first and the summary third.
    ASSERT_EQ(traps.size(), 1u);
    EXPECT_EQ(traps[0].oid, kTestCompleted);
    ASSERT_EQ(traps[0].varbinds.size(), 6u);
    EXPECT_EQ(traps[0].varbinds[0].Oid, O(U + "7.1.0"));
    EXPECT_EQ(std::get<int64_t>(traps[0].varbinds[2].Value), c.summary);
  }
}

TEST(Controls, AbortEndsARunningTestAndNeedsOne) {
  Unit u;
  // Aborting with no test running is refused, with a reason that names the object.
  auto none = u.set({{"7.1.0", U + "7.7.2"}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Reason, "7.1.0: no test is running");
  // A test is started and then aborted: the summary reads 4, and the completion trap is sent as at
  // a normal end.
  ASSERT_FALSE(u.set({{"7.1.0", U + "7.7.4"}}));
  ASSERT_FALSE(u.set({{"7.1.0", U + "7.7.2"}}));
  EXPECT_EQ(u.at("7.3.0"), 4);  // aborted
  EXPECT_FALSE(u.sim->Controls().SelfTest);
  EXPECT_EQ(u.traps.take().back().oid, kTestCompleted);
  // noTestsInitiated starts nothing.
  auto nothing = u.set({{"7.1.0", U + "7.7.1"}});
  // The "no test" id is refused as inconsistent, not taken as a request.
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->Why, WriteRefusal::Kind::InconsistentValue);
}

TEST(Controls, SpinLockTakesOnlyItsValueThenMovesOnAndWraps) {
  Unit u;
  // A wrong lock value refuses the whole SET at binding 1, so the auto-restart binding after it is
  // never written.
  auto wrong = u.set({{"7.2.0", int64_t{7}}, {"8.5.0", int64_t{1}}});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->Why, WriteRefusal::Kind::InconsistentValue);
  EXPECT_EQ(wrong->Index, 1u);
  EXPECT_EQ(wrong->Reason, "7.2.0 is 1, not 7");
  EXPECT_EQ(u.at("8.5.0"), 2) << "a refused SET wrote its other binding";
  // The right value is accepted and the lock moves on from 1 to 2.
  ASSERT_FALSE(u.set({{"7.2.0", int64_t{1}}}));
  EXPECT_EQ(u.at("7.2.0"), 2);
  // Sets the lock straight to INT32_MAX, without going through the simulator, to show that the
  // next accepted SET wraps it to 0.
  ASSERT_TRUE(u.tree->SetValue(O(U + "7.2.0"), int64_t{INT32_MAX}, "", false).ok());
  ASSERT_FALSE(u.set({{"7.2.0", int64_t{INT32_MAX}}}));
  EXPECT_EQ(u.at("7.2.0"), 0);
}

TEST(Controls, DelaysBelowMinusOneAreWrongValues) {
  Unit u;
  // -1 is the cancel value and the lowest one accepted, so -5 is a WrongValue rather than an
  // InconsistentValue, and no countdown starts.
  auto r = u.set({{"8.2.0", int64_t{-5}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Why, WriteRefusal::Kind::WrongValue);
  EXPECT_FALSE(u.sim->Controls().Countdown);
}

// XUPS-MIB's xupsControl group: objects whose written value is the countdown.
const std::string X = "1.3.6.1.4.1.534.1.9.";
// Trap that the off-delay control sends when its countdown reaches the value held in its
// trap-delay object.
const std::string kShutdownPendingTrap = "1.3.6.1.4.1.534.1.11.4.1.0.27";
// SOCOMECUPS-MIB's transfers between bypass (6) and inverter (4).
const std::string kStatusControl = "1.3.6.1.4.1.4555.1.1.7.1.7.1.0";

// Builds one profile control entry from the OID it watches, the written values that trigger it,
// and its action. The delay controls here get no values, and their written number is taken as the
// countdown.
mibcontainer::ControlDef control(std::string oid, std::vector<std::string> values, std::string_view a) {
  mibcontainer::ControlDef d;
  d.OID = std::move(oid);
  d.Values = std::move(values);
  d.Action = std::string(a);
  return d;
}

// The off delay also names its warning trap and the object that holds its trap delay.
Unit xupsUnit() {
  auto off = control(X + "1.0", {}, action::OffAfterDelay);
  off.TrapOID = kShutdownPendingTrap;
  off.DelayOID = X + "3.0";
  // Copy-constructs from the fixture profile, so replacing Controls changes only this copy.
  auto profile = std::make_shared<mibcontainer::Profile>(*upsMibProfile());
  // Both status-control entries share one OID and are told apart by the value written: 6 for
  // bypass, 4 for inverter.
  profile->Controls = {off,
                       control(X + "2.0", {}, action::OnAfterDelay),
                       control(X + "5.0", {}, action::BypassAfterDelay),
                       control(X + "6.0", {}, action::ShedLoadAfterDelay),
                       control(kStatusControl, {"6"}, action::Bypass),
                       control(kStatusControl, {"4"}, action::Inverter)};
  // Every vendor delay object starts at 0, the value it reads when no countdown runs. The status
  // control starts at 4.
  return Unit(profile,
              {node(X + "1.0", "Integer", int64_t{0}, "xupsControlOutputOffDelay.0"),
               node(X + "2.0", "Integer", int64_t{0}, "xupsControlOutputOnDelay.0"),
               node(X + "3.0", "Integer", int64_t{0}, "xupsControlOutputOffTrapDelay.0"),
               node(X + "5.0", "Integer", int64_t{0}, "xupsControlToBypassDelay.0"),
               node(X + "6.0", "Integer", int64_t{0}, "xupsLoadShedSecsWithRestart.0"),
               node(kStatusControl, "Integer", int64_t{4}, "upsControlStatusControl.0")});
}

TEST(Controls, ZeroCancelledDelaysCountDownReadTheirSecondsAndEndInTheirMode) {
  const struct {
    const char* object;
    const char* from;
    const char* kind;
    const char* to;
  } cases[] = {
      {"1.0", "NORMAL", "shutdown", "OUTPUT_OFF"},
      {"2.0", "OUTPUT_OFF", "startup", "NORMAL"},
      {"5.0", "NORMAL", "bypass", "BYPASS"},
  };
  // Each case starts in the mode its countdown leaves from. The written seconds are the countdown,
  // and the object reads the seconds left while it runs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Unit u = xupsUnit();
    ASSERT_TRUE(u.sim->SetPowerMode(c.from).ok());
    ASSERT_FALSE(u.set({{X + c.object, int64_t{3}}}));
    EXPECT_EQ(u.sim->Controls().Countdown, (CountdownView{c.kind, 3}));
    u.tick(1);
    EXPECT_EQ(u.at(X + c.object), 2);
    // 0 cancels; the object reads 0 when idle.
    ASSERT_FALSE(u.set({{X + c.object, int64_t{0}}}));
    // A 0 cancels the countdown and sets the object back to 0, not to -1 as the standard delays
    // read.
    EXPECT_FALSE(u.sim->Controls().Countdown);
    EXPECT_EQ(u.at(X + c.object), 0);
    // Five quiet seconds after the cancel show that the mode did not change.
    u.tick(5);
    EXPECT_EQ(u.mode(), c.from);
    // A fresh 2 s countdown runs out into the target mode, with the object back at 0 and no
    // countdown left.
    ASSERT_FALSE(u.set({{X + c.object, int64_t{2}}}));
    u.tick(2);
    EXPECT_EQ(u.mode(), c.to);
    EXPECT_EQ(u.at(X + c.object), 0);
    EXPECT_FALSE(u.sim->Controls().Countdown);
  }
}

TEST(Controls, OffCountdownSendsShutdownPendingWhenItReachesTheTrapDelay) {
  Unit u = xupsUnit();
  // A trap delay of 3 with a 5 s off countdown: no trap at 4 s left, one at 3 s left, then none
  // for the rest.
  ASSERT_TRUE(u.tree->SetValue(O(X + "3.0"), int64_t{3}, "", false).ok());
  ASSERT_FALSE(u.set({{X + "1.0", int64_t{5}}}));
  u.traps.take();
  u.tick(1);
  EXPECT_TRUE(u.traps.take().empty());
  u.tick(1);  // 3 s left
  auto traps = u.traps.take();
  ASSERT_EQ(traps.size(), 1u);
  EXPECT_EQ(traps[0].oid, kShutdownPendingTrap);
  u.tick(2);
  EXPECT_TRUE(u.traps.take().empty());
  // A countdown already inside the trap delay warns at once.
  ASSERT_FALSE(u.set({{X + "2.0", int64_t{0}}, {X + "1.0", int64_t{2}}}));
  // Four of the five seconds have passed, and this SET writes an off delay of 2, already inside
  // the trap delay of 3. The warning comes with the SET itself rather than on a later tick.
  traps = u.traps.take();
  ASSERT_FALSE(traps.empty());
  EXPECT_EQ(traps[0].oid, kShutdownPendingTrap);
}

// A load shed always comes back: with the utility, or after its down time
// when the utility never left; a 0 to the off delay does not abort it.
TEST(Controls, LoadShedReturnsWithTheUtilityOrAfterItsDownTime) {
  Unit onBattery = xupsUnit();
  ASSERT_TRUE(onBattery.sim->SetPowerMode("ON_BATTERY").ok());
  // On battery, a load shed of 0 switches the output off at once. It then waits for the utility,
  // however long that takes.
  ASSERT_FALSE(onBattery.set({{X + "6.0", int64_t{0}}}));
  EXPECT_EQ(onBattery.mode(), "OUTPUT_OFF");
  EXPECT_EQ(onBattery.alarms(), (Alarms{"AWAITING_POWER", "OUTPUT_OFF_AS_REQUESTED", "UPS_OUTPUT_OFF"}));
  // Thirty seconds change nothing without the utility; its return is what restores NORMAL.
  onBattery.tick(30);
  EXPECT_EQ(onBattery.mode(), "OUTPUT_OFF");
  onBattery.sim->SetUtilityPresent(true);
  EXPECT_EQ(onBattery.mode(), "NORMAL");

  Unit mains = xupsUnit();
  // On mains, a 4 s shed starts its own countdown.
  ASSERT_FALSE(mains.set({{X + "6.0", int64_t{4}}}));
  EXPECT_EQ(mains.sim->Controls().Countdown, (CountdownView{"load shed", 4}));
  // A 0 written to the off delay leaves the shed running, and its object still reads 4.
  ASSERT_FALSE(mains.set({{X + "1.0", int64_t{0}}}));
  EXPECT_EQ(mains.at(X + "6.0"), 4);
  mains.tick(4);
  EXPECT_EQ(mains.mode(), "OUTPUT_OFF");
  // When the shed ends the output goes off and a 7 s startup countdown takes over, bringing NORMAL
  // back after seven ticks.
  EXPECT_EQ(mains.sim->Controls().Countdown, (CountdownView{"startup", 7}));
  mains.tick(7);
  EXPECT_EQ(mains.mode(), "NORMAL");
}

// The bypass is fed by the utility: refused without it, and a bypass
// countdown that ends without it leaves the load unpowered.
TEST(Controls, BypassTransfersNeedTheUtility) {
  Unit u = xupsUnit();
  ASSERT_TRUE(u.sim->SetPowerMode("ON_BATTERY").ok());
  // Without the utility, the bypass value 6 is refused as inconsistent and the mode stays
  // ON_BATTERY.
  auto refused = u.set({{kStatusControl, int64_t{6}}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Why, WriteRefusal::Kind::InconsistentValue);
  EXPECT_EQ(u.mode(), "ON_BATTERY");
  // A bypass countdown is still accepted, but when it ends with no utility the load is left
  // unpowered in OUTPUT_OFF.
  ASSERT_FALSE(u.set({{X + "5.0", int64_t{1}}}));
  u.tick(1);
  EXPECT_EQ(u.mode(), "OUTPUT_OFF");
  u.sim->SetUtilityPresent(true);
  // With the utility back, 6 moves the load to BYPASS and 4 returns it to NORMAL. The log names
  // the OID, the value and the source address.
  ASSERT_FALSE(u.set({{kStatusControl, int64_t{6}}}));
  EXPECT_EQ(u.mode(), "BYPASS");
  EXPECT_TRUE(u.logged("load on bypass (SET " + kStatusControl + " = 6 from 127.0.0.1)"));
  ASSERT_FALSE(u.set({{kStatusControl, int64_t{4}}}));
  EXPECT_EQ(u.mode(), "NORMAL");
  // From off, the inverter brings the output back.
  ASSERT_FALSE(u.set({{X + "1.0", int64_t{1}}}));
  // An off countdown of 1 s switches the output off, and the inverter value 4 then brings it back
  // from OUTPUT_OFF.
  u.tick(1);
  ASSERT_EQ(u.mode(), "OUTPUT_OFF");
  ASSERT_FALSE(u.set({{kStatusControl, int64_t{4}}}));
  EXPECT_EQ(u.mode(), "NORMAL");
}

// A vendor's runtime calibration (PowerNet's objects): refused below a full
// charge, then on battery with the utility present down to a quarter, back to
// mains with its result, date and traps; or cancelled on the way.
TEST(Controls, RuntimeCalibrationDrainsAFullBatteryToAQuarterOrIsCancelled) {
  const std::string apc = "1.3.6.1.4.1.318.";
  const std::string command = apc + "1.1.1.7.2.5.0", result = apc + "1.1.1.7.2.6.0", date = apc + "1.1.1.7.2.7.0";
  const std::string started = apc + "0.28", ended = apc + "0.37";
  auto profile = std::make_shared<mibcontainer::Profile>(*upsMibProfile());
  mibcontainer::ControlDef calibrate = control(command, {"2"}, action::RuntimeCalibration);
  calibrate.ResultOID = result;
  // Names that map to the numbers written to the result object. The test reads invalid below a
  // full charge, in progress while running, passed at the end, and aborted when the run is
  // cancelled or the utility leaves.
  calibrate.Results = {{"passed", 1}, {"invalid", 2}, {"in_progress", 3}, {"refused", 4}, {"aborted", 5}};
  calibrate.TrapOID = started;
  calibrate.TrapOIDEnd = ended;
  calibrate.DateOID = date;
  // Both entries share the command OID and are told apart by the value written: 2 starts a
  // calibration and 3 aborts it.
  profile->Controls = {calibrate, control(command, {"3"}, action::AbortCalibration)};
  Unit u(profile, {node(command, "Integer", int64_t{1}, "upsAdvTestRuntimeCalibration.0"),
                   node(result, "Integer", int64_t{7}, "upsAdvTestCalibrationResults.0"),
                   node(date, "OctetString", std::string(), "upsAdvTestCalibrationDate.0")});
  auto dateNow = [&] { return std::get<std::string>(u.tree->Get(O(date)).Node->Value); };
  // Writes the command alone; the given name is what refusal reasons quote.
  auto set = [&](int64_t v) { return u.sim->ApplyWrites({{O(command), "upsAdvTestRuntimeCalibration.0", v}}); };
  auto resultNow = [&] { return *oidtree::toInt64(u.tree->Get(O(result)).Node->Value); };
  // Takes and clears the recorded traps, returning their OIDs in the order they were sent.
  auto trapOIDs = [&] {
    std::vector<std::string> oids;
    for (const auto& t : u.traps.take()) oids.push_back(t.oid);
    return oids;
  };

  // At 90 % the start is accepted, but the result reads 2 and the mode stays NORMAL. The abort
  // that follows has nothing to cancel and is refused.
  ASSERT_TRUE(u.sim->SetSlider("battery_capacity_pct", 90).ok());
  ASSERT_FALSE(set(2));
  EXPECT_EQ(resultNow(), 2);  // invalidCalibration
  EXPECT_EQ(u.sim->GetSnapshot().PowerMode, "NORMAL");
  auto none = set(3);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Reason, "upsAdvTestRuntimeCalibration.0: no calibration is running");

  // At 100 % the start goes through. The traps so far are drained first, so only this run's traps
  // are compared.
  ASSERT_TRUE(u.sim->SetSlider("battery_capacity_pct", 100).ok());
  trapOIDs();
  ASSERT_FALSE(set(2));
  EXPECT_EQ(resultNow(), 3);  // calibrationInProgress
  // The unit runs on battery while the utility is still reported present. The mode trap comes
  // before the calibration's start trap.
  EXPECT_EQ(u.sim->GetSnapshot().PowerMode, "ON_BATTERY");
  EXPECT_TRUE(u.sim->Controls().UtilityPresent);
  EXPECT_EQ(trapOIDs(), (std::vector<std::string>{"1.3.6.1.2.1.33.2.1", started}));
  // A second start while one runs is refused.
  EXPECT_TRUE(set(2)) << "a second calibration started while one runs";
  int seconds = 0;
  // Ticks one second at a time until the unit leaves battery, for at most an hour. The drain must
  // take over a minute and end near a 25 % charge.
  for (; seconds < 3600 && u.sim->GetSnapshot().PowerMode == "ON_BATTERY"; ++seconds) u.tick(1);
  EXPECT_EQ(u.sim->GetSnapshot().PowerMode, "NORMAL") << "after " << seconds << " s";
  EXPECT_GT(seconds, 60) << "the battery drained at once";
  EXPECT_NEAR(u.sim->GetSnapshot().Telemetry.BatteryCapacityPct, 25, 1);
  EXPECT_EQ(resultNow(), 1);  // ok
  // The date comes from the fake clock's day, in the same two-digit month, day and year form
  // written below.
  EXPECT_EQ(dateNow(), "01/01/26");  // the fake clock's day
  // Another day is written over it, so the aborted run below can be checked not to touch the date.
  ASSERT_TRUE(u.tree->SetValue(O(date), std::string("12/31/25"), "", false).ok());
  EXPECT_EQ(trapOIDs(), (std::vector<std::string>{"1.3.6.1.2.1.33.2.4", ended}));
  EXPECT_TRUE(u.logged("runtime calibration completed"));

  // Cancelled on the way: back on mains at once, aborted.
  ASSERT_TRUE(u.sim->SetSlider("battery_capacity_pct", 100).ok());
  ASSERT_FALSE(set(2));
  u.tick(5);
  // Five seconds into the run, the value 3 aborts it: back on mains at once, the result reads 5,
  // and the date is left alone.
  ASSERT_FALSE(set(3));
  EXPECT_EQ(u.sim->GetSnapshot().PowerMode, "NORMAL");
  EXPECT_EQ(resultNow(), 5);  // aborted
  EXPECT_EQ(dateNow(), "12/31/25") << "an aborted calibration dated itself";
  // Taking the utility away ends it too, and the unit stays on battery.
  ASSERT_TRUE(u.sim->SetSlider("battery_capacity_pct", 100).ok());
  ASSERT_FALSE(set(2));
  // Taking the utility away during a run ends it within a tick with result 5, and the unit stays
  // on battery.
  u.sim->SetUtilityPresent(false);
  u.tick(1);
  EXPECT_EQ(resultNow(), 5);
  EXPECT_EQ(u.sim->GetSnapshot().PowerMode, "ON_BATTERY");
}

// A simulated power failure: on battery for the entry's `seconds` while the
// utility stays, then back on mains by itself.
TEST(Controls, SimulatedPowerFailLastsItsSecondsThenReturnsToMains) {
  const std::string command = "1.3.6.1.4.1.318.1.1.1.6.2.4.0";
  auto profile = std::make_shared<mibcontainer::Profile>(*upsMibProfile());
  mibcontainer::ControlDef fail = control(command, {"2"}, action::SimulatePowerFail);
  // Seconds on the entry sets how long the simulated failure lasts: here 3 ticks.
  fail.Seconds = 3;
  profile->Controls = {fail};
  Unit u(profile, {node(command, "Integer", int64_t{1}, "upsAdvControlSimulatePowerFail.0")});
  ASSERT_FALSE(u.sim->ApplyWrites({{O(command), "upsAdvControlSimulatePowerFail.0", int64_t{2}}}));
  EXPECT_EQ(u.sim->GetSnapshot().PowerMode, "ON_BATTERY");
  // The utility stays present, so the failure ends by itself when its seconds run out rather than
  // waiting for power.
  EXPECT_TRUE(u.sim->Controls().UtilityPresent);
  u.tick(2);
  EXPECT_EQ(u.sim->GetSnapshot().PowerMode, "ON_BATTERY");
  u.traps.take();
  // The third second ends it, with one trap: the profile's trap for NORMAL.
  u.tick(1);
  EXPECT_EQ(u.sim->GetSnapshot().PowerMode, "NORMAL");
  auto traps = u.traps.take();
  ASSERT_EQ(traps.size(), 1u);
  EXPECT_EQ(traps[0].oid, "1.3.6.1.2.1.33.2.4");  // the profile's NORMAL trap
  EXPECT_TRUE(u.logged("simulated power failure ended"));
}

// A sleep lasts what the setting its entry names holds (TimeTicks), else the
// entry's `seconds`.
TEST(Controls, SleepLastsWhatItsSettingHoldsElseItsSeconds) {
  const std::string command = "1.3.6.1.4.1.318.1.1.1.6.2.3.0", setting = "1.3.6.1.4.1.318.1.1.1.5.2.11.0";
  auto profile = std::make_shared<mibcontainer::Profile>(*upsMibProfile());
  mibcontainer::ControlDef sleep = control(command, {"2"}, action::Sleep);
  // SecondsOID names the TimeTicks setting that holds the sleep length; Seconds is the fallback.
  sleep.SecondsOID = setting;
  sleep.Seconds = 30;
  profile->Controls = {sleep};
  Unit u(profile, {node(command, "Integer", int64_t{1}, "upsAdvControlUpsSleep.0"),
                   node(setting, "TimeTicks", uint32_t{500}, "upsAdvConfigUpsSleepTime.0")});
  // 500 hundredths gives a 5 s sleep. A setting of 0 falls back to the entry's 30 s.
  const struct {
    uint32_t ticks;
    int asleep;
  } cases[] = {{500, 5}, {0, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticks);
    ASSERT_TRUE(u.tree->SetValue(O(setting), c.ticks, "", false).ok());
    ASSERT_FALSE(u.sim->ApplyWrites({{O(command), "upsAdvControlUpsSleep.0", int64_t{2}}}));
    // One second before the end the output is still off; the last tick brings NORMAL back.
    u.tick(c.asleep - 1);
    EXPECT_EQ(u.mode(), "OUTPUT_OFF");
    u.tick(1);
    EXPECT_EQ(u.mode(), "NORMAL");
  }
}

// A command object the MIB says reads "the last test requested" keeps what
// was accepted; an announcement sends the trap its entry names.
TEST(Controls, KeptCommandsReadBackAndAnnouncementsSendTheirTrap) {
  const std::string start = "1.3.6.1.4.1.534.1.8.1.0", testTrap = "1.3.6.1.4.1.534.1.8.5.0";
  const std::string kTestTrap = "1.3.6.1.4.1.534.1.11.4.1.0.100";
  auto profile = std::make_shared<mibcontainer::Profile>(*upsMibProfile());
  // Keep makes the command object read back the accepted value, here 5.
  mibcontainer::ControlDef flash = control(start, {"5"}, action::Announce);
  flash.Keep = true;
  // This entry names a trap, which one accepted SET sends.
  mibcontainer::ControlDef trap = control(testTrap, {"1"}, action::Announce);
  trap.TrapOID = kTestTrap;
  profile->Controls = {flash, trap};
  Unit u(profile, {node(start, "Integer", int64_t{2}, "xupsTestStart.0"), node(testTrap, "Integer", int64_t{1}, "xupsTestTrap.0")});
  ASSERT_FALSE(u.set({{start, int64_t{5}}}));
  EXPECT_EQ(u.at(start), 5);
  // 6 is not among the entry's values, so the SET is refused and the object keeps 5.
  ASSERT_TRUE(u.set({{start, int64_t{6}}}));
  EXPECT_EQ(u.at(start), 5) << "a refused value was kept";
  u.traps.take();
  ASSERT_FALSE(u.set({{testTrap, int64_t{1}}}));
  auto traps = u.traps.take();
  ASSERT_EQ(traps.size(), 1u);
  EXPECT_EQ(traps[0].oid, kTestTrap);
}

}  // namespace
