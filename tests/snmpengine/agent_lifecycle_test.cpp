// Creation, binding modes, states and live changes of the agent.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "agent_test_support.h"
#include "snmpengine/agent_run.h"
#include "snmpengine/engineid.h"

using namespace agenttest;

namespace {

// A free UDP port number (bound by nobody once this returns).
int freePort() {
  // Binding to port 0 lets the kernel choose the port. Once the socket is closed the port is free
  // again, so something else may take it before the caller binds it. The results of bind and
  // getsockname are not checked.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Holds a UDP port on 0.0.0.0 (IPv4) or [::] (IPv6-only) for the test.
struct PortHolder {
  int fd = -1;
  int port = 0;
  // With wanted 0 the kernel picks the port. If bind fails, fd is -1 and port stays 0, and ok()
  // reports the failure.
  explicit PortHolder(bool v6, int wanted = 0) {
    fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    int rc;
    if (v6) {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(static_cast<uint16_t>(wanted));
      rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(wanted));
      rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    sockaddr_storage s{};
    socklen_t len = sizeof s;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
    // The port is read from the address struct of the family that was bound.
    port = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&s)->sin6_port) : ntohs(reinterpret_cast<sockaddr_in*>(&s)->sin_port);
  }
  bool ok() const { return fd >= 0; }
  ~PortHolder() {
    if (fd >= 0) ::close(fd);
  }
};

// Returns true only if an answer arrives within 2000 ms and decodes as a community message.
bool answersGet(const std::string& ip, int port) {
  Manager m(ip, port);
  m.send(request(kVersion2c, "public", pdu::kGetRequest, {"1.3.6.1.2.1.1.5.0"}));
  auto r = m.receive(2000);
  return r.has_value() && DecodeCommunityMessage(*r).ok();
}

}  // namespace

TEST(AgentLifecycle, BindModes) {
  const struct {
    const char* mode;
    const char* ip;
    std::vector<std::string> endpoints;  // with %d for the port
    std::vector<std::string> answerOn;
  } cases[] = {
      {"", "", {"udp4://0.0.0.0:%d"}, {"127.0.0.1"}},
      {kBindIPv4Any, "", {"udp4://0.0.0.0:%d"}, {"127.0.0.1"}},
      {kBindIPv6Any, "", {"udp6://[::]:%d"}, {"::1"}},
      {kBindDualStack, "", {"udp4://0.0.0.0:%d", "udp6://[::]:%d"}, {"127.0.0.1", "::1"}},
      {kBindSpecificIP, " ::1 ", {"udp6://[::1]:%d"}, {"::1"}},
      {kBindSpecificIP, "::ffff:127.0.0.1", {"udp4://127.0.0.1:%d"}, {"127.0.0.1"}},
      {kBindSpecificIPv4, "127.0.0.1", {"udp4://127.0.0.1:%d"}, {"127.0.0.1"}},
      {kBindSpecificIPv6, "::1", {"udp6://[::1]:%d"}, {"::1"}},
  };
  for (const auto& c : cases) {
    // Port 0 in the config, so the kernel picks the port and the expected endpoints are filled in
    // from BoundPort.
    auto a = newAgent(makeTree(), testConfig(c.mode, c.ip, 0));
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->Start().ok()) << c.mode << " " << c.ip << ": " << a->State().LastError;
    const int port = a->BoundPort();
    std::vector<std::string> want;
    for (auto e : c.endpoints) want.push_back(e.replace(e.find("%d"), 2, std::to_string(port)));
    EXPECT_EQ(a->BoundAddrs(), want) << c.mode;
    EXPECT_EQ(a->State().State, "Running");
    for (const auto& ip : c.answerOn) EXPECT_TRUE(answersGet(ip, port)) << c.mode << " on " << ip;
    ASSERT_TRUE(a->Stop().ok());
    EXPECT_TRUE(a->BoundAddrs().empty());
    // Stop clears the bound addresses but keeps the port number.
    EXPECT_EQ(a->BoundPort(), port);  // kept after Stop
    EXPECT_EQ(a->State().State, "Stopped");
  }
}

TEST(AgentLifecycle, IPv6SocketsAreIPv6Only) {
  // If the [::] socket accepted IPv4 too, nobody else could bind 0.0.0.0 on its port.
  auto a = newAgent(makeTree(), testConfig(kBindIPv6Any, "", 0));
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->Start().ok());
  PortHolder v4(false, a->BoundPort());
  EXPECT_TRUE(v4.ok());
}

TEST(AgentLifecycle, PortErrors) {
  // Holds an IPv4 port so the bind cases below fail with "address already in use".
  PortHolder busy(false);
  ASSERT_TRUE(busy.ok());
  const std::string busyPort = std::to_string(busy.port);
  const struct {
    const char* mode;
    const char* ip;
    int64_t port;
    std::string want;
    bool portBindError;
  } cases[] = {
      {kBindIPv4Any, "127.0.0.1", 70000, "Port Error on udp :70000: invalid UDP port", true},
      {kBindIPv4Any, "127.0.0.1", -1, "Port Error on udp :-1: invalid UDP port", true},
      {kBindIPv4Any, "127.0.0.1", busy.port,
       "Port Error on udp4 0.0.0.0:" + busyPort + ": bind: address already in use", true},
      {kBindDualStack, "", busy.port, "Port Error on udp4 0.0.0.0:" + busyPort + ": bind: address already in use",
       true},
      {kBindSpecificIP, "10.0.0.999", 0, "Port Error on udp 10.0.0.999: invalid IP address \"10.0.0.999\"", true},
      {kBindSpecificIPv4, "::1", 0, "Port Error on udp4 ::1: invalid IPv4 address \"::1\"", true},
      {kBindSpecificIPv6, "127.0.0.1", 0, "Port Error on udp6 127.0.0.1: invalid IPv6 address \"127.0.0.1\"", true},
      {"ipv5", "", 0, "unsupported BindMode \"ipv5\"", false},
  };
  // Ports 70000 and -1 are rejected before any bind is tried. Dual stack fails on its udp4 socket
  // first. The unknown mode "ipv5" fails without the port-bind error kind.
  for (const auto& c : cases) {
    EventLog log;
    Config cfg = testConfig(c.mode, c.ip, 0);
    cfg.Port = c.port;
    auto a = newAgent(makeTree(), cfg, &log);
    ASSERT_TRUE(a);
    auto st = a->Start();
    ASSERT_FALSE(st.ok()) << c.want;
    EXPECT_EQ(st.error().Message(), c.want);
    EXPECT_EQ(st.error().Is(kPortBindErrorKind), c.portBindError) << c.want;
    EXPECT_EQ(a->State().State, "Port Error");
    EXPECT_EQ(a->State().LastError, c.want);
    ASSERT_EQ(log.events().size(), 1u);
    const PacketEvent e = log.events()[0];
    EXPECT_EQ(e.Category, "DROP");
    EXPECT_EQ(e.Operation, "PORT_ERROR");
    EXPECT_EQ(e.Version, "");
    // The remote address is built from the configured IP and port, so an empty IP gives ":port".
    EXPECT_EQ(e.RemoteAddr, std::string(c.ip) + ":" + std::to_string(c.port));
    EXPECT_EQ(e.Summary, c.want);
    EXPECT_EQ(e.VarBindCount, 0);
  }
  // The system's cause stays retrievable.
  auto a = newAgent(makeTree(), testConfig(kBindIPv4Any, "127.0.0.1", busy.port));
  auto st = a->Start();
  ASSERT_FALSE(st.ok());
  // The error keeps the errno of the failed bind.
  EXPECT_EQ(st.error().SysErrno(), EADDRINUSE);
  // Stop from "Port Error" keeps the text; Start from there binds once the port is free.
  ASSERT_TRUE(a->Stop().ok());
  EXPECT_EQ(a->State().State, "Stopped");
  // Stop moves "Port Error" to "Stopped" but leaves the error text in place.
  EXPECT_NE(a->State().LastError, "");
}

TEST(AgentLifecycle, DualStackOnPortZeroUsesOnePort) {
  auto a = newAgent(makeTree(), testConfig(kBindDualStack, "", 0));
  ASSERT_TRUE(a->Start().ok());
  const int port = a->BoundPort();
  // With port 0, both sockets end up on the single port the kernel chose.
  EXPECT_EQ(a->BoundAddrs(), (std::vector<std::string>{"udp4://0.0.0.0:" + std::to_string(port),
                                                       "udp6://[::]:" + std::to_string(port)}));
}

TEST(AgentLifecycle, ReconfigureFollowsTheState) {
  EventLog log;
  auto a = newAgent(makeTree(), testConfig(kBindSpecificIPv4, "127.0.0.1", 0), &log);
  ASSERT_TRUE(a);

  // Stopped stays stopped, and the normalised values are stored.
  Config c = a->Config();
  // The stored config is normalised. A blank community becomes "qorvix", and the engine ID loses
  // its colons and is upper-cased. Zero boots become 1, and the faults are clamped to 5000 ms and
  // 100 percent.
  c.ReadCommunity = "   ";
  c.V3.EngineIDHex = "80:00:ea:5f:05:01";
  c.V3.EngineBoots = 0;
  c.Faults = {false, 9000, 250};
  ASSERT_TRUE(a->Reconfigure(c).ok());
  EXPECT_EQ(a->State().State, "Stopped");
  EXPECT_EQ(a->Config().ReadCommunity, "qorvix");
  EXPECT_EQ(a->Config().V3.EngineIDHex, "8000EA5F0501");
  EXPECT_EQ(a->EngineIDHex(), "8000EA5F0501");
  EXPECT_EQ(a->Config().V3.EngineBoots, 1u);
  EXPECT_EQ(a->Config().Faults, (FaultConfig{false, 5000, 100}));

  // Running restarts on the new port.
  ASSERT_TRUE(a->Start().ok());
  const int first = a->BoundPort();
  c = a->Config();
  // freePort's port is only free when checked, so another process could take it first.
  c.Port = freePort();
  c.ReadCommunity = "public";
  ASSERT_TRUE(a->Reconfigure(c).ok());
  EXPECT_EQ(a->State().State, "Running");
  EXPECT_EQ(a->BoundPort(), c.Port);
  EXPECT_NE(a->BoundPort(), first);
  // The restart is a new engine boot, so boots go up by one.
  EXPECT_EQ(a->Config().V3.EngineBoots, c.V3.EngineBoots + 1);  // the restart was a new boot
  // Syncs c with the stored boots so that the equality check below holds.
  c.V3.EngineBoots = a->Config().V3.EngineBoots;

  // Invalid settings change nothing.
  Config bad = c;
  bad.TrapTargets = {"bad:host:name"};
  EXPECT_EQ(a->Reconfigure(bad).error().Message(),
            "invalid trap target address \"bad:host:name\" (use [ipv6]:port for IPv6)");
  bad = c;
  bad.V3.AuthPassphrase = "short";
  EXPECT_EQ(a->Reconfigure(bad).error().Message(),
            "SNMPv3 authentication passphrase must be at least 8 characters (RFC 3414)");
  // After both rejected reconfigures, the config and running state are unchanged.
  EXPECT_EQ(a->Config(), c);
  EXPECT_EQ(a->State().State, "Running");

  // From "Port Error", Reconfigure retries.
  PortHolder busy(false);
  c.Port = busy.port;
  // While running, a reconfigure onto the held port fails and leaves the agent in "Port Error".
  // The next one, with port 0, binds again and clears LastError.
  EXPECT_FALSE(a->Reconfigure(c).ok());
  EXPECT_EQ(a->State().State, "Port Error");
  c.Port = 0;
  ASSERT_TRUE(a->Reconfigure(c).ok());
  EXPECT_EQ(a->State().State, "Running");
  EXPECT_EQ(a->State().LastError, "");
}

TEST(AgentLifecycle, CreationAndSetters) {
  // A null tree is refused at creation. The short passphrase is refused too, even with VersionMode
  // "v1_v2c", and its error carries the USM compile prefix.
  EXPECT_EQ(NewAgent(nullptr, {}, testConfig()).error().Message(), "snmpengine: OID tree cannot be nil");
  Config c = testConfig();
  c.VersionMode = "v1_v2c";
  c.V3.SecurityLevel = "authPriv";
  c.V3.AuthPassphrase = "12345";
  EXPECT_EQ(NewAgent(makeTree(), {}, c).error().Message(),
            "compile SNMPv3 USM parameters: SNMPv3 authentication passphrase must be at least 8 characters (RFC 3414)");

  c = testConfig();
  c.VersionMode = "";
  c.ReadCommunity = " \t ";
  // The bad trap target passes creation; the empty VersionMode and blank community are filled with
  // defaults.
  c.TrapTargets = {"bad:host:name"};  // not checked at creation
  auto a = newAgent(makeTree(), c);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Config().VersionMode, "v1_v2c");
  EXPECT_EQ(a->Config().ReadCommunity, "qorvix");
  EXPECT_EQ(a->Config().V3.EngineIDHex, GenerateEngineIDHex("ups-test"));
  // ...but Start refuses it and leaves the state alone.
  EXPECT_FALSE(a->Start().ok());
  EXPECT_EQ(a->State().State, "Stopped");

  // A list with any invalid entry (":162") is rejected whole and the previous targets stay.
  // "[::1]" without a port is accepted.
  EXPECT_FALSE(a->SetTrapTargets({"127.0.0.1:1162", ":162"}).ok());
  EXPECT_EQ(a->Config().TrapTargets, c.TrapTargets);
  ASSERT_TRUE(a->SetTrapTargets({"127.0.0.1:1162", "[::1]"}).ok());
  EXPECT_EQ(a->Config().TrapTargets, (std::vector<std::string>{"127.0.0.1:1162", "[::1]"}));
  ASSERT_TRUE(a->SetFaultConfig({true, 5001, 101}).ok());
  // 5001 ms is clamped to 5000 and 101 percent to 100.
  EXPECT_EQ(a->Config().Faults, (FaultConfig{true, 5000, 100}));
  EXPECT_EQ(a->SetTree(nullptr).error().Message(), "OID tree cannot be nil");
}

TEST(AgentLifecycle, ClocksRestartAtStart) {
  auto a = newAgent(makeTree(), testConfig());
  ASSERT_TRUE(a->Start().ok());
  // After about 1.1 s, uptime in hundredths should be at least 110 and engine time in seconds at
  // least 1. After a restart both must be lower again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const uint32_t up = a->SysUpTimeHundredths();
  const uint32_t engineTime = a->EngineTime();
  EXPECT_GE(up, 110u);
  EXPECT_GE(engineTime, 1u);
  ASSERT_TRUE(a->Stop().ok());
  ASSERT_TRUE(a->Start().ok());
  EXPECT_LT(a->SysUpTimeHundredths(), up);
  EXPECT_LT(a->EngineTime(), engineTime);
}

TEST(AgentLifecycle, SetTreeServesTheNewTree) {
  auto a = newAgent(makeTree(), testConfig());
  ASSERT_TRUE(a->Start().ok());
  auto other = std::make_shared<oidtree::Tree>();
  // The replacement tree holds only sysName, with a value the old tree does not serve.
  other->ReplaceAll({node("1.3.6.1.2.1.1.5.0", "OctetString", std::string("replaced"))});
  ASSERT_TRUE(a->SetTree(other).ok());
  Manager m("127.0.0.1", a->BoundPort());
  m.send(request(kVersion2c, "public", pdu::kGetRequest, {"1.3.6.1.2.1.1.5.0"}));
  auto r = m.receive(2000);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(std::get<std::string>(DecodeCommunityMessage(*r)->VarBinds[0].Value), "replaced");
}

// A replaced tree still held (by a request in flight) is kept until the
// caller's thread releases it, so a serving thread never frees a tree.
TEST(AgentLifecycle, ReplacedTreesAreFreedOnTheReleasingThread) {
  auto first = makeTree();
  auto a = newAgent(first, testConfig());
  std::weak_ptr<oidtree::Tree> gone = first;
  // A second reference, like the snapshot a request holds, keeps the first tree alive.
  auto inFlight = first;  // as a request's snapshot holds it
  first.reset();
  // SetTree retires the old tree instead of dropping it. While inFlight still holds it,
  // ReleaseRetiredTrees frees nothing and returns 0.
  ASSERT_TRUE(a->SetTree(makeTree()).ok());
  EXPECT_EQ(a->ReleaseRetiredTrees(), 0u);
  inFlight.reset();  // the request ends: the agent still holds the tree
  EXPECT_FALSE(gone.expired());
  // Now the agent holds the last reference, so release frees it and returns 1.
  EXPECT_EQ(a->ReleaseRetiredTrees(), 1u);
  EXPECT_TRUE(gone.expired());
  // One nobody holds is freed by SetTree itself.
  std::weak_ptr<oidtree::Tree> second;
  {
    auto t = makeTree();
    second = t;
    ASSERT_TRUE(a->SetTree(t).ok());
  }
  // Tree t is held only by the agent, so replacing it frees it inside SetTree without a release
  // call.
  ASSERT_TRUE(a->SetTree(makeTree()).ok());
  EXPECT_TRUE(second.expired());
}

TEST(AgentLifecycle, LocalAddresses) {
  const auto list = ListLocalAddresses();
  auto has = [&](const LocalAddress& want) { return std::find(list.begin(), list.end(), want) != list.end(); };
  EXPECT_TRUE(has({"loopback", "127.0.0.1", false, true}));
  EXPECT_TRUE(has({"loopback", "::1", true, true}));
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_NE(list[i].IP.rfind("fe80", 0), 0u) << list[i].IP;
    EXPECT_NE(list[i].IP, "0.0.0.0");
    for (size_t j = i + 1; j < list.size(); ++j) {
      EXPECT_NE(list[i].IP, list[j].IP);
      EXPECT_TRUE(list[i].IsIPv6 < list[j].IsIPv6 || (list[i].IsIPv6 == list[j].IsIPv6 && list[i].IP < list[j].IP));
    }
  }
}

// Every start is a new boot of the engine: boots go up by one (never back for
// the same engine ID, whatever a stale configuration says), a failed start
// changes nothing, and the count latches at 2147483647.
TEST(AgentLifecycle, EveryStartIsANewEngineBoot) {
  auto a = newAgent(makeTree(), testConfig(kBindSpecificIPv4, "127.0.0.1", 0));
  ASSERT_TRUE(a);
  auto boots = [&] { return a->Config().V3.EngineBoots; };
  // A new agent starts at one boot, and every successful Start from stopped adds one.
  EXPECT_EQ(boots(), 1u);
  ASSERT_TRUE(a->Start().ok());
  EXPECT_EQ(boots(), 2u);
  EXPECT_LE(a->EngineTime(), 1u);
  ASSERT_TRUE(a->Start().ok());  // already running: no new boot
  EXPECT_EQ(boots(), 2u);
  ASSERT_TRUE(a->Stop().ok());
  ASSERT_TRUE(a->Start().ok());
  EXPECT_EQ(boots(), 3u);

  Config stale = a->Config();
  // A stale boots value below the current count does not lower it. A running reconfigure restarts
  // and counts as a boot, which makes 4, and a stopped reconfigure adds none.
  stale.V3.EngineBoots = 1;
  ASSERT_TRUE(a->Reconfigure(stale).ok());  // running: restarts
  EXPECT_EQ(boots(), 4u);
  ASSERT_TRUE(a->Stop().ok());
  ASSERT_TRUE(a->Reconfigure(stale).ok());  // stopped: stays stopped
  EXPECT_EQ(boots(), 4u);

  // A start that cannot bind is no boot.
  const int busy = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(busy, reinterpret_cast<sockaddr*>(&addr), &len);
  Config taken = a->Config();
  taken.Port = ntohs(addr.sin_port);
  // While stopped, the busy port is accepted. Start then fails and boots stay at 4.
  ASSERT_TRUE(a->Reconfigure(taken).ok());
  EXPECT_FALSE(a->Start().ok());
  EXPECT_EQ(boots(), 4u);
  ::close(busy);
  // Stop leaves "Port Error" so the next reconfigure does not try to bind.
  ASSERT_TRUE(a->Stop().ok());

  // A new engine ID counts afresh.
  Config fresh = a->Config();
  fresh.Port = 0;
  fresh.V3.EngineIDHex = "8000EA5F0577";
  fresh.V3.EngineBoots = 0;
  // A new engine ID with zero boots starts counting at 1.
  ASSERT_TRUE(a->Reconfigure(fresh).ok());
  EXPECT_EQ(boots(), 1u);

  // The latch: values beyond it are taken as it, and starts keep it.
  const struct {
    uint32_t configured;
    const char* engineHex;
  } latches[] = {{2147483646u, "8000EA5F0546"}, {4000000000u, "8000EA5F0500"}};
  for (const auto& [configured, engineHex] : latches) {
    SCOPED_TRACE(configured);
    Config high = a->Config();
    high.V3.EngineIDHex = engineHex;
    high.V3.EngineBoots = configured;
    ASSERT_TRUE(a->Reconfigure(high).ok());
    EXPECT_EQ(boots(), std::min<uint32_t>(configured, 2147483647u));
    ASSERT_TRUE(a->Start().ok());
    EXPECT_EQ(boots(), 2147483647u);
    ASSERT_TRUE(a->Stop().ok());
    ASSERT_TRUE(a->Start().ok());
    EXPECT_EQ(boots(), 2147483647u);
    ASSERT_TRUE(a->Stop().ok());
  }
}

TEST(AgentRun, ReceiveErrorsInARowAreWaitedOut) {
  // The backoff is 0 ms for the first two errors, then doubles from 1 ms at the third to 64 ms at
  // the ninth, and is capped at 100 ms from then on, however many errors follow.
  const int want[] = {0, 0, 1, 2, 4, 8, 16, 32, 64, 100, 100, 100};
  for (int n = 0; n < 12; ++n) EXPECT_EQ(receiveBackoffMs(n), want[n]) << n;
  EXPECT_EQ(receiveBackoffMs(1000000), 100);
}

// Delayed answers report each send, failed ones with the system's error.
TEST(AgentRun, DelayedSenderReportsEverySend) {
  std::mutex mu;
  std::vector<std::pair<std::string, int>> seen;
  // The callback runs away from the test thread, so the mutex guards seen.
  DelayedSender sender([&](std::optional<PacketEvent>& ev, int err) {
    std::lock_guard lock(mu);
    seen.emplace_back(ev ? ev->Summary : "", err);
  });
  auto sock = platform::DatagramSocket::Open(AF_INET);
  ASSERT_TRUE(sock.ok());
  // A default-constructed socket is not open, so sending on it fails with EBADF.
  const platform::DatagramSocket closed;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const uint8_t byte = 0;
  const auto now = DelayedSender::Clock::now();
  PacketEvent ok, bad;
  ok.Summary = "sent";
  bad.Summary = "not sent";
  sender.Enqueue(*sock, reinterpret_cast<sockaddr*>(&to), sizeof to, &byte, 1, now, ok);
  // Its due time is 5 ms after the first send, which fixes the expected order of the reports.
  sender.Enqueue(closed, reinterpret_cast<sockaddr*>(&to), sizeof to, &byte, 1, now + std::chrono::milliseconds(5), bad);
  // Polls for up to about 2 s until both sends are reported.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(mu);
      if (seen.size() == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Stops the sender before seen is compared.
  sender.Stop();
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"sent", 0}, {"not sent", EBADF}}));
}
