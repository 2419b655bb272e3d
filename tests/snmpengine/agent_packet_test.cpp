// Datagram handling rules checked datagram by datagram without sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent_test_support.h"
#include "snmpengine/engineid.h"

using namespace agenttest;

namespace {

sockaddr_in sender() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(5555);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  return a;
}

// Takes ints so hex literals such as 0x85 fit the initializer list without casts.
std::vector<uint8_t> bytes(std::initializer_list<int> b) {
  std::vector<uint8_t> v;
  for (int x : b) v.push_back(static_cast<uint8_t>(x));
  return v;
}

}  // namespace

TEST(AgentPacket, WhatIsAnsweredAndWhatIsNot) {
  const std::string sysDescr = "1.3.6.1.2.1.1.1.0";
  auto withTrailer = request(kVersion2c, "public", pdu::kGetRequest, {sysDescr});
  // Two extra bytes after a complete message; the "trailing bytes" case expects the request to be
  // answered anyway.
  withTrailer.insert(withTrailer.end(), {0xde, 0xad});
  // versionMode is the set of SNMP versions the agent accepts; dropSummary and dropVersion are
  // checked only when a DROP event is expected.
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
      {"SET", "v1_v2c", request(kVersion2c, "public", pdu::kSetRequest, {sysDescr}), true, nullptr, ""},
      {"v1 SET", "v1_v2c", request(kVersion1, "public", pdu::kSetRequest, {sysDescr}), true, nullptr, ""},
      // PDUs meant for a manager or a trap receiver get no answer and no event.
      {"Response", "v1_v2c", request(kVersion2c, "public", pdu::kResponse, {sysDescr}), false, nullptr, ""},
      {"Report", "v1_v2c", request(kVersion2c, "public", pdu::kReport, {sysDescr}), false, nullptr, ""},
      {"SNMPv2-Trap", "v1_v2c", request(kVersion2c, "public", pdu::kSNMPv2Trap, {sysDescr}), false, nullptr, ""},
      {"InformRequest", "v1_v2c", request(kVersion2c, "public", pdu::kInformRequest, {sysDescr}), false, nullptr,
       ""},
      {"unknown PDU tag", "v1_v2c", request(kVersion2c, "public", 0xAF, {sysDescr}), false, nullptr, ""},
      {"v1 GETBULK", "v1_v2c", request(kVersion1, "public", pdu::kGetBulkRequest, {sysDescr}, 0, 5), false, nullptr,
       ""},
      {"v2c under v1 mode", "v1", request(kVersion2c, "public", pdu::kGetRequest, {sysDescr}), false, nullptr, ""},
      {"community case", "v1_v2c", request(kVersion2c, "Public", pdu::kGetRequest, {sysDescr}), false,
       "Authentication failed: community mismatch (received \"Public\")", "v2c"},
      {"v1 to v3-only", "v3", request(kVersion1, "public", pdu::kGetRequest, {sysDescr}), false,
       "Rejected SNMPv1 packet (instance configured for SNMPv3 only)", "v1"},
      {"v2c to v3-only", "v3", request(kVersion2c, "public", pdu::kGetRequest, {sysDescr}), false,
       "Rejected SNMPv2c packet (instance configured for SNMPv3 only)", "v2c"},
  };
  const sockaddr_in from = sender();
  // A fresh agent and log per case, so InPkts is 1 and the events come from this datagram alone.
  for (const auto& c : cases) {
    EventLog log;
    Config cfg = testConfig();
    cfg.VersionMode = c.versionMode;
    auto a = newAgent(makeTree(), cfg, &log);
    ASSERT_TRUE(a);
    // Runs the receive path without a socket; an empty result means nothing would be sent.
    auto answer = a->HandleDatagramForTest(c.datagram, reinterpret_cast<const sockaddr*>(&from));
    EXPECT_EQ(answer.has_value(), c.answered) << c.name;
    // Every datagram is counted, whether answered, rejected or malformed.
    EXPECT_EQ(a->InPkts(), 1u);
    const auto events = log.events();
    if (c.answered) {
      ASSERT_EQ(events.size(), 1u) << c.name;
      EXPECT_EQ(events[0].Category, "SNMP");
      auto m = DecodeCommunityMessage(answer->Bytes);
      ASSERT_TRUE(m.ok()) << c.name;
      EXPECT_EQ(m->PDUType, pdu::kResponse);
      // The answer must echo request id 42.
      EXPECT_EQ(m->RequestID, 42);
    } else if (c.dropSummary != nullptr) {
      ASSERT_EQ(events.size(), 1u) << c.name;
      EXPECT_EQ(events[0].Category, "DROP");
      EXPECT_EQ(events[0].Operation, "DROP");
      EXPECT_EQ(events[0].Summary, c.dropSummary);
      EXPECT_EQ(events[0].Version, c.dropVersion);
      EXPECT_EQ(events[0].RemoteAddr, "127.0.0.1:5555");
    } else {
      // Silently ignored datagrams leave no event at all.
      EXPECT_TRUE(events.empty()) << c.name;
    }
  }
}

TEST(AgentPacket, ExecutionResults) {
  // Per case: error status and index, names and tag bytes of the answer's varbinds, and the event
  // summary.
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
      // After the tree's last node come the engine's own objects, then the end.
      {"v2c GETNEXT after the tree",
       request(kVersion2c, "public", pdu::kGetNextRequest, {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.31.1.1.1.7.1"}), 0,
       0, {".1.3.6.1.2.1.1.2.0", ".1.3.6.1.6.3.10.2.1.1.0"}, {0x06, 0x04},
       "SNMPv2c GETNEXT 1.3.6.1.2.1.1.1.0 (2 VarBinds)"},
      {"v2c GETNEXT at the end",
       request(kVersion2c, "public", pdu::kGetNextRequest, {"1.3.6.1.6.3.10.2.1.4.0", "1.3.6.1.6.3.15.1.1.6.0"}),
       0, 0, {".1.3.6.1.6.3.11.2.1.1.0", ".1.3.6.1.6.3.15.1.1.6.0"}, {0x41, 0x82},
       "SNMPv2c GETNEXT 1.3.6.1.6.3.10.2.1.4.0 (2 VarBinds)"},
      {"v1 GETNEXT at the end", request(kVersion1, "public", pdu::kGetNextRequest, {"1.3.6.1.6.3.15.1.1.6.0"}), 2,
       1, {".1.3.6.1.6.3.15.1.1.6.0"}, {0x05}, "SNMPv1 GETNEXT 1.3.6.1.6.3.15.1.1.6.0 (1 VarBinds)"},
      {"v1 GET of an engine object", request(kVersion1, "public", pdu::kGetRequest, {"1.3.6.1.6.3.10.2.1.2.0"}), 0,
       0, {".1.3.6.1.6.3.10.2.1.2.0"}, {0x02}, "SNMPv1 GET 1.3.6.1.6.3.10.2.1.2.0 (1 VarBinds)"},
      // A wrong instance of an engine object is noSuchInstance, as from snmpd;
      // a name above the objects is noSuchObject.
      {"v2c GET of engine objects' wrong instances",
       request(kVersion2c, "public", pdu::kGetRequest,
               {"1.3.6.1.6.3.10.2.1.1.1", "1.3.6.1.6.3.10.2.1.1", "1.3.6.1.6.3.15.1.1.4", "1.3.6.1.6.3.12.1.5.0",
                "1.3.6.1.6.3.10.2.1"}),
       0, 0, {".1.3.6.1.6.3.10.2.1.1.1", ".1.3.6.1.6.3.10.2.1.1", ".1.3.6.1.6.3.15.1.1.4", ".1.3.6.1.6.3.12.1.5.0",
              ".1.3.6.1.6.3.10.2.1"}, {0x81, 0x81, 0x81, 0x41, 0x80},
       "SNMPv2c GET 1.3.6.1.6.3.10.2.1.1.1 (5 VarBinds)"},
      {"v2c GETBULK non-repeater and repeater",
       request(kVersion2c, "public", pdu::kGetBulkRequest, {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.31.1.1.1.5.1"}, 1, 3),
       0, 0, {".1.3.6.1.2.1.1.2.0", ".1.3.6.1.2.1.31.1.1.1.6.1", ".1.3.6.1.2.1.31.1.1.1.7.1",
              ".1.3.6.1.6.3.10.2.1.1.0"}, {0x06, 0x46, 0x02, 0x04},
       "SNMPv2c GETBULK 1.3.6.1.2.1.1.1.0 (4 VarBinds)"},
      {"v2c GETBULK past the end",
       request(kVersion2c, "public", pdu::kGetBulkRequest, {"1.3.6.1.6.3.15.1.1.5.0", "1.3.6.1.6.3.15.1.1.4.0"}, 0,
               2),
       0, 0, {".1.3.6.1.6.3.15.1.1.6.0", ".1.3.6.1.6.3.15.1.1.5.0", ".1.3.6.1.6.3.15.1.1.6.0",
              ".1.3.6.1.6.3.15.1.1.6.0"}, {0x41, 0x41, 0x82, 0x41},
       "SNMPv2c GETBULK 1.3.6.1.6.3.15.1.1.5.0 (4 VarBinds)"},
      // SET: nothing is written; the first varbind decides the error.
      {"v2c SET of an existing name", request(kVersion2c, "public", pdu::kSetRequest, {"1.3.6.1.2.1.1.5.0",
                                                                                        "1.3.6.1.2.1.1.9.0"}),
       17, 1, {".1.3.6.1.2.1.1.5.0", ".1.3.6.1.2.1.1.9.0"}, {0x05, 0x05},
       "SNMPv2c SET 1.3.6.1.2.1.1.5.0 refused (read-only agent): notWritable"},
      {"v2c SET of an engine object", request(kVersion2c, "public", pdu::kSetRequest, {"1.3.6.1.6.3.10.2.1.2.0"}),
       17, 1, {".1.3.6.1.6.3.10.2.1.2.0"}, {0x05},
       "SNMPv2c SET 1.3.6.1.6.3.10.2.1.2.0 refused (read-only agent): notWritable"},
      // A name that does not exist and cannot be created is notWritable too
      // (RFC 3416 4.2.5 step 2), as snmpd answers.
      {"v2c SET of a new name", request(kVersion2c, "public", pdu::kSetRequest, {"1.3.6.1.2.1.1.9.0"}), 17, 1,
       {".1.3.6.1.2.1.1.9.0"}, {0x05}, "SNMPv2c SET 1.3.6.1.2.1.1.9.0 refused (read-only agent): notWritable"},
      {"v1 SET", request(kVersion1, "public", pdu::kSetRequest, {"1.3.6.1.2.1.1.5.0"}), 2, 1, {".1.3.6.1.2.1.1.5.0"},
       {0x05}, "SNMPv1 SET 1.3.6.1.2.1.1.5.0 refused (read-only agent): noSuchName"},
      {"empty SET", request(kVersion2c, "public", pdu::kSetRequest, {}), 0, 0, {}, {}, "SNMPv2c SET  (0 VarBinds)"},
      {"empty GET", request(kVersion2c, "public", pdu::kGetRequest, {}), 0, 0, {}, {}, "SNMPv2c GET  (0 VarBinds)"},
  };
  const sockaddr_in from = sender();
  // Each case gets a new agent over the default tree, so no state passes between cases.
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
    // Exactly one event per request, refused SETs and empty PDUs included; an empty PDU leaves the
    // primary OID empty, hence the double space in its summary.
    ASSERT_EQ(log.events().size(), 1u);
    EXPECT_EQ(log.events()[0].Summary, c.summary);
  }
}

TEST(AgentPacket, BulkCapCutsWholeRepetitionsOnly) {
  auto a = newAgent(makeTree(3000), testConfig());
  const sockaddr_in from = sender();
  // The cap cuts whole repetitions only, after the non-repeaters and the
  // first repetition, which are answered whole (RFC 3416 4.2.3).
  const struct {
    size_t nonRepeaters, repeaters;
    size_t want;
  } caps[] = {{0, 25, 50}, {2, 70, 72}, {10, 30, 40}, {0, 61, 61}, {0, 1, 60}};
  for (const auto& c : caps) {
    // Every name is the same, so each repeater walks the same rows and only the count shows the
    // cut.
    std::vector<std::string> names(c.nonRepeaters + c.repeaters, "1.3.6.1.4");
    auto bulk = a->HandleDatagramForTest(request(kVersion2c, "public", pdu::kGetBulkRequest, names,
                                                 static_cast<int32_t>(c.nonRepeaters), 1000),
                                         reinterpret_cast<const sockaddr*>(&from));
    ASSERT_TRUE(bulk.has_value());
    EXPECT_EQ(DecodeCommunityMessage(bulk->Bytes)->VarBinds.size(), c.want) << c.nonRepeaters << "+" << c.repeaters;
  }
}

TEST(AgentPacket, BulkCapAndLatencyAndEventJSON) {
  EventLog log;
  auto a = newAgent(makeTree(3000), testConfig(), &log);
  // The second field comes back as the answer's DelayMs; no datagrams are dropped.
  ASSERT_TRUE(a->SetFaultConfig({false, 250, 0}).ok());
  const sockaddr_in from = sender();
  // Two repeaters, no non-repeaters: 2 varbinds per repetition, 30 repetitions reach the cap of
  // 60.
  auto answer = a->HandleDatagramForTest(
      request(kVersion2c, "public", pdu::kGetBulkRequest, {"1.3", "1.3.6.1.4"}, 0, 1000),
      reinterpret_cast<const sockaddr*>(&from));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->DelayMs, 250);
  EXPECT_EQ(DecodeCommunityMessage(answer->Bytes)->VarBinds.size(), 60u);


  ASSERT_EQ(log.events().size(), 1u);
  // PacketEvent converts to JSON with camelCase keys; the event counts the 60 varbinds sent, not
  // the 2000 asked for.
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
  // "YYYY-MM-DDTHH:MM:SS" fills indices 0 to 18, so a dot at 19 means fractional seconds follow
  // before the Z.
  EXPECT_EQ(ts.size() > 20 && ts[19] == '.', true) << ts;
  PacketEvent drop;
  drop.Category = "DROP";
  // A DROP event omits the primaryOid key entirely.
  EXPECT_FALSE(nlohmann::json(drop).contains("primaryOid"));
}

// A SET goes back with the manager's own values, and nothing is written.
TEST(AgentPacket, SetEchoesTheRequestAndWritesNothing) {
  // Built by hand so each varbind carries a real value of its own type, which the answer must
  // return unchanged.
  std::vector<oidtree::VarBind> vbs(3);
  vbs[0].Oid = *oidtree::ParseOID("1.3.6.1.2.1.1.5.0");
  vbs[0].Type = tag::kOctetString;
  vbs[0].Value = std::string("renamed");
  vbs[1].Oid = *oidtree::ParseOID("1.3.6.1.2.1.31.1.1.1.5.1");
  vbs[1].Type = tag::kInteger;
  vbs[1].Value = int64_t{-9};
  vbs[2].Oid = *oidtree::ParseOID("1.3.6.1.2.1.1.2.0");
  vbs[2].Type = tag::kObjectIdentifier;
  vbs[2].Value = std::string(".1.3.6.1.4.1.9");
  PDURecord p;
  p.Type = pdu::kSetRequest;
  p.RequestID = 7;
  // p.VarBinds points at list, which must stay alive until the message is encoded.
  const oidtree::VarBindList list(vbs);
  p.VarBinds = &list;
  BerWriter w;
  ASSERT_TRUE(EncodeCommunityMessage(w, kVersion2c, "public", p).ok());

  auto tree = makeTree();
  auto a = newAgent(tree, testConfig());
  const sockaddr_in from = sender();
  auto answer = a->HandleDatagramForTest(w.Bytes(), reinterpret_cast<const sockaddr*>(&from));
  ASSERT_TRUE(answer.has_value());
  auto m = DecodeCommunityMessage(answer->Bytes);
  ASSERT_TRUE(m.ok());
  // notWritable on the first varbind, as in ExecutionResults.
  EXPECT_EQ(m->ErrorStatus, 17);
  EXPECT_EQ(m->ErrorIndex, 1);
  ASSERT_EQ(m->VarBinds.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m->VarBinds[i].Oid, vbs[i].Oid);
    EXPECT_EQ(m->VarBinds[i].Type, vbs[i].Type);
  }
  EXPECT_EQ(std::get<std::string>(m->VarBinds[0].Value), "renamed");
  EXPECT_EQ(std::get<int64_t>(m->VarBinds[1].Value), -9);
  EXPECT_EQ(std::get<std::string>(m->VarBinds[2].Value), ".1.3.6.1.4.1.9");
  // The tree still holds its own value, not the manager's "renamed".
  EXPECT_EQ(std::get<std::string>(tree->Get(vbs[0].Oid).Node->Value), "ups-test");
}

// The engine's own objects are read at request time, whatever the tree holds
// (a stale copy in the tree does not win), and a walk meets them in order.
TEST(AgentPacket, EngineObjectsAreReadAtRequestTimeInTreeOrder) {
  auto tree = makeTree(40);
  // A stale value under an engine object's name; GET and walks must return the engine's boots, not
  // 999.
  ASSERT_TRUE(tree->SetValue(*oidtree::ParseOID("1.3.6.1.6.3.10.2.1.2.0"), int64_t{999}, "Integer", false).ok());
  // 1.3.6.1.6.3.12.1.0 is not among the engine's thirteen names, so it stays an ordinary tree node
  // that must appear between them in the walk.
  ASSERT_TRUE(tree->SetValue(*oidtree::ParseOID("1.3.6.1.6.3.12.1.0"), int64_t{5}, "Integer", false).ok());
  auto a = newAgent(tree, testConfig());
  const sockaddr_in from = sender();
  // Sends one v2c request, x and y being non-repeaters and max-repetitions for GETBULK; a missing
  // answer yields an empty message so later assertions fail instead of dereferencing nothing.
  auto ask = [&](uint8_t type, std::vector<std::string> oids, int32_t x = 0, int32_t y = 0) {
    auto answer = a->HandleDatagramForTest(request(kVersion2c, "public", type, oids, x, y),
                                           reinterpret_cast<const sockaddr*>(&from));
    EXPECT_TRUE(answer.has_value());
    return answer ? DecodeCommunityMessage(answer->Bytes).value() : DecodedMessage{};
  };

  auto got = ask(pdu::kGetRequest, {"1.3.6.1.6.3.10.2.1.1.0", "1.3.6.1.6.3.10.2.1.2.0", "1.3.6.1.6.3.10.2.1.3.0",
                                    "1.3.6.1.6.3.10.2.1.4.0", "1.3.6.1.6.3.11.2.1.2.0", "1.3.6.1.6.3.15.1.1.4.0"});
  ASSERT_EQ(got.VarBinds.size(), 6u);
  const auto engineID = *ParseEngineIDHex(a->EngineIDHex());
  // The engine ID object returns the raw bytes that EngineIDHex spells in hex.
  EXPECT_EQ(std::get<std::string>(got.VarBinds[0].Value), std::string(engineID.begin(), engineID.end()));
  EXPECT_EQ(got.VarBinds[1].Type, tag::kInteger);
  EXPECT_EQ(std::get<int64_t>(got.VarBinds[1].Value), int64_t{a->Config().V3.EngineBoots});
  EXPECT_EQ(std::get<int64_t>(got.VarBinds[2].Value), int64_t{a->EngineTime()});
  EXPECT_EQ(std::get<int64_t>(got.VarBinds[3].Value), 65507);
  EXPECT_EQ(got.VarBinds[4].Type, tag::kCounter32);
  EXPECT_EQ(got.VarBinds[5].Type, tag::kCounter32);

  // A GETNEXT walk from the start: strictly increasing names, the tree's
  // nodes and the engine objects in one order, then endOfMibView.
  std::vector<OID> walked;
  // 0.0 sorts before every name, so the first GETNEXT returns the first name of the view.
  OID cursor = *oidtree::ParseOID("0.0");
  // The bound of 200 stops the loop if the end marker never comes; 40 nodes plus the engine
  // objects fit well within it.
  for (int i = 0; i < 200; ++i) {
    auto step = ask(pdu::kGetNextRequest, {cursor.String()});
    ASSERT_EQ(step.VarBinds.size(), 1u);
    if (step.VarBinds[0].Type == tag::kEndOfMibView) break;
    // Each step must return a strictly greater name, or the walk could loop.
    ASSERT_LT(cursor, step.VarBinds[0].Oid);
    cursor = step.VarBinds[0].Oid;
    walked.push_back(cursor);
  }
  // The last 14 names are the thirteen engine objects plus the tree's 12.1.0, interleaved in name
  // order.
  const std::vector<OID> engineWalk(walked.end() - 14, walked.end());
  std::vector<std::string> names;
  for (const auto& o : engineWalk) names.push_back(o.String());
  EXPECT_EQ(names, (std::vector<std::string>{"1.3.6.1.6.3.10.2.1.1.0", "1.3.6.1.6.3.10.2.1.2.0",
                                             "1.3.6.1.6.3.10.2.1.3.0", "1.3.6.1.6.3.10.2.1.4.0",
                                             "1.3.6.1.6.3.11.2.1.1.0", "1.3.6.1.6.3.11.2.1.2.0", "1.3.6.1.6.3.12.1.0",
                                             "1.3.6.1.6.3.12.1.5.0", "1.3.6.1.6.3.15.1.1.1.0",
                                             "1.3.6.1.6.3.15.1.1.2.0", "1.3.6.1.6.3.15.1.1.3.0",
                                             "1.3.6.1.6.3.15.1.1.4.0", "1.3.6.1.6.3.15.1.1.5.0",
                                             "1.3.6.1.6.3.15.1.1.6.0"}));
  EXPECT_EQ(walked.size(), tree->Len() - 1 + 13);  // the tree's copy of snmpEngineBoots.0 counts once

  // GETBULK walks the same way, across the tree's end, in pages of 7.
  std::vector<OID> bulked;
  cursor = *oidtree::ParseOID("0.0");
  for (int i = 0; i < 100; ++i) {
    // Pages of 7 resume from the last name received, so some page spans the tree's last node and
    // the first engine objects.
    auto page = ask(pdu::kGetBulkRequest, {cursor.String()}, 0, 7);
    bool ended = false;
    for (const auto& vb : page.VarBinds) {
      if (vb.Type == tag::kEndOfMibView) {
        ended = true;
        break;
      }
      bulked.push_back(vb.Oid);
      // The boots value must come from the configuration in bulk answers too.
      if (oidtree::OID{1, 3, 6, 1, 6, 3, 10, 2, 1, 2, 0} == vb.Oid) {
        EXPECT_EQ(std::get<int64_t>(vb.Value), int64_t{a->Config().V3.EngineBoots});
      }
    }
    if (ended) break;
    cursor = bulked.back();
  }
  // GETBULK paging must visit exactly the names GETNEXT did, in the same order.
  EXPECT_EQ(bulked, walked);
}

// Answers that would not fit a datagram: GET and GETNEXT get tooBig without
// varbinds (SNMPv1: with the request's), GETBULK is cut to what fits; the
// events say so.
TEST(AgentPacket, OversizeAnswersBecomeTooBigOrAreCut) {
  // Sixty rows of 2000-byte strings; 40 of them, 80000 bytes, exceed both datagram limits used
  // below.
  auto tree = std::make_shared<oidtree::Tree>();
  std::vector<oidtree::Node> nodes;
  std::vector<std::string> names;
  for (int i = 1; i <= 60; ++i) {
    names.push_back("1.3.6.1.4.1.99999.7.1." + std::to_string(i));
    nodes.push_back(node(names.back(), "OctetString", std::string(2000, static_cast<char>('a' + i % 26))));
  }
  tree->ReplaceAll(nodes);
  EventLog log;
  auto a = newAgent(tree, testConfig(), &log);
  const sockaddr_in from4 = sender();
  sockaddr_in6 from6{};
  from6.sin6_family = AF_INET6;
  from6.sin6_port = htons(5555);
  from6.sin6_addr = in6addr_loopback;
  const std::vector<std::string> first40(names.begin(), names.begin() + 40);
  const struct {
    const char* name;
    std::vector<uint8_t> datagram;
    const sockaddr* from;
    size_t limit;
    int64_t errorStatus;
    size_t minVarBinds, maxVarBinds;
    const char* summaryHas;
  } cases[] = {
      {"v2c GET", request(kVersion2c, "public", pdu::kGetRequest, first40), reinterpret_cast<const sockaddr*>(&from4),
       65507, 1, 0, 0, "answered tooBig"},
      {"v1 GET", request(kVersion1, "public", pdu::kGetRequest, first40), reinterpret_cast<const sockaddr*>(&from4),
       65507, 1, 40, 40, "answered tooBig"},
      {"v2c GETNEXT", request(kVersion2c, "public", pdu::kGetNextRequest, first40),
       reinterpret_cast<const sockaddr*>(&from4), 65507, 1, 0, 0, "answered tooBig"},
      {"v2c GETBULK", request(kVersion2c, "public", pdu::kGetBulkRequest, {"1.3.6.1.4.1.99999"}, 0, 60),
       reinterpret_cast<const sockaddr*>(&from4), 65507, 0, 30, 32, "more cut to fit"},
      {"v2c GETBULK over IPv6", request(kVersion2c, "public", pdu::kGetBulkRequest, {"1.3.6.1.4.1.99999"}, 0, 60),
       reinterpret_cast<const sockaddr*>(&from6), 65527, 0, 30, 32, "more cut to fit"},
      {"v2c GET that fits", request(kVersion2c, "public", pdu::kGetRequest, {names[0], names[1]}),
       reinterpret_cast<const sockaddr*>(&from4), 65507, 0, 2, 2, "(2 VarBinds)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One agent and log serve all cases; clearing the log leaves each case only its own event.
    log.clear();
    auto answer = a->HandleDatagramForTest(c.datagram, c.from);
    ASSERT_TRUE(answer.has_value());
    EXPECT_LE(answer->Bytes.size(), c.limit);
    auto m = DecodeCommunityMessage(answer->Bytes);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->ErrorStatus, c.errorStatus);
    EXPECT_EQ(m->ErrorIndex, 0);
    EXPECT_GE(m->VarBinds.size(), c.minVarBinds);
    EXPECT_LE(m->VarBinds.size(), c.maxVarBinds);
    // Whatever varbinds remain are the rows in order from the first, so a cut answer drops only
    // its tail.
    for (size_t i = 0; i < m->VarBinds.size(); ++i) EXPECT_EQ(m->VarBinds[i].Name(), "." + names[i]);
    ASSERT_EQ(log.events().size(), 1u);
    EXPECT_EQ(log.events()[0].Category, "SNMP");
    // The event counts the varbinds actually sent.
    EXPECT_EQ(log.events()[0].VarBindCount, static_cast<int64_t>(m->VarBinds.size()));
    EXPECT_NE(log.events()[0].Summary.find(c.summaryHas), std::string::npos) << log.events()[0].Summary;
  }
}

// An answer that could not be sent is a DROP event with the reason.
TEST(AgentPacket, UnsentAnswerIsADropWithTheReason) {
  PacketEvent answered;
  answered.Category = "SNMP";
  answered.Operation = "GET";
  answered.Version = "v2c";
  answered.RemoteAddr = "127.0.0.1:5555";
  answered.PrimaryOID = "1.3.6.1.2.1.1.1.0";
  answered.VarBindCount = 1;
  answered.Summary = "SNMPv2c GET 1.3.6.1.2.1.1.1.0 (1 VarBinds)";
  // EMSGSIZE stands for a failed send; the DROP summary wraps the answered event's summary and
  // adds the error text.
  const PacketEvent drop = UnsentAnswerEvent(answered, EMSGSIZE);
  EXPECT_EQ(drop.Category, "DROP");
  EXPECT_EQ(drop.Operation, "DROP");
  EXPECT_EQ(drop.Version, "v2c");
  EXPECT_EQ(drop.RemoteAddr, "127.0.0.1:5555");
  // Nothing reached the manager, so no varbinds are counted.
  EXPECT_EQ(drop.VarBindCount, 0);
  EXPECT_EQ(drop.Summary, "Answer not sent (SNMPv2c GET 1.3.6.1.2.1.1.1.0 (1 VarBinds)): message too long");
}

// A GETBULK answer reads one state of the tree, also when it walks on into
// the engine's own objects: a writer updating every row together is never
// seen half done.
TEST(AgentPacket, BulkIntoTheEngineObjectsReadsOneState) {
  auto tree = std::make_shared<oidtree::Tree>();
  std::vector<oidtree::Node> nodes;
  std::vector<oidtree::ValueUpdate> updates;
  for (int i = 1; i <= 10; ++i) {
    nodes.push_back(node("1.3.6.1.4.1.9." + std::to_string(i), "Gauge32", uint32_t{0}));
    // One update per row, its value rewritten by the writer each round.
    updates.push_back(oidtree::ValueUpdate{nodes.back().Oid, "", common::Value{uint32_t{0}}, std::nullopt});
  }
  tree->ReplaceAll(nodes);
  auto a = newAgent(tree, testConfig());
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Each round sets all ten rows to the same v in one BatchUpdate; the status is ignored.
    for (uint32_t v = 1; !stop; ++v) {
      for (auto& u : updates) u.Value = v;
      (void)tree->BatchUpdate(updates, false);
    }
  });
  const sockaddr_in from = sender();
  // 20 repetitions from the rows' parent: the ten rows, then ten engine objects.
  const auto datagram = request(kVersion2c, "public", pdu::kGetBulkRequest, {"1.3.6.1.4.1.9"}, 0, 20);
  int torn = 0;
  for (int i = 0; i < 3000; ++i) {
    auto answer = a->HandleDatagramForTest(datagram, reinterpret_cast<const sockaddr*>(&from));
    ASSERT_TRUE(answer.has_value());
    auto m = DecodeCommunityMessage(answer->Bytes);
    ASSERT_TRUE(m.ok());
    ASSERT_EQ(m->VarBinds.size(), 20u);
    EXPECT_EQ(m->VarBinds[10].Name(), ".1.3.6.1.6.3.10.2.1.1.0");  // the walk went on into them
    for (size_t k = 1; k < 10; ++k) {
      // A row differing from row 0 means the answer mixed two writer rounds.
      if (m->VarBinds[k].Value != m->VarBinds[0].Value) ++torn;
    }
  }
  // The writer is stopped and joined before the count is judged.
  stop = true;
  writer.join();
  EXPECT_EQ(torn, 0);
}
