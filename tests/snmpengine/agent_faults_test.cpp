// Injected network faults: lost communication, packet drop and latency.
#include <gtest/gtest.h>

#include <thread>

#include "agent_test_support.h"

using namespace agenttest;
using Clock = std::chrono::steady_clock;

// Each case gets a fresh agent and one FaultConfig, written as {communication lost, latency ms,
// drop percent}. The two comm-lost cases expect the same summary whether the drop percentage is
// 100 or 0, so a lost link is what gets reported, not the drop.
TEST(AgentFaults, DropEverythingGivesTimeoutsAndDropEvents) {
  const struct {
    FaultConfig faults;
    const char* summary;
  } cases[] = {
      {{false, 0, 100}, "UDP Packet Drop (100% fault injection)"},
      {{true, 0, 100}, "Comm Lost active \u2014 dropped SNMP request silently (SNMP Timeout)"},
      {{true, 0, 0}, "Comm Lost active \u2014 dropped SNMP request silently (SNMP Timeout)"},
  };
  for (const auto& c : cases) {
    EventLog log;
    auto a = newAgent(makeTree(), testConfig(), &log);
    ASSERT_TRUE(a->Start().ok());
    ASSERT_TRUE(a->SetFaultConfig(c.faults).ok());
    const std::string t = "udp:127.0.0.1:" + std::to_string(a->BoundPort());
    // One snmpget per version sends two requests in all, hence the wait for two events and the
    // count of two below.
    for (const char* v : {"-v1", "-v2c"}) {
      auto r = runTool("snmpget", std::string(v) + " -c public " + t + " .1.3.6.1.2.1.1.5.0");
      EXPECT_NE(r.exitCode, 0);
      EXPECT_NE(r.out.find("Timeout: No Response from " + t), std::string::npos) << r.out;
    }
    ASSERT_TRUE(log.waitFor(2));
    for (const auto& e : log.events()) {
      EXPECT_EQ(e.Category, "DROP");
      EXPECT_EQ(e.Operation, "DROP");
      // Drop events carry no SNMP version.
      EXPECT_EQ(e.Version, "");
      EXPECT_EQ(e.Summary, c.summary);
      EXPECT_EQ(e.RemoteAddr.rfind("127.0.0.1:", 0), 0u);
      EXPECT_EQ(e.InstanceID, "ups-test");
    }
    // Both requests still count as received packets, though neither was answered.
    EXPECT_EQ(a->InPkts(), 2u);
  }
}

TEST(AgentFaults, LatencyDelaysAnswersWhileOthersAreServed) {
  EventLog log;
  auto a = newAgent(makeTree(), testConfig(), &log);
  ASSERT_TRUE(a->Start().ok());
  // A 300 ms latency with no drop.
  ASSERT_TRUE(a->SetFaultConfig({false, 300, 0}).ok());
  Manager first("127.0.0.1", a->BoundPort());
  Manager second("127.0.0.1", a->BoundPort());
  const auto sent = Clock::now();
  // Request IDs 1 and 2 let each answer be matched to its sender.
  first.send(request(kVersion2c, "public", pdu::kGetRequest, {"1.3.6.1.2.1.1.5.0"}, 0, 0, 1));
  second.send(request(kVersion2c, "public", pdu::kGetRequest, {"1.3.6.1.2.1.1.1.0"}, 0, 0, 2));
  auto r1 = first.receive(5000);
  const auto firstArrived = Clock::now();
  auto r2 = second.receive(5000);
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(DecodeCommunityMessage(*r1)->RequestID, 1);
  EXPECT_EQ(DecodeCommunityMessage(*r2)->RequestID, 2);
  // Not before the injected delay...
  EXPECT_GE(firstArrived - sent, std::chrono::milliseconds(300));
  // ...and the serving loop had already handled the second request while the
  // first answer was still waiting.
  ASSERT_TRUE(log.waitFor(2));
  // arrivals()[1] is when the second request's event was logged; seeing it before the first answer
  // arrived shows the delay did not hold up the serving loop.
  EXPECT_LT(log.arrivals()[1], firstArrived);
}

TEST(AgentFaults, StopCancelsDelayedAnswers) {
  EventLog log;
  auto a = newAgent(makeTree(), testConfig(), &log);
  ASSERT_TRUE(a->Start().ok());
  // 3000 ms is longer than the 2000 ms allowed for Stop and shorter than the 3500 ms receive wait.
  // So a missing answer means it was cancelled, not still pending.
  ASSERT_TRUE(a->SetFaultConfig({false, 3000, 0}).ok());
  Manager m("127.0.0.1", a->BoundPort());
  m.send(request(kVersion2c, "public", pdu::kGetRequest, {"1.3.6.1.2.1.1.5.0"}));
  // The event is logged when the request is handled, before its delayed answer is sent.
  ASSERT_TRUE(log.waitFor(1));  // handled, answer pending
  const auto t0 = Clock::now();
  ASSERT_TRUE(a->Stop().ok());
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(2000));  // did not wait for the delay
  EXPECT_FALSE(m.receive(3500).has_value());
}
