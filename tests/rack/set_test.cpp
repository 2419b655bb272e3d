// Writes through a real rack: a SET from snmpset lands in the instance, is
// saved with the rack (the write community protected) and is served again
// after a restart; a fresh instance starts RFC 1628's groups as the RFC says.
#include <unistd.h>

#include "rack_test_support.h"

namespace {

using racktest::StateDir;

constexpr const char* kWriteCommunity = "rw-Fenn4418";

class RackSet : public testing::Test {
 protected:
  void SetUp() override { racktest::World::Get(); }

  // Binds ups-01 to a free loopback port with write access over v2c.
  int configure(rack::Manager& m) {
    snmpengine::Config c = m.GetRackState().Instances[0].SNMPConfig;
    c.BindMode = snmpengine::kBindSpecificIPv4;
    c.BindIP = "127.0.0.1";
    c.Port = racktest::freeUDPPort();
    c.WriteCommunity = kWriteCommunity;
    EXPECT_TRUE(m.UpdateNetworkConfig("ups-01", c).Err.ok());
    return static_cast<int>(c.Port);
  }
  static racktest::ToolRun run(const std::string& tool, const std::string& args) {
    return racktest::runConcurrently({racktest::netsnmpCommand(tool, args)})[0];
  }
};

TEST_F(RackSet, FreshInstanceStartsRFC1628GroupsAsTheRFCSays) {
  StateDir state;
  auto m = state.newManager();
  ASSERT_TRUE(m);
  const int port = configure(*m);
  m->Start();
  auto got = run("snmpget", "-v2c -c qorvix -Oqv 127.0.0.1:" + std::to_string(port) +
                                " 1.3.6.1.2.1.33.1.7.1.0 1.3.6.1.2.1.33.1.7.2.0 1.3.6.1.2.1.33.1.7.3.0"
                                " 1.3.6.1.2.1.33.1.8.2.0 1.3.6.1.2.1.33.1.8.3.0 1.3.6.1.2.1.33.1.8.4.0");
  EXPECT_EQ(got.out, ".1.3.6.1.2.1.33.1.7.7.1\n1\n6\n-1\n-1\n-1\n");
  m->Stop();
}

TEST_F(RackSet, WrittenSettingsSurviveARestart) {
  StateDir state;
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
  EXPECT_NE(file.find("\"writeCommunity\": \"enc:"), std::string::npos) << file;
  EXPECT_NE(file.find("\"settings\""), std::string::npos) << file;

  auto m = state.newManager();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetRackState().Instances[0].SNMPConfig.WriteCommunity, kWriteCommunity);
  m->Start();
  auto got = run("snmpget", "-v2c -c qorvix -Oqv" + target + " 1.3.6.1.2.1.1.5.0 1.3.6.1.2.1.33.1.9.8.0");
  EXPECT_EQ(got.out, "\"written-name\"\n3\n");
  m->Stop();
}

}  // namespace
