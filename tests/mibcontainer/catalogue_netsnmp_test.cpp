// End to end: a tree built from each shipped vendor module, served by the
// SNMP agent on loopback, walked by Net-SNMP's snmpbulkwalk; once by number
// and once with the vendor module loaded into Net-SNMP, whose names must be
// the nodes' names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "catalogue_test_util.h"
#include "oidtree/tree.h"
#include "snmpengine/agent.h"

extern char** environ;

using namespace catalogue_test;

namespace {

// Runs a tool with an argv list (no shell) and a private Net-SNMP
// configuration folder; returns its exit code and standard output.
std::pair<int, std::string> runTool(const std::vector<std::string>& argv, const std::string& confDir) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {-1, ""};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> env = {"SNMPCONFPATH=" + confDir, "SNMP_PERSISTENT_DIR=" + confDir, "HOME=" + confDir,
                                  "MIBS=", "MIBDIRS=" + confDir, "PATH=/usr/bin:/bin"};
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string text;
  if (rc == 0) {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) text.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(out[0]);
  int status = 0;
  if (rc == 0) ::waitpid(pid, &status, 0);
  return {rc == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// The object name of each output line ("name = TYPE: value").
std::vector<std::string> names(const std::string& out) {
  std::vector<std::string> v;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find(" = ");
    if (eq == std::string::npos) continue;  // continuation of a multi-line value
    // The walk of the whole view ends with an endOfMibView line.
    if (line.find("No more variables left in this MIB View") != std::string::npos) continue;
    v.push_back(line.substr(0, eq));
  }
  return v;
}

// After the tree's last node every agent serves the SNMP engine's own objects
// (engine ID, boots, time, maximum message size, snmpInvalidMsgs,
// snmpUnknownSecurityModels, snmpUnknownContexts and the six usmStats
// counters): the walk's last lines.
constexpr size_t kEngineObjects = 13;

class CatalogueNetSnmp : public ::testing::TestWithParam<std::string> {};

TEST_P(CatalogueNetSnmp, BulkWalkReturnsTheTreeInOrderWithTheModulesNames) {
  if (::access("/usr/bin/snmpbulkwalk", X_OK) != 0) GTEST_SKIP() << "Net-SNMP tools are not installed";
  const std::string module = GetParam();
  auto tree = ShippedCatalogue().BuildTree(module, 3);
  ASSERT_TRUE(tree.ok()) << tree.error().Message();
  const std::vector<oidtree::Node> nodes = (*tree)->All();

  snmpengine::Config cfg = snmpengine::DefaultConfig("ups-e2e", "UPS-E2E", 0);
  cfg.BindMode = snmpengine::kBindSpecificIP;
  cfg.BindIP = "127.0.0.1";
  cfg.ReadCommunity = "public";
  auto agent = snmpengine::NewAgent(*tree, {}, cfg);
  ASSERT_TRUE(agent.ok()) << agent.error().Message();
  ASSERT_TRUE((*agent)->Start().ok());
  const std::string target = "127.0.0.1:" + std::to_string((*agent)->BoundPort());
  TempDir conf;

  auto numeric = runTool({"/usr/bin/snmpbulkwalk", "-v2c", "-c", "public", "-t", "5", "-r", "2", "-On", "-Cc",
                          "-Cr50", target, ".1"},
                         conf.Path());
  EXPECT_EQ(numeric.first, 0);
  std::vector<std::string> want;
  for (const auto& n : nodes) want.push_back("." + n.OIDStr);
  for (const char* o : {"10.2.1.1.0", "10.2.1.2.0", "10.2.1.3.0", "10.2.1.4.0", "11.2.1.1.0", "11.2.1.2.0", "12.1.5.0", "15.1.1.1.0",
                        "15.1.1.2.0", "15.1.1.3.0", "15.1.1.4.0", "15.1.1.5.0", "15.1.1.6.0"}) {
    want.push_back(std::string(".1.3.6.1.6.3.") + o);
  }
  ASSERT_EQ(want.size(), nodes.size() + kEngineObjects);
  const std::vector<std::string> gotOIDs = names(numeric.second);
  EXPECT_EQ(gotOIDs.size(), want.size());
  EXPECT_TRUE(gotOIDs == want) << module << ": the walk differs from the tree";

  const std::string mibDirs = BaseMIBs() + ":" + VendorMIBs();
  auto symbolic = runTool({"/usr/bin/snmpbulkwalk", "-v2c", "-c", "public", "-t", "5", "-r", "2", "-M", mibDirs,
                           "-m", "SNMPv2-MIB:UPS-MIB:" + module, "-Os", "-Ob", "-Cc", "-Cr50", target, ".1"},
                          conf.Path());
  EXPECT_EQ(symbolic.first, 0);
  const std::vector<std::string> gotNames = names(symbolic.second);
  ASSERT_EQ(gotNames.size(), nodes.size() + kEngineObjects);
  size_t mismatches = 0;
  size_t unnamed = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    // A profile value written to an instance the module's rows do not have
    // (PowerNet's three-index phase tables) is a node named by its OID.
    if (nodes[i].Name == nodes[i].OIDStr && nodes[i].BaseName.empty()) {
      ++unnamed;
      continue;
    }
    if (gotNames[i] == nodes[i].Name) continue;
    if (++mismatches <= 5) ADD_FAILURE() << module << ": Net-SNMP names " << gotNames[i] << ", the tree " << nodes[i].Name;
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_LE(unnamed, module == "PowerNet-MIB" ? 3u : 0u);
  EXPECT_TRUE((*agent)->Stop().ok());
}

INSTANTIATE_TEST_SUITE_P(ShippedModules, CatalogueNetSnmp,
                         ::testing::Values("CPS-MIB", "PowerNet-MIB", "RIELLOUPS-MIB", "SOCOMECUPS-MIB", "UPS-MIB",
                                           "XUPS-MIB"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (auto& ch : n) {
                             if (ch == '-') ch = '_';
                           }
                           return n;
                         });

}  // namespace
