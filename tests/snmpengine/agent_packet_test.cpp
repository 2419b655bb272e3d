// Datagram handling rules checked datagram by datagram without sockets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent_test_support.h"

using namespace agenttest;

namespace {

sockaddr_in sender() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(5555);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  return a;
}

std::vector<uint8_t> bytes(std::initializer_list<int> b) {
  std::vector<uint8_t> v;
  for (int x : b) v.push_back(static_cast<uint8_t>(x));
  return v;
}

}  // namespace

TEST(AgentPacket, WhatIsAnsweredAndWhatIsNot) {
  const std::string sysDescr = "1.3.6.1.2.1.1.1.0";
  auto withTrailer = request(kVersion2c, "public", pdu::kGetRequest, {sysDescr});
  withTrailer.insert(withTrailer.end(), {0xde, 0xad});
  const struct {
    const char* name;
    const char* versionMode;
    std::vector<uint8_t> datagram;
    bool answered;
    const char* dropSummary;  // DROP event expected; nullptr: no event unless answered
    const char* dropVersion;
  } cases[] = {
      {"v2c GET", "v1_v2c", request(kVersion2c, "public", pdu::kGetRequest, {sysDescr}), true, nullptr, ""},
      {"trailing bytes", "v1_v2c", withTrailer, true, nullptr, ""},
      {"v1 under v2c mode", "v2c", request(kVersion1, "public", pdu::kGetRequest, {sysDescr}), true, nullptr, ""},
      {"starts with INTEGER", "v1_v2c", bytes({0x02, 0x01, 0x00}), false, nullptr, ""},
      {"length byte 0x85", "v1_v2c", bytes({0x30, 0x85, 0, 0, 0, 0, 3, 2, 1, 1}), false, nullptr, ""},
      {"version 2", "all", request(2, "public", pdu::kGetRequest, {sysDescr}), false, nullptr, ""},
      {"SET", "v1_v2c", request(kVersion2c, "public", pdu::kSetRequest, {sysDescr}), false, nullptr, ""},
      {"Response", "v1_v2c", request(kVersion2c, "public", pdu::kResponse, {sysDescr}), false, nullptr, ""},
      {"v1 GETBULK", "v1_v2c", request(kVersion1, "public", pdu::kGetBulkRequest, {sysDescr}, 0, 5), false, nullptr,
       ""},
      {"v2c under v1 mode", "v1", request(kVersion2c, "public", pdu::kGetRequest, {sysDescr}), false, nullptr, ""},
      {"community case", "v1_v2c", request(kVersion2c, "Public", pdu::kGetRequest, {sysDescr}), false,
       "Authentication failed: community mismatch", "v2c"},
      {"v1 to v3-only", "v3", request(kVersion1, "public", pdu::kGetRequest, {sysDescr}), false,
       "Rejected SNMPv1 packet (instance configured for SNMPv3 only)", "v1"},
      {"v2c to v3-only", "v3", request(kVersion2c, "public", pdu::kGetRequest, {sysDescr}), false,
       "Rejected SNMPv2c packet (instance configured for SNMPv3 only)", "v2c"},
  };
  const sockaddr_in from = sender();
  for (const auto& c : cases) {
    EventLog log;
    Config cfg = testConfig();
    cfg.VersionMode = c.versionMode;
    auto a = newAgent(makeTree(), cfg, &log);
    ASSERT_TRUE(a);
    auto answer = a->HandleDatagramForTest(c.datagram, reinterpret_cast<const sockaddr*>(&from));
    EXPECT_EQ(answer.has_value(), c.answered) << c.name;
    EXPECT_EQ(a->InPkts(), 1u);
    const auto events = log.events();
    if (c.answered) {
      ASSERT_EQ(events.size(), 1u) << c.name;
      EXPECT_EQ(events[0].Category, "SNMP");
      auto m = DecodeCommunityMessage(answer->Bytes);
      ASSERT_TRUE(m.ok()) << c.name;
      EXPECT_EQ(m->PDUType, pdu::kResponse);
      EXPECT_EQ(m->RequestID, 42);
    } else if (c.dropSummary != nullptr) {
      ASSERT_EQ(events.size(), 1u) << c.name;
      EXPECT_EQ(events[0].Category, "DROP");
      EXPECT_EQ(events[0].Operation, "DROP");
      EXPECT_EQ(events[0].Summary, c.dropSummary);
      EXPECT_EQ(events[0].Version, c.dropVersion);
      EXPECT_EQ(events[0].RemoteAddr, "127.0.0.1:5555");
    } else {
      EXPECT_TRUE(events.empty()) << c.name;
    }
  }
}

TEST(AgentPacket, ExecutionResults) {
  const struct {
    const char* name;
    std::vector<uint8_t> datagram;
    int64_t errorStatus, errorIndex;
    std::vector<std::string> names;
    std::vector<uint8_t> types;
    const char* summary;
  } cases[] = {
      {"v1 GET with an unknown OID",
       request(kVersion1, "public", pdu::kGetRequest, {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.9.0"}), 2, 2,
       {".1.3.6.1.2.1.1.1.0", ".1.3.6.1.2.1.1.9.0"}, {0x05, 0x05}, "SNMPv1 GET 1.3.6.1.2.1.1.1.0 (2 VarBinds)"},
      {"v1 GETNEXT skips Counter64",
       request(kVersion1, "public", pdu::kGetNextRequest, {"1.3.6.1.2.1.31.1.1.1.5.1"}), 0, 0,
       {".1.3.6.1.2.1.31.1.1.1.7.1"}, {0x02}, "SNMPv1 GETNEXT 1.3.6.1.2.1.31.1.1.1.5.1 (1 VarBinds)"},
      {"v2c GETNEXT at the end",
       request(kVersion2c, "public", pdu::kGetNextRequest, {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.31.1.1.1.7.1"}), 0,
       0, {".1.3.6.1.2.1.1.2.0", ".1.3.6.1.2.1.31.1.1.1.7.1"}, {0x06, 0x82},
       "SNMPv2c GETNEXT 1.3.6.1.2.1.1.1.0 (2 VarBinds)"},
      {"v2c GETBULK non-repeater and repeater",
       request(kVersion2c, "public", pdu::kGetBulkRequest, {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.31.1.1.1.5.1"}, 1, 3),
       0, 0, {".1.3.6.1.2.1.1.2.0", ".1.3.6.1.2.1.31.1.1.1.6.1", ".1.3.6.1.2.1.31.1.1.1.7.1",
              ".1.3.6.1.2.1.31.1.1.1.7.1"}, {0x06, 0x46, 0x02, 0x82},
       "SNMPv2c GETBULK 1.3.6.1.2.1.1.1.0 (4 VarBinds)"},
      {"empty GET", request(kVersion2c, "public", pdu::kGetRequest, {}), 0, 0, {}, {}, "SNMPv2c GET  (0 VarBinds)"},
  };
  const sockaddr_in from = sender();
  for (const auto& c : cases) {
    EventLog log;
    auto a = newAgent(makeTree(), testConfig(), &log);
    auto answer = a->HandleDatagramForTest(c.datagram, reinterpret_cast<const sockaddr*>(&from));
    ASSERT_TRUE(answer.has_value()) << c.name;
    auto m = DecodeCommunityMessage(answer->Bytes);
    ASSERT_TRUE(m.ok()) << c.name;
    EXPECT_EQ(m->ErrorStatus, c.errorStatus) << c.name;
    EXPECT_EQ(m->ErrorIndex, c.errorIndex) << c.name;
    std::vector<std::string> names;
    std::vector<uint8_t> types;
    for (const auto& vb : m->VarBinds) {
      names.push_back(vb.Name());
      types.push_back(vb.Type);
    }
    EXPECT_EQ(names, c.names) << c.name;
    EXPECT_EQ(types, c.types) << c.name;
    ASSERT_EQ(log.events().size(), 1u);
    EXPECT_EQ(log.events()[0].Summary, c.summary);
  }
}

TEST(AgentPacket, BulkCapAndLatencyAndEventJSON) {
  EventLog log;
  auto a = newAgent(makeTree(3000), testConfig(), &log);
  ASSERT_TRUE(a->SetFaultConfig({false, 250, 0}).ok());
  const sockaddr_in from = sender();
  auto answer = a->HandleDatagramForTest(
      request(kVersion2c, "public", pdu::kGetBulkRequest, {"1.3", "1.3.6.1.4"}, 0, 1000),
      reinterpret_cast<const sockaddr*>(&from));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->DelayMs, 250);
  EXPECT_EQ(DecodeCommunityMessage(answer->Bytes)->VarBinds.size(), 60u);

  ASSERT_EQ(log.events().size(), 1u);
  nlohmann::json j = log.events()[0];
  EXPECT_EQ(j["category"], "SNMP");
  EXPECT_EQ(j["operation"], "GETBULK");
  EXPECT_EQ(j["version"], "v2c");
  EXPECT_EQ(j["remoteAddr"], "127.0.0.1:5555");
  EXPECT_EQ(j["primaryOid"], "1.3");
  EXPECT_EQ(j["varBindCount"], 60);
  EXPECT_EQ(j["instanceId"], "ups-test");
  EXPECT_EQ(j["instanceName"], "UPS-TEST");
  const std::string ts = j["timestampUtc"];
  EXPECT_EQ(ts.back(), 'Z');
  EXPECT_EQ(ts.size() > 20 && ts[19] == '.', true) << ts;
  PacketEvent drop;
  drop.Category = "DROP";
  EXPECT_FALSE(nlohmann::json(drop).contains("primaryOid"));
}
