// The request path allocates nothing per varbind: once its buffers have grown,
// a request is decoded, answered from the tree and encoded without touching the
// heap. Allocations are counted on the calling thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "agent_test_support.h"
#include "snmpengine/engineid.h"
#include "v3_test_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_ALLOC_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_ALLOC_HOOKS 1
#endif

namespace {
thread_local bool counting = false;
thread_local size_t allocations = 0;
}  // namespace

#ifdef CORVANE_ALLOC_HOOKS
// The sanitizer owns operator new; its hooks see every allocation, malloc included.
#include <sanitizer/allocator_interface.h>
namespace {
void onMalloc(const volatile void*, size_t) {
  if (counting) ++allocations;
}
void onFree(const volatile void*) {}
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
}  // namespace
#else
// Counting replacements of the global allocation functions (GCC cannot see
// that this delete pairs with this new).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  if (counting) ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#endif

using namespace agenttest;

namespace {

sockaddr_in loopbackSender() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(5555);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Allocations per request in the steady state: the fewest any of a few
// batches of requests took, after a few requests that let the reused buffers
// grow (a growing counter in the answer may still grow them once).
double allocationsPerRequest(Agent& a, const std::vector<uint8_t>& request, std::vector<uint8_t>& answer) {
  const sockaddr_in from = loopbackSender();
  const auto* to = reinterpret_cast<const sockaddr*>(&from);
  int64_t delayMs = 0;
  for (int i = 0; i < 3; ++i) {
    if (!a.HandleDatagramForTest(request, to, answer, delayMs)) return -1;
  }
  constexpr int kBatches = 3, kBatch = 20;
  size_t fewest = SIZE_MAX;
  for (int b = 0; b < kBatches; ++b) {
    allocations = 0;
    counting = true;
    for (int i = 0; i < kBatch; ++i) (void)a.HandleDatagramForTest(request, to, answer, delayMs);
    counting = false;
    fewest = std::min(fewest, allocations);
  }
  return static_cast<double>(fewest) / kBatch;
}

// Names of `n` rows of the generated table, cycling through every value type.
std::vector<std::string> rows(size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back("1.3.6.1.4.1.99999.1." + std::to_string(i % 8 + 1) + "." + std::to_string(i / 8 + 1));
  }
  return out;
}

}  // namespace

TEST(AgentAllocations, CommunityRequestsAllocateNothingOnceWarm) {
  const std::vector<std::string> ten = rows(10);
  const struct {
    const char* name;
    std::vector<uint8_t> request;
    size_t varbinds;  // in the answer
  } cases[] = {
      {"v2c GET 1", request(kVersion2c, "public", pdu::kGetRequest, rows(1)), 1},
      {"v2c GET 10", request(kVersion2c, "public", pdu::kGetRequest, ten), 10},
      {"v2c GET 10 with misses and computed values",
       request(kVersion2c, "public", pdu::kGetRequest,
               {"1.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.1.1.0", "1.3.6.1.4.1.99999.1.1.9999", "1.3.6.1.9.9",
                "1.3.6.1.2.1.11.1.0", "1.3.6.1.6.3.10.2.1.3.0", "1.3.6.1.2.1.1.2.0", ten[5], ten[6], ten[7]}),
       10},
      {"v2c GETNEXT 10", request(kVersion2c, "public", pdu::kGetNextRequest, ten), 10},
      {"v2c GETBULK 20", request(kVersion2c, "public", pdu::kGetBulkRequest, {"1.3.6.1.4.1.99999.1.2"}, 0, 20), 20},
      {"v2c GETBULK 3x20 (capped at 60)", request(kVersion2c, "public", pdu::kGetBulkRequest, rows(3), 0, 20), 60},
      {"v2c GETBULK 2x20 past the tree's end",
       request(kVersion2c, "public", pdu::kGetBulkRequest, {"1.3.6.1.4.1.99999.1.8.49", "1.3.6.1.4.1.99999.1.8"}, 0,
               20),
       40},
      {"v1 GET 7", request(kVersion1, "public", pdu::kGetRequest, {ten[0], ten[1], ten[2], ten[3], ten[4], ten[5], ten[7]}),
       7},
  };
  auto a = newAgent(makeTree(400), testConfig());
  ASSERT_TRUE(a);
  for (const auto& c : cases) {
    std::vector<uint8_t> answer;
    const double per = allocationsPerRequest(*a, c.request, answer);
    std::printf("%-45s %.2f allocations per request\n", c.name, per);
    EXPECT_EQ(per, 0.0) << c.name;
    auto m = DecodeCommunityMessage(answer);
    ASSERT_TRUE(m.ok()) << c.name;
    EXPECT_EQ(m->ErrorStatus, 0) << c.name;
    EXPECT_EQ(m->VarBinds.size(), c.varbinds) << c.name;
  }
}

// With the inspector listening, a request costs its event: the same number
// of allocations whatever the number of varbinds.
TEST(AgentAllocations, EventsCostTheSameForAnyNumberOfVarBinds) {
  size_t events = 0;
  auto made = NewAgent(makeTree(400), [&events](const PacketEvent&) { ++events; }, testConfig());
  ASSERT_TRUE(made.ok());
  Agent& a = **made;
  std::vector<uint8_t> answer;
  const double one = allocationsPerRequest(a, request(kVersion2c, "public", pdu::kGetRequest, rows(1)), answer);
  const double ten = allocationsPerRequest(a, request(kVersion2c, "public", pdu::kGetRequest, rows(10)), answer);
  const double bulk =
      allocationsPerRequest(a, request(kVersion2c, "public", pdu::kGetBulkRequest, rows(1), 0, 20), answer);
  std::printf("with events: GET 1 %.2f, GET 10 %.2f, GETBULK 20 %.2f allocations per request\n", one, ten, bulk);
  EXPECT_GT(events, 0u);
  EXPECT_EQ(ten, one);
  EXPECT_EQ(bulk, one);
}

// SNMPv3 authPriv pays for its cryptography per message, never per varbind.
TEST(AgentAllocations, V3CostsTheSameForAnyNumberOfVarBinds) {
  Config cfg = testConfig();
  cfg.VersionMode = kVersionV3;
  cfg.V3.SecurityLevel = "authPriv";
  cfg.V3.AuthProtocol = "SHA256";
  cfg.V3.PrivProtocol = "AES";
  auto a = newAgent(makeTree(400), cfg);
  ASSERT_TRUE(a);
  const common::Bytes engineID = *ParseEngineIDHex(a->EngineIDHex());
  const v3test::Keys keys = v3test::makeKeys(v3test::AuthProto::SHA256, v3test::PrivProto::AES128, "GlimTorq60817?",
                                             "VendKops39052%", engineID);
  auto v3request = [&](uint8_t pduType, size_t n, int32_t maxRepetitions) {
    v3test::Request r;
    r.flags = v3flags::kReportable | v3flags::kAuth | v3flags::kPriv;
    r.engineID = engineID;
    r.boots = a->Config().V3.EngineBoots;
    r.time = a->EngineTime();
    r.user = "upsmon";
    r.pduType = pduType;
    r.maxRepetitions = maxRepetitions;
    for (const std::string& o : rows(n)) r.oids.push_back(*oidtree::ParseOID(o));
    return v3test::encodeRequest(r, keys);
  };
  std::vector<uint8_t> answer;
  const double one = allocationsPerRequest(*a, v3request(pdu::kGetRequest, 1, 0), answer);
  const double ten = allocationsPerRequest(*a, v3request(pdu::kGetRequest, 10, 0), answer);
  const double bulk = allocationsPerRequest(*a, v3request(pdu::kGetBulkRequest, 1, 20), answer);
  std::printf("v3 authPriv: GET 1 %.2f, GET 10 %.2f, GETBULK 20 %.2f allocations per request\n", one, ten, bulk);
  EXPECT_GT(answer.size(), 500u);  // the bulk answer came back
  EXPECT_EQ(ten, one);
  EXPECT_EQ(bulk, one);
}
