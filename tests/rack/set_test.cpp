// Writes through a real rack: a SET from snmpset lands in the instance, is
// saved with the rack (the write community protected) and is served again
// after a restart; a fresh instance starts RFC 1628's groups as the RFC says.
#include <unistd.h>

#include "rack_test_support.h"

namespace {

using racktest::StateDir;

// Write community given to ups-01 by configure; the restart test checks it never appears in clear
// in rack.json.
constexpr const char* kWriteCommunity = "rw-Fenn4418";

class RackSet : public testing::Test {
 protected:
  // Builds the shared data folder and runs the catalogue scan on first use, so a failing scan is
  // reported from set-up before a test builds its StateDir.
  void SetUp() override { racktest::World::Get(); }

  // Binds ups-01 to a free loopback port with write access over v2c.
  int configure(rack::Manager& m) {
    // Starts from the first instance's current config so only bind address, port and write
    // community change; this relies on the fresh rack's first instance being ups-01.
    snmpengine::Config c = m.GetRackState().Instances[0].SNMPConfig;
    c.BindMode = snmpengine::kBindSpecificIPv4;
    c.BindIP = "127.0.0.1";
    // The port was free when asked for; it stays free only if nothing else binds it before Start.
    c.Port = racktest::freeUDPPort();
    c.WriteCommunity = kWriteCommunity;
    // EXPECT rather than ASSERT: the port is still returned, and a failed update shows again as
    // timeouts in the SNMP calls.
    EXPECT_TRUE(m.UpdateNetworkConfig("ups-01", c).Err.ok());
    return static_cast<int>(c.Port);
  }
  static racktest::ToolRun run(const std::string& tool, const std::string& args) {
    // Its out holds stdout and stderr together; exitCode is -1 if the tool did not exit normally.
    return racktest::runConcurrently({racktest::netsnmpCommand(tool, args)})[0];
  }
};

TEST_F(RackSet, FreshInstanceStartsRFC1628GroupsAsTheRFCSays) {
  StateDir state;
  auto m = state.newManager();
  ASSERT_TRUE(m);
  const int port = configure(*m);
  // Start comes after configure so the agent listens on the port just set.
  m->Start();
  auto got = run("snmpget", "-v2c -c qorvix -Oqv 127.0.0.1:" + std::to_string(port) +
                                " 1.3.6.1.2.1.33.1.7.1.0 1.3.6.1.2.1.33.1.7.2.0 1.3.6.1.2.1.33.1.7.3.0"
                                " 1.3.6.1.2.1.33.1.8.2.0 1.3.6.1.2.1.33.1.8.3.0 1.3.6.1.2.1.33.1.8.4.0");
  // -Oqv prints only the values, one per line in request order; the first answer is itself an OID.
  EXPECT_EQ(got.out, ".1.3.6.1.2.1.33.1.7.7.1\n1\n6\n-1\n-1\n-1\n");
  m->Stop();
}

// The MIB's limits as managers meet them over v1 and v2c, on the modules'
// own objects: each refusal names its binding, and nothing is written.
TEST_F(RackSet, MIBTypesRangesAndSizesRefuseOverV1AndV2c) {
  // 64 octets is one past upsIdentName's SIZE (0..63); tooLong.substr(1) later gives the 63 that
  // fits.
  const std::string tooLong(64, 'n');
  // v1 has no wrongType or notWritable, so the same refusals show as badValue or noSuchName. In
  // the two-binding textual-convention case the first binding is valid and only the second fails.
  const struct {
    const char* module;
    const char* name;
    std::string bindings;
    const char* v2c;  // Net-SNMP's line for the answer
    const char* v1;
    const char* failed;
  } cases[] = {
      {"UPS-MIB", "wrong type", "1.3.6.1.2.1.33.1.9.7.0 s two", "Reason: wrongType", "Reason: (badValue)",
       "1.3.6.1.2.1.33.1.9.7.0"},
      {"UPS-MIB", "enumeration", "1.3.6.1.2.1.33.1.9.8.0 i 4", "Reason: wrongValue", "Reason: (badValue)",
       "1.3.6.1.2.1.33.1.9.8.0"},
      {"UPS-MIB", "range of a textual convention", "1.3.6.1.2.1.33.1.1.5.0 s ok 1.3.6.1.2.1.33.1.9.7.0 i -1",
       "Reason: wrongValue", "Reason: (badValue)", "1.3.6.1.2.1.33.1.9.7.0"},
      {"UPS-MIB", "size", "1.3.6.1.2.1.33.1.1.5.0 s " + tooLong, "Reason: wrongLength", "Reason: (badValue)",
       "1.3.6.1.2.1.33.1.1.5.0"},
      {"UPS-MIB", "missing instance", "1.3.6.1.2.1.33.1.1.5.1 s x", "Reason: noCreation", "Reason: (noSuchName)",
       "1.3.6.1.2.1.33.1.1.5.1"},
      {"UPS-MIB", "read-only object", "1.3.6.1.2.1.33.1.1.2.0 s x", "Reason: notWritable", "Reason: (noSuchName)",
       "1.3.6.1.2.1.33.1.1.2.0"},
      {"PowerNet-MIB", "wrong type", "1.3.6.1.4.1.318.1.1.1.5.2.10.0 i 90", "Reason: wrongType",
       "Reason: (badValue)", "1.3.6.1.4.1.318.1.1.1.5.2.10.0"},
      {"PowerNet-MIB", "enumeration", "1.3.6.1.4.1.318.1.1.1.5.2.4.0 i 9", "Reason: wrongValue",
       "Reason: (badValue)", "1.3.6.1.4.1.318.1.1.1.5.2.4.0"},
      {"PowerNet-MIB", "size of the RFC 1628 part", "1.3.6.1.2.1.33.1.1.5.0 s " + tooLong, "Reason: wrongLength",
       "Reason: (badValue)", "1.3.6.1.2.1.33.1.1.5.0"},
      {"XUPS-MIB", "range of a countdown", "1.3.6.1.4.1.534.1.9.1.0 i -1", "Reason: wrongValue", "Reason: (badValue)",
       "1.3.6.1.4.1.534.1.9.1.0"},
      {"XUPS-MIB", "a test the unit does not run", "1.3.6.1.4.1.534.1.8.1.0 i 4", "Reason: inconsistentValue",
       "Reason: (badValue)", "1.3.6.1.4.1.534.1.8.1.0"},
      {"CPS-MIB", "range of a countdown", "1.3.6.1.4.1.3808.1.1.1.6.2.7.0 i 601", "Reason: wrongValue",
       "Reason: (badValue)", "1.3.6.1.4.1.3808.1.1.1.6.2.7.0"},
      {"SOCOMECUPS-MIB", "a mode the unit does not simulate", "1.3.6.1.4.1.4555.1.1.7.1.7.1.0 i 3",
       "Reason: inconsistentValue", "Reason: (badValue)", "1.3.6.1.4.1.4555.1.1.7.1.7.1.0"},
  };
  StateDir state;
  auto m = state.newManager();
  ASSERT_TRUE(m);
  const std::string target = " 127.0.0.1:" + std::to_string(configure(*m)) + " ";
  m->Start();
  // ups-01 is taken to start on UPS-MIB; the module changes only when a case names another, so
  // cases of one module must stay together.
  std::string module = "UPS-MIB";
  for (const auto& c : cases) {
    if (c.module != module) {
      module = c.module;
      ASSERT_TRUE(m->SetInstanceMIB("ups-01", module, 1).ok()) << module;
    }
    for (const char* version : {"-v2c", "-v1"}) {
      SCOPED_TRACE(module + " " + c.name + " " + version);
      auto r = run("snmpset", std::string(version) + " -c " + kWriteCommunity + target + c.bindings);
      EXPECT_NE(r.exitCode, 0) << r.out;
      EXPECT_NE(r.out.find(std::string(version) == "-v1" ? c.v1 : c.v2c), std::string::npos) << r.out;
      // -On makes Net-SNMP print the failed OID numerically with a leading dot.
      EXPECT_NE(r.out.find(std::string("Failed object: .") + c.failed), std::string::npos) << r.out;
    }
  }
  // Nothing of the refused SETs was written; the longest name that fits is.
  auto name = run("snmpget", "-v2c -c qorvix -Oqv" + target + "1.3.6.1.2.1.33.1.1.5.0");
  // The valid "ok" from the two-binding case is absent: a refused PDU writes none of its bindings.
  EXPECT_EQ(name.out.find("ok"), std::string::npos) << name.out;
  // 63 octets, the top of SIZE (0..63), is accepted.
  auto fits = run("snmpset", "-v2c -c " + std::string(kWriteCommunity) + target + "1.3.6.1.2.1.33.1.1.5.0 s " +
                                 tooLong.substr(1));
  EXPECT_EQ(fits.exitCode, 0) << fits.out;
  std::string refusal;
  // Several refusals mention wrongLength; only the last such summary is kept and checked.
  for (const auto& e : m->GetInspectorEvents()) {
    if (e.Summary.find("wrongLength") != std::string::npos) refusal = e.Summary;
  }
  // "at 1" is the error index, the PDU's first binding.
  EXPECT_NE(refusal.find("SET refused: wrongLength at 1 (upsIdentName.0 is 64 octets long, SIZE (0..63))"),
            std::string::npos)
      << refusal;
  m->Stop();
}

TEST_F(RackSet, WrittenSettingsSurviveARestart) {
  StateDir state;
  // Kept outside the block so the reloaded manager is queried on the same port, read back from
  // rack.json.
  std::string target;
  {
    auto m = state.newManager();
    ASSERT_TRUE(m);
    target = " 127.0.0.1:" + std::to_string(configure(*m));
    m->Start();
    auto set = run("snmpset", "-v2c -c " + std::string(kWriteCommunity) + target +
                                  " 1.3.6.1.2.1.1.5.0 s written-name 1.3.6.1.2.1.33.1.9.8.0 i 3");
    ASSERT_EQ(set.exitCode, 0) << set.out;
    // The read community reads but may not write.
    auto refused = run("snmpset", "-v2c -c qorvix" + target + " 1.3.6.1.2.1.1.5.0 s other");
    EXPECT_NE(refused.out.find("Reason: noAccess"), std::string::npos) << refused.out;
    std::string sets;
    for (const auto& e : m->GetInspectorEvents()) {
      if (e.Operation == "SET") sets += e.Summary + "\n";
    }
    EXPECT_NE(sets.find("by v2c write community: SET sysName.0 = \"written-name\", "
                        "upsConfigAudibleStatus.0 = 3 accepted"),
              std::string::npos)
        << sets;
    m->Stop();
  }
  const std::string file = state.read();
  EXPECT_EQ(file.find(kWriteCommunity), std::string::npos) << "the write community is stored in clear";
  // Stored with an enc: prefix under the tests' own key; World points XDG_CONFIG_HOME at its
  // folder.
  EXPECT_NE(file.find("\"writeCommunity\": \"enc:"), std::string::npos) << file;
  EXPECT_NE(file.find("\"settings\""), std::string::npos) << file;

  auto m = state.newManager();
  ASSERT_TRUE(m);
  // Loading gives back the plain community.
  EXPECT_EQ(m->GetRackState().Instances[0].SNMPConfig.WriteCommunity, kWriteCommunity);
  m->Start();
  auto got = run("snmpget", "-v2c -c qorvix -Oqv" + target + " 1.3.6.1.2.1.1.5.0 1.3.6.1.2.1.33.1.9.8.0");
  // -Oqv prints a string value in quotes.
  EXPECT_EQ(got.out, "\"written-name\"\n3\n");
  m->Stop();
}

}  // namespace
