// A stand-alone agent for load tests: serves a tree of about 5,000 nodes
// (the system group and an enterprise table of every value type) on
// 127.0.0.1, community "public", until SIGINT or SIGTERM. With --echo it is a
// bare UDP echo server instead (the ceiling of the loopback path). With --v3
// it also serves SNMPv3 to user "upsmon", authPriv with SHA-256 and AES and
// the default passphrases (or --auth-pass / --priv-pass). With
// --write-community C, that community writes the system group's writable
// objects (sysContact, sysName, sysLocation), each SET applied to the tree.
// With --events every request's event is kept in a bounded list, as the
// rack's packet inspector keeps it (the cost of being watched).
//
//   snmpengine_agent_tool [--port 0] [--nodes 5000] [--echo] [--events]
//                         [--v3 [--auth-pass P] [--priv-pass P]] [--write-community C]
//
// Prints "port N" once it is serving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "snmpengine/agent.h"

using namespace snmpengine;

namespace {

std::atomic<bool> quit{false};
void onSignal(int) { quit = true; }

oidtree::Node node(const std::string& oid, const char* type, common::Value v) {
  oidtree::Node n;
  n.Oid = *oidtree::ParseOID(oid);
  n.ASNType = type;
  n.Value = std::move(v);
  return n;
}

// As the catalogue gives SNMPv2-MIB's DisplayString objects.
oidtree::Node writable(oidtree::Node n) {
  n.ObjectOID = n.Oid.Parent();
  n.Access = "readwrite";
  n.Ranges = {{0, 255}};
  return n;
}

std::shared_ptr<oidtree::Tree> benchTree(int count) {
  std::vector<oidtree::Node> nodes = {
      node("1.3.6.1.2.1.1.1.0", "OctetString", std::string("Corvane load-test UPS")),
      node("1.3.6.1.2.1.1.2.0", "ObjectIdentifier", std::string("1.3.6.1.4.1.534.1")),
      node("1.3.6.1.2.1.1.3.0", "TimeTicks", uint32_t{0}),
      writable(node("1.3.6.1.2.1.1.4.0", "OctetString", std::string("ops@example.invalid"))),
      writable(node("1.3.6.1.2.1.1.5.0", "OctetString", std::string("ups-bench"))),
      writable(node("1.3.6.1.2.1.1.6.0", "OctetString", std::string("rack 1"))),
      node("1.3.6.1.2.1.1.7.0", "Integer", int64_t{72}),
      node("1.3.6.1.2.1.11.1.0", "Counter32", uint32_t{0}),
  };
  // sysORTable-like rows so the system group is about as big as snmpd's.
  for (int r = 1; r <= 10; ++r) {
    const std::string row = "." + std::to_string(r);
    nodes.push_back(node("1.3.6.1.2.1.1.9.1.2" + row, "ObjectIdentifier", "1.3.6.1.6.3." + std::to_string(r)));
    nodes.push_back(node("1.3.6.1.2.1.1.9.1.3" + row, "OctetString", "The MIB module number " + std::to_string(r)));
    nodes.push_back(node("1.3.6.1.2.1.1.9.1.4" + row, "TimeTicks", uint32_t{0}));
  }
  const char* types[] = {"Integer", "OctetString", "Gauge32", "Counter32", "TimeTicks", "IpAddress", "Counter64",
                         "ObjectIdentifier"};
  for (int i = 0; static_cast<int>(nodes.size()) < count; ++i) {
    common::Value v = int64_t{i};
    if (i % 8 == 1) v = "row " + std::to_string(i);
    if (i % 8 == 5) v = "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
    if (i % 8 == 7) v = "1.3.6.1.4.1." + std::to_string(i);
    nodes.push_back(node("1.3.6.1.4.1.99999.1." + std::to_string(i % 8 + 1) + "." + std::to_string(i / 8 + 1),
                         types[i % 8], v));
  }
  auto t = std::make_shared<oidtree::Tree>();
  t->ReplaceAll(std::move(nodes));
  return t;
}

int echo(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("bind");
    return 1;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::printf("port %d\n", ntohs(a.sin_port));
  std::fflush(stdout);
  std::vector<uint8_t> buf(65536);
  while (!quit) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n > 0) ::sendto(fd, buf.data(), static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
  }
  ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int nodes = 5000;
  bool echoMode = false;
  bool v3 = false;
  std::string authPass = "GlimTorq60817?";
  std::string privPass = "VendKops39052%";
  std::string writeCommunity;
  bool events = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (a == "--nodes" && i + 1 < argc) nodes = std::atoi(argv[++i]);
    else if (a == "--echo") echoMode = true;
    else if (a == "--v3") v3 = true;
    else if (a == "--auth-pass" && i + 1 < argc) authPass = argv[++i];
    else if (a == "--priv-pass" && i + 1 < argc) privPass = argv[++i];
    else if (a == "--write-community" && i + 1 < argc) writeCommunity = argv[++i];
    else if (a == "--events") events = true;
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  if (echoMode) return echo(port);

  Config c = DefaultConfig("ups-bench", "UPS-BENCH", port);
  c.BindMode = kBindSpecificIPv4;
  c.BindIP = "127.0.0.1";
  c.ReadCommunity = "public";
  c.V3.SecurityLevel = kNoAuthNoPriv;
  if (v3) {
    c.VersionMode = kVersionAll;
    c.V3.SecurityLevel = kAuthPriv;
    c.V3.Username = "upsmon";
    c.V3.AuthProtocol = "SHA256";
    c.V3.AuthPassphrase = authPass;
    c.V3.PrivProtocol = "AES";
    c.V3.PrivPassphrase = privPass;
  }
  c.WriteCommunity = writeCommunity;
  auto tree = benchTree(nodes);
  EventCallback keep;
  if (events) {
    keep = [mu = std::make_shared<std::mutex>(), kept = std::make_shared<std::deque<PacketEvent>>()](
               const PacketEvent& e) {
      std::lock_guard lock(*mu);
      if (kept->size() >= 500) kept->pop_front();
      kept->push_back(e);
    };
  }
  auto agent = NewAgent(tree, keep, c);
  if (!agent) {
    std::fprintf(stderr, "%s\n", agent.error().Message().c_str());
    return 1;
  }
  // What the rack's hook does for a plain setting: the values into the tree at once.
  (*agent)->SetSetHook([tree](const SetRequest& r) {
    std::vector<oidtree::ValueUpdate> updates;
    for (const auto& b : r.Bindings) updates.push_back({b.Value.Oid, "", b.Value.Value, std::nullopt});
    if (!tree->BatchUpdate(updates, true)) return SetOutcome{errstatus::kCommitFailed, 1, "commit"};
    return SetOutcome{};
  });
  if (auto st = (*agent)->Start(); !st) {
    std::fprintf(stderr, "%s\n", st.error().Message().c_str());
    return 1;
  }
  std::printf("port %d\n", (*agent)->BoundPort());
  std::fflush(stdout);
  while (!quit) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  (void)(*agent)->Stop();
  return 0;
}
