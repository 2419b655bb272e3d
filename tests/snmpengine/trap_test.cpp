// Trap sending: received for real by snmptrapd, and byte for byte by plain
// loopback sockets of the test. Receivers are loopback only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process_support.h"
#include "snmpengine/agent.h"
#include "snmpengine/engineid.h"
#include "snmpengine/trap_send.h"
#include "v3_test_support.h"

using namespace snmpengine;

namespace {

constexpr const char* kSnmpTrapd = "/usr/sbin/snmptrapd";
constexpr const char* kAuthPass = "GlimTorq60817?";
constexpr const char* kPrivPass = "VendKops39052%";
constexpr const char* kEngineHex = "8000EA5F05C0FFEE0011223344";
constexpr const char* kTrapOID = "1.3.6.1.2.1.33.2.1";

// A UDP socket on a loopback address that keeps what it receives.
class Receiver {
 public:
  explicit Receiver(bool v6) {
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      return;
    }
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ~Receiver() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }

  std::optional<common::Bytes> Next(int timeoutMs = 3000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    common::Bytes buf(65535);
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return buf;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A free UDP port on 127.0.0.1 for a server that cannot bind port 0.
int freeUdpPort() {
  Receiver r(false);
  return r.port();
}

struct Events {
  std::mutex mu;
  std::vector<PacketEvent> list;
  EventCallback callback() {
    return [this](const PacketEvent& e) {
      std::lock_guard lock(mu);
      list.push_back(e);
    };
  }
  std::vector<PacketEvent> take() {
    std::lock_guard lock(mu);
    return std::exchange(list, {});
  }
  // Waits (up to 10 s) until `n` events have come, then takes them all.
  std::vector<PacketEvent> waitFor(size_t n) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mu);
        if (list.size() >= n) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return take();
  }
};

std::unique_ptr<Agent> makeAgent(const std::string& versionMode, std::vector<std::string> targets, Events& ev) {
  Config cfg = DefaultConfig("ups-trap-test", "UPS-TRAP", 0);
  cfg.VersionMode = versionMode;
  cfg.ReadCommunity = "trapcomm";
  cfg.V3.SecurityLevel = "authPriv";
  cfg.V3.AuthProtocol = "SHA256";
  cfg.V3.PrivProtocol = "AES";
  cfg.V3.EngineIDHex = kEngineHex;
  cfg.TrapTargets = std::move(targets);
  auto a = NewAgent(std::make_shared<oidtree::Tree>(), ev.callback(), cfg);
  if (!a) ADD_FAILURE() << a.error().Message();
  return a ? std::move(*a) : nullptr;
}

std::vector<oidtree::VarBind> callerVarBinds() {
  oidtree::VarBind a;
  a.Oid = oidtree::OID{1, 3, 6, 1, 2, 1, 33, 1, 2, 1, 0};
  a.Type = oidtree::ber::kInteger;
  a.Value = int64_t{5};
  oidtree::VarBind b;
  b.Oid = oidtree::OID{1, 3, 6, 1, 2, 1, 1, 5, 0};
  b.Type = oidtree::ber::kOctetString;
  b.Value = std::string("hello trap");
  return {a, b};
}

// The varbind part every received trap must show, in snmptrapd's -On text.
std::string expectedVarBindTail() {
  return "~.1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.2.1.33.2.1~.1.3.6.1.2.1.33.1.2.1.0 = INTEGER: 5"
         "~.1.3.6.1.2.1.1.5.0 = STRING: \"hello trap\"";
}

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(Traps, SnmptrapdReceivesV2cAndV3TrapsWithEveryVarBind) {
  if (!proctest::haveTool(kSnmpTrapd)) GTEST_SKIP() << "snmptrapd not installed";
  proctest::TempDir dir;
  const int port = freeUdpPort();
  {
    std::ofstream conf(dir.path() + "/trapd.conf");
    conf << "authCommunity log trapcomm\n"
         << "createUser -e 0x" << kEngineHex << " upsmon SHA-256 " << kAuthPass << " AES " << kPrivPass << "\n"
         << "authUser log upsmon priv\n";
  }
  proctest::Server trapd({kSnmpTrapd, "-f", "-Lo", "-C", "-c", dir.path() + "/trapd.conf", "-n", "-X", "-On", "-F",
                          "TRAP %P|%V~%v\n", "udp:127.0.0.1:" + std::to_string(port)},
                         proctest::netsnmpEnv(dir.path()), dir.path() + "/trapd.log");
  ASSERT_TRUE(trapd.ok());
  ASSERT_TRUE(trapd.WaitForLog("NET-SNMP version")) << trapd.Log();
  const std::string target = "127.0.0.1:" + std::to_string(port);

  // SNMPv2c: chosen for every mode that does not serve SNMPv3, "v1" included.
  Events ev2;
  auto v2 = makeAgent("v1", {target}, ev2);
  ASSERT_TRUE(v2);
  auto r = v2->SendTrap(kTrapOID, callerVarBinds());
  EXPECT_EQ(r.Sent, 1);
  EXPECT_TRUE(r.Err.ok());
  ASSERT_TRUE(trapd.WaitForLog("SNMP v2c")) << trapd.Log();
  const std::string v2log = trapd.Log();
  EXPECT_NE(v2log.find("TRAP2, SNMP v2c, community trapcomm|.1.3.6.1.2.1.1.3.0 = Timeticks: "), std::string::npos)
      << v2log;
  EXPECT_NE(v2log.find(expectedVarBindTail()), std::string::npos) << v2log;
  auto e2 = ev2.take();
  ASSERT_EQ(e2.size(), 1u);
  EXPECT_EQ(e2[0].Category, "TRAP");
  EXPECT_EQ(e2[0].Operation, "TRAP");
  EXPECT_EQ(e2[0].Version, "v2c");
  EXPECT_EQ(e2[0].RemoteAddr, target);
  EXPECT_EQ(e2[0].PrimaryOID, kTrapOID);
  EXPECT_EQ(e2[0].VarBindCount, 4);
  EXPECT_EQ(e2[0].Summary, std::string("Sent SNMPv2c Trap ") + kTrapOID + " -> " + target);

  // SNMPv3 authPriv SHA-256/AES, twice; a plain socket beside snmptrapd gets
  // the same bytes, which the test opens with the user's keys.
  Receiver raw(false);
  ASSERT_TRUE(raw.ok());
  Events ev3;
  auto v3 = makeAgent("all", {target, "127.0.0.1:" + std::to_string(raw.port())}, ev3);
  ASSERT_TRUE(v3);
  for (int i = 0; i < 2; ++i) {
    auto res = v3->SendTrap("  " + std::string(kTrapOID) + " ", callerVarBinds());
    EXPECT_EQ(res.Sent, 2);
    EXPECT_TRUE(res.Err.ok()) << res.Err.error().Message();
  }
  const common::Bytes engineID = *ParseEngineIDHex(kEngineHex);
  const auto keys = v3test::makeKeys(usm::AuthProto::SHA256, usm::PrivProto::AES128, kAuthPass, kPrivPass, engineID);
  std::vector<v3test::Reply> got;
  for (int i = 0; i < 2; ++i) {
    auto bytes = raw.Next();
    ASSERT_TRUE(bytes.has_value());
    auto rep = v3test::decodeReply(*bytes, keys);
    ASSERT_TRUE(rep.ok()) << rep.error().Message();
    got.push_back(*rep);
  }
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(got[i].flags, 3);  // authPriv, never reportable
    EXPECT_TRUE(got[i].digestOK);
    EXPECT_EQ(got[i].pduType, pdu::kSNMPv2Trap);
    EXPECT_EQ(got[i].user, "upsmon");
    EXPECT_EQ(got[i].engineID, engineID);
    EXPECT_EQ(got[i].contextEngineID, std::string(engineID.begin(), engineID.end()));
    EXPECT_EQ(got[i].contextName, "");
    EXPECT_EQ(got[i].requestID, 5001 + i);
    EXPECT_EQ(got[i].msgID, 1001 + i);
    ASSERT_EQ(got[i].vbs.size(), 4u);
    EXPECT_EQ(got[i].vbs[0].oid, (oidtree::OID{1, 3, 6, 1, 2, 1, 1, 3, 0}));
    EXPECT_EQ(got[i].vbs[0].tag, 0x43);
    EXPECT_EQ(got[i].vbs[1].oid, (oidtree::OID{1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0}));
    EXPECT_EQ(got[i].vbs[1].tag, 0x06);
  }
  EXPECT_NE(got[0].privParams, got[1].privParams);

  ASSERT_TRUE(trapd.WaitForLog("SNMP v3")) << trapd.Log();
  for (int i = 0; i < 50 && count(trapd.Log(), "SNMP v3") < 2; ++i) usleep(20000);
  const std::string log = trapd.Log();
  EXPECT_EQ(count(log, "TRAP2, SNMP v3, user upsmon"), 2u) << log;
  EXPECT_EQ(count(log, expectedVarBindTail()), 3u) << log;  // the v2c trap and both v3 traps
  auto e3 = ev3.take();
  ASSERT_EQ(e3.size(), 4u);
  EXPECT_EQ(e3[0].Version, "v3");
  EXPECT_EQ(e3[0].Summary, std::string("Sent SNMPv3 Trap ") + kTrapOID + " -> " + target);

  trapd.Stop();
}

namespace {

// snmptrapd on a free loopback port, logging every trap as one line, with
// the given configuration lines.
struct TrapDaemon {
  proctest::TempDir dir;
  int port = freeUdpPort();
  std::unique_ptr<proctest::Server> server;

  explicit TrapDaemon(const std::string& config) {
    std::ofstream(dir.path() + "/trapd.conf") << config;
    server = std::make_unique<proctest::Server>(
        std::vector<std::string>{kSnmpTrapd, "-f", "-Lo", "-C", "-c", dir.path() + "/trapd.conf", "-n", "-X", "-On",
                                 "-F", "TRAP %P|%V~%v\n", "udp:127.0.0.1:" + std::to_string(port)},
        proctest::netsnmpEnv(dir.path()), dir.path() + "/trapd.log");
  }
  bool ready() { return server->ok() && server->WaitForLog("NET-SNMP version"); }
  std::string target() const { return "127.0.0.1:" + std::to_string(port); }
  size_t traps(const std::string& user) { return count(server->Log(), "TRAP2, SNMP v3, user " + user); }
  // Waits up to `ms` for the count of `user`'s traps to reach `n`.
  bool waitForTraps(const std::string& user, size_t n, int ms = 3000) {
    for (int i = 0; i < ms / 20 && traps(user) < n; ++i) usleep(20000);
    return traps(user) >= n;
  }
};

std::unique_ptr<Agent> v3TrapAgent(const std::string& engineHex, const std::string& level, const std::string& auth,
                                   const std::string& priv, const std::string& user, const std::string& target,
                                   uint32_t boots = 1) {
  Config cfg = DefaultConfig("ups-trap-v3", "UPS-TRAP-V3", 0);
  cfg.BindMode = kBindSpecificIPv4;
  cfg.BindIP = "127.0.0.1";
  cfg.VersionMode = kVersionV3;
  cfg.V3.SecurityLevel = level;
  cfg.V3.Username = user;
  cfg.V3.AuthProtocol = auth;
  cfg.V3.PrivProtocol = priv;
  cfg.V3.EngineIDHex = engineHex;
  cfg.V3.EngineBoots = boots;
  cfg.TrapTargets = {target};
  auto a = NewAgent(std::make_shared<oidtree::Tree>(), EventCallback{}, cfg);
  if (!a) ADD_FAILURE() << a.error().Message();
  return a ? std::move(*a) : nullptr;
}

}  // namespace

// A trap receiver keeps the time it last saw from the agent's engine and
// drops messages from more than 150 s before it. The agent here has been up
// for 200 s (its clock moved back instead of waiting) when it sends a trap;
// after a restart its engine time is 0 again, and only the raised boots keep
// the next trap from being taken for a replay. The control shows that this
// snmptrapd does drop such a trap when boots stay the same.
TEST(Traps, AuthPrivTrapAfterARestartIsStillReceived) {
  if (!proctest::haveTool(kSnmpTrapd)) GTEST_SKIP() << "snmptrapd not installed";
  const std::string engine = "8000EA5F05B0075B0075B0075B";
  TrapDaemon trapd("createUser -e 0x" + engine + " upsmon SHA-256 " + kAuthPass + " AES " + kPrivPass +
                   "\nauthUser log upsmon priv\n");
  ASSERT_TRUE(trapd.ready()) << trapd.server->Log();

  auto agent = v3TrapAgent(engine, "authPriv", "SHA256", "AES", "upsmon", trapd.target());
  ASSERT_TRUE(agent && agent->Start().ok());
  agent->AgeForTest(std::chrono::seconds(200));
  ASSERT_GE(agent->EngineTime(), 200u);
  EXPECT_EQ(agent->SendTrap(kTrapOID, callerVarBinds()).Sent, 1);
  ASSERT_TRUE(trapd.waitForTraps("upsmon", 1)) << trapd.server->Log();

  // Control: the same engine, same boots, time back near 0.
  auto sameBoots = v3TrapAgent(engine, "authPriv", "SHA256", "AES", "upsmon", trapd.target(),
                               agent->Config().V3.EngineBoots);
  ASSERT_TRUE(sameBoots);
  EXPECT_EQ(sameBoots->SendTrap(kTrapOID, callerVarBinds()).Sent, 1);
  EXPECT_FALSE(trapd.waitForTraps("upsmon", 2, 1500)) << trapd.server->Log();

  const uint32_t bootsBefore = agent->Config().V3.EngineBoots;
  ASSERT_TRUE(agent->Stop().ok());
  ASSERT_TRUE(agent->Start().ok());
  EXPECT_EQ(agent->Config().V3.EngineBoots, bootsBefore + 1);
  EXPECT_LE(agent->EngineTime(), 1u);
  EXPECT_EQ(agent->SendTrap(kTrapOID, callerVarBinds()).Sent, 1);
  EXPECT_TRUE(trapd.waitForTraps("upsmon", 2)) << trapd.server->Log();
  (void)agent->Stop();
  trapd.server->Stop();
}

// SNMPv3 traps at authNoPriv and with MD5, SHA-1 and DES, each received with
// every varbind.
TEST(Traps, V3TrapsAtEveryLevelAndProtocol) {
  if (!proctest::haveTool(kSnmpTrapd)) GTEST_SKIP() << "snmptrapd not installed";
  const std::string engine = "8000EA5F05A11CE5A11CE5A11C";
  const struct {
    const char* user;
    const char* level;
    const char* auth;  // the agent's and Net-SNMP's spelling
    const char* priv;
    const char* trapdLevel;
  } cases[] = {
      {"md5only", "authNoPriv", "MD5", "", "auth"},
      {"shaonly", "authNoPriv", "SHA", "", "auth"},
      {"md5des", "authPriv", "MD5", "DES", "priv"},
      {"shades", "authPriv", "SHA", "DES", "priv"},
      {"shaaes", "authPriv", "SHA", "AES", "priv"},
  };
  std::string config;
  for (const auto& c : cases) {
    config += "createUser -e 0x" + engine + " " + c.user + " " + c.auth + " " + kAuthPass;
    if (*c.priv != 0) config += std::string(" ") + c.priv + " " + kPrivPass;
    config += std::string("\nauthUser log ") + c.user + " " + c.trapdLevel + "\n";
  }
  TrapDaemon trapd(config);
  ASSERT_TRUE(trapd.ready()) << trapd.server->Log();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    auto agent = v3TrapAgent(engine, c.level, c.auth, *c.priv ? c.priv : "NONE", c.user, trapd.target());
    ASSERT_TRUE(agent);
    auto r = agent->SendTrap(kTrapOID, callerVarBinds());
    EXPECT_EQ(r.Sent, 1);
    EXPECT_TRUE(r.Err.ok());
    EXPECT_TRUE(trapd.waitForTraps(c.user, 1)) << trapd.server->Log();
  }
  EXPECT_EQ(count(trapd.server->Log(), expectedVarBindTail()), std::size(cases)) << trapd.server->Log();
  trapd.server->Stop();
}

TEST(Traps, BadReceiversAreSkippedAndTheFirstErrorReturned) {
  Receiver v4(false);
  ASSERT_TRUE(v4.ok());
  Receiver v6(true);
  std::vector<std::string> targets = {"no-such-host.invalid:1162", "bad:host:name",
                                      "localhost:" + std::to_string(v4.port())};
  if (v6.ok()) targets.push_back("[::1]:" + std::to_string(v6.port()));
  Events ev;
  auto a = makeAgent("v2c", targets, ev);
  ASSERT_TRUE(a);
  // Addresses are sent to at once; names are handed to the resolver and the
  // call does not wait for them.
  auto r = a->SendTrap(kTrapOID);
  EXPECT_EQ(r.Sent, v6.ok() ? 1 : 0);
  EXPECT_EQ(r.Pending, (std::vector<std::string>{"no-such-host.invalid:1162", "localhost:" + std::to_string(v4.port())}));
  ASSERT_FALSE(r.Err.ok());
  EXPECT_EQ(r.Err.error().Message(), "invalid trap target address \"bad:host:name\" (use [ipv6]:port for IPv6)");

  // Both valid receivers got the same trap; names resolve to IPv4 first.
  auto got4 = v4.Next();
  ASSERT_TRUE(got4.has_value());
  auto msg = DecodeCommunityMessage(*got4);
  ASSERT_TRUE(msg.ok());
  EXPECT_EQ(msg->Community, "trapcomm");
  EXPECT_EQ(msg->PDUType, pdu::kSNMPv2Trap);
  EXPECT_EQ(msg->RequestID, 5001);
  ASSERT_EQ(msg->VarBinds.size(), 2u);
  EXPECT_EQ(std::get<std::string>(msg->VarBinds[1].Value), ".1.3.6.1.2.1.33.2.1");
  if (v6.ok()) {
    auto got6 = v6.Next();
    ASSERT_TRUE(got6.has_value());
    EXPECT_EQ(*got6, *got4);
  }
  // The resolver reports each name it handled: one sent, one that never resolves.
  auto events = ev.waitFor(v6.ok() ? 3 : 2);
  ASSERT_EQ(events.size(), v6.ok() ? 3u : 2u);
  std::vector<std::string> seen;
  for (const auto& e : events) seen.push_back(e.Category + " " + e.RemoteAddr);
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> want = {"DROP no-such-host.invalid:1162", "TRAP 127.0.0.1:" + std::to_string(v4.port())};
  if (v6.ok()) want.push_back("TRAP [::1]:" + std::to_string(v6.port()));
  EXPECT_EQ(seen, want);
  for (const auto& e : events) {
    if (e.Category == "DROP") {
      EXPECT_EQ(e.Summary.rfind("Trap 1.3.6.1.2.1.33.2.1 not sent: no-such-host.invalid:1162: could not resolve "
                                "no-such-host.invalid (lookup no-such-host.invalid: ",
                                0),
                0u)
          << e.Summary;
    }
  }

  // Outcomes are remembered: the next trap goes to the name that resolved at
  // once, and the one that did not is reported as the first failure.
  r = a->SendTrap(kTrapOID);
  EXPECT_EQ(r.Sent, v6.ok() ? 2 : 1);
  EXPECT_TRUE(r.Pending.empty());
  ASSERT_EQ(r.Failures.size(), 2u);
  EXPECT_EQ(r.Failures[0].rfind("no-such-host.invalid:1162: could not resolve no-such-host.invalid (", 0), 0u)
      << r.Failures[0];
  ASSERT_FALSE(r.Err.ok());
  EXPECT_EQ(r.Err.error().Message().rfind("resolve trap host \"no-such-host.invalid\": ", 0), 0u)
      << r.Err.error().Message();
  EXPECT_TRUE(v4.Next().has_value());
  events = ev.take();
  ASSERT_EQ(events.size(), v6.ok() ? 2u : 1u);
  EXPECT_EQ(events[0].RemoteAddr, "127.0.0.1:" + std::to_string(v4.port()));
  if (v6.ok()) {
    EXPECT_EQ(events[1].RemoteAddr, "[::1]:" + std::to_string(v6.port()));
  }

  // The malformed target first: its error is the one returned. (Targets are
  // checked when set or started, not at creation, so one can still be there.)
  Events ev2;
  auto b = makeAgent("v2c", {"bad:host:name", "127.0.0.1:" + std::to_string(v4.port())}, ev2);
  ASSERT_TRUE(b);
  r = b->SendTrap(kTrapOID);
  EXPECT_EQ(r.Sent, 1);
  ASSERT_FALSE(r.Err.ok());
  EXPECT_EQ(r.Err.error().Message(), "invalid trap target address \"bad:host:name\" (use [ipv6]:port for IPv6)");
  EXPECT_EQ(r.Failures, std::vector<std::string>{r.Err.error().Message()});
  EXPECT_TRUE(v4.Next().has_value());
  EXPECT_EQ(ev2.take().size(), 1u);
}

TEST(Traps, NothingIsSentWithoutTargetsOrTrapOID) {
  Events ev;
  auto a = makeAgent("v2c", {}, ev);
  ASSERT_TRUE(a);
  auto r = a->SendTrap(kTrapOID);
  EXPECT_EQ(r.Sent, 0);
  EXPECT_TRUE(r.Err.ok());
  Receiver v4(false);
  ASSERT_TRUE(a->SetTrapTargets({"127.0.0.1:" + std::to_string(v4.port())}).ok());
  r = a->SendTrap("   ");
  EXPECT_EQ(r.Sent, 0);
  ASSERT_FALSE(r.Err.ok());
  EXPECT_EQ(r.Err.error().Message(), "trap OID cannot be empty");
  EXPECT_FALSE(v4.Next(200).has_value());
  EXPECT_TRUE(ev.take().empty());
  // The first trap after those refusals still carries the first request ID.
  r = a->SendTrap("1.3.6.1.4.1.59999.0.1");
  EXPECT_EQ(r.Sent, 1);
  auto msg = DecodeCommunityMessage(*v4.Next());
  ASSERT_TRUE(msg.ok());
  EXPECT_EQ(msg->RequestID, 5001);

  // A trap OID the encoder cannot carry fails before anything is sent.
  r = a->SendTrap("not-an-oid");
  EXPECT_EQ(r.Sent, 0);
  ASSERT_FALSE(r.Err.ok());
  EXPECT_EQ(r.Err.error().Message().rfind("marshal SNMPv2c Trap: ", 0), 0u) << r.Err.error().Message();
  EXPECT_FALSE(v4.Next(200).has_value());
}

TEST(Traps, AddressResolution) {
  const struct {
    const char* host;
    const char* port;
    const char* network;
    const char* text;
  } ok[] = {
      {"127.0.0.1", "162", "udp4", "127.0.0.1:162"},
      {"::ffff:127.0.0.2", "1162", "udp4", "127.0.0.2:1162"},
      {"::1", "1162", "udp6", "[::1]:1162"},
      {"localhost", "2000", "udp4", "127.0.0.1:2000"},
  };
  for (const auto& c : ok) {
    auto a = resolveTrapUDPAddr(c.host, c.port);
    ASSERT_TRUE(a.ok()) << c.host << ": " << a.error().Message();
    EXPECT_EQ(a->Network, c.network);
    EXPECT_EQ(a->Text, c.text);
  }
  EXPECT_FALSE(resolveTrapUDPAddr("127.0.0.1", "70000").ok());
  EXPECT_FALSE(resolveTrapUDPAddr("127.0.0.1", "no-such-service-name").ok());
  EXPECT_FALSE(resolveTrapUDPAddr("127.0.0.1", "").ok());
  EXPECT_EQ(*normalizeDottedOID(" 1.3.6.1 "), ".1.3.6.1");
  EXPECT_EQ(*normalizeDottedOID(".1.3.6.1"), ".1.3.6.1");
}
