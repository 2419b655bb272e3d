// Arbitrary datagrams through the agent's whole handling path: counting,
// version dispatch, decoding, version gate and community check, execution
// against a tree, encoding and the packet event. The first byte picks the
// agent's version mode; the rest is the datagram. Every answer must decode
// as a Response to the request it answers.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "snmpengine/agent.h"
#include "snmpengine/message.h"

namespace {

using namespace snmpengine;

oidtree::Node node(const std::string& oid, const char* type, common::Value v) {
  oidtree::Node n;
  n.Oid = *oidtree::ParseOID(oid);
  n.ASNType = type;
  n.Value = std::move(v);
  return n;
}

std::shared_ptr<oidtree::Tree> fuzzTree() {
  std::vector<oidtree::Node> nodes = {
      node("0.0", "Integer", int64_t{0}),
      node("1.3.6.1.2.1.1.1.0", "OctetString", std::string("fuzz UPS")),
      node("1.3.6.1.2.1.1.2.0", "ObjectIdentifier", std::string("1.3.6.1.4.1.534.1")),
      node("1.3.6.1.2.1.1.3.0", "TimeTicks", uint32_t{1}),
      node("1.3.6.1.2.1.11.1.0", "Counter32", uint32_t{1}),
      node("1.3.6.1.2.1.31.1.1.1.6.1", "Counter64", uint64_t{1} << 40),
      node("2.999.1", "IpAddress", std::string("192.0.2.1")),
  };
  const char* types[] = {"Integer", "OctetString", "Gauge32", "Counter32", "TimeTicks", "IpAddress", "Counter64",
                         "ObjectIdentifier"};
  for (int i = 0; i < 200; ++i) {
    common::Value v = int64_t{i};
    if (i % 8 == 1) v = std::string(static_cast<size_t>(i), 'x');
    if (i % 8 == 5) v = std::string("10.0.0.") + std::to_string(i);
    if (i % 8 == 7) v = std::string("1.3.6.") + std::to_string(i);
    nodes.push_back(node("1.3.6.1.4.1.99999.1." + std::to_string(i % 8 + 1) + "." + std::to_string(i / 8),
                         types[i % 8], v));
  }
  auto t = std::make_shared<oidtree::Tree>();
  t->ReplaceAll(std::move(nodes));
  return t;
}

std::unique_ptr<Agent> makeAgent(const char* versionMode) {
  Config c = DefaultConfig("ups-fuzz", "UPS-FUZZ", 0);
  c.ReadCommunity = "public";
  c.VersionMode = versionMode;
  c.V3.SecurityLevel = "noAuthNoPriv";  // no key derivation at start-up
  size_t events = 0;
  auto a = NewAgent(fuzzTree(), [events](const PacketEvent& e) mutable { events += e.Summary.size(); }, c);
  if (!a.ok()) __builtin_trap();
  return std::move(*a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<Agent> agents[] = {makeAgent("v1_v2c"), makeAgent("v1"), makeAgent("v3"), makeAgent("all")};
  if (size == 0) return 0;
  Agent& agent = *agents[data[0] % 4];
  const ByteView datagram(data + 1, size - 1);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(40000);
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto answer = agent.HandleDatagramForTest(datagram, reinterpret_cast<const sockaddr*>(&from));
  if (!answer) return 0;
  auto peek = peekSNMPVersion(datagram);
  if (!peek) __builtin_trap();
  if (peek->Version == kVersion1 || peek->Version == kVersion2c) {
    auto m = DecodeCommunityMessage(answer->Bytes);
    if (!m.ok() || m->PDUType != pdu::kResponse || m->Version != peek->Version || m->Community != "public") {
      __builtin_trap();
    }
    parsedPDU req;
    if (!decodeCommunityAndPDU(datagram, peek->Pos, peek->End, req).ok()) __builtin_trap();
    if (static_cast<uint32_t>(m->RequestID) != req.RequestID) __builtin_trap();
    if (req.PDUType != pdu::kGetBulkRequest && m->VarBinds.size() != req.OIDs.size()) __builtin_trap();
    if (m->VarBinds.size() > 60 && req.PDUType == pdu::kGetBulkRequest) __builtin_trap();
  }
  return 0;
}
