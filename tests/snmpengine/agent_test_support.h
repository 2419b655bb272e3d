// Shared by the agent tests: trees, an event recorder, a raw UDP manager
// speaking our codec, and a runner for the Net-SNMP command-line tools.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "oidtree/tree.h"
#include "snmpengine/agent.h"
#include "snmpengine/message.h"

namespace agenttest {

using namespace snmpengine;
using oidtree::OID;

// Dereferences the parsed OID without a check, so callers pass only well-formed dotted strings.
inline oidtree::Node node(const std::string& oid, const char* type, common::Value v) {
  oidtree::Node n;
  n.Oid = *oidtree::ParseOID(oid);
  n.ASNType = type;
  n.Value = std::move(v);
  return n;
}

// The system group, snmpInPkts.0, a Counter64 between two Integers, and
// `extra` generated rows under 1.3.6.1.4.1.99999 of every value type.
inline std::shared_ptr<oidtree::Tree> makeTree(size_t extra = 0) {
  std::vector<oidtree::Node> nodes = {
      node("1.3.6.1.2.1.1.1.0", "OctetString", std::string("Corvane test UPS")),
      node("1.3.6.1.2.1.1.2.0", "ObjectIdentifier", std::string("1.3.6.1.4.1.534.1")),
      node("1.3.6.1.2.1.1.3.0", "TimeTicks", uint32_t{12345678}),
      node("1.3.6.1.2.1.1.5.0", "OctetString", std::string("ups-test")),
      node("1.3.6.1.2.1.11.1.0", "Counter32", uint32_t{999999}),
      node("1.3.6.1.2.1.31.1.1.1.5.1", "Integer", int64_t{5}),
      node("1.3.6.1.2.1.31.1.1.1.6.1", "Counter64", uint64_t{1} << 40),
      node("1.3.6.1.2.1.31.1.1.1.7.1", "Integer", int64_t{7}),
  };
  // The order must match the `i % 8` switch below, which gives each type a value of the matching
  // kind. Cases 2 to 4 (Gauge32, Counter32, TimeTicks) share the default branch.
  const char* types[] = {"Integer", "OctetString", "Gauge32", "Counter32", "TimeTicks", "IpAddress", "Counter64",
                         "ObjectIdentifier"};
  for (size_t i = 0; i < extra; ++i) {
    // The column is `i % 8 + 1` and the row is `i / 8 + 1`. For example, i = 9 gives
    // 1.3.6.1.4.1.99999.1.2.2, an OctetString holding "row 9", and i = 13 gives the IpAddress
    // 10.0.0.13. Case 0 yields `i - 1000`, which is negative for small i.
    const std::string oid = "1.3.6.1.4.1.99999.1." + std::to_string(i % 8 + 1) + "." + std::to_string(i / 8 + 1);
    const char* t = types[i % 8];
    common::Value v;
    switch (i % 8) {
      case 0: v = int64_t(i) - 1000; break;
      case 1: v = "row " + std::to_string(i); break;
      case 5: v = "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256); break;
      case 7: v = "1.3.6.1.4.1." + std::to_string(i); break;
      case 6: v = uint64_t(i) << 33; break;
      default: v = uint64_t(i); break;
    }
    nodes.push_back(node(oid, t, std::move(v)));
  }
  auto t = std::make_shared<oidtree::Tree>();
  t->ReplaceAll(std::move(nodes));
  return t;
}

class EventLog {
 public:
  // The lambda captures `this`, so the EventLog must outlive every agent given this callback.
  EventCallback callback() {
    return [this](const PacketEvent& e) {
      std::lock_guard lock(mu_);
      events_.push_back(e);
      arrivals_.push_back(std::chrono::steady_clock::now());
      // Wakes any `waitFor` so it can recheck the event count.
      cv_.notify_all();
    };
  }
  std::vector<PacketEvent> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::chrono::steady_clock::time_point> arrivals() {
    std::lock_guard lock(mu_);
    return arrivals_;
  }
  // Waits (bounded) until at least n events arrived.
  bool waitFor(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    // The predicate covers spurious wakeups. The result is false only when the limit passes with
    // fewer than n events.
    return cv_.wait_for(lock, limit, [&] { return events_.size() >= n; });
  }
  // After a clear, counts for `waitFor` start again from zero, which `setSummary()` relies on.
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
    arrivals_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<PacketEvent> events_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
};

inline Config testConfig(const char* mode = kBindSpecificIP, const char* ip = "127.0.0.1", int64_t port = 0) {
  Config c = DefaultConfig("ups-test", "UPS-TEST", port);
  c.BindMode = mode;
  c.BindIP = ip;
  c.ReadCommunity = "public";
  return c;
}

// Passes an empty callback when no log is given, and drops the error, returning nullptr on
// failure.
inline std::unique_ptr<Agent> newAgent(std::shared_ptr<oidtree::Tree> tree, Config cfg, EventLog* log = nullptr) {
  auto a = NewAgent(std::move(tree), log ? log->callback() : EventCallback{}, std::move(cfg));
  if (!a.ok()) return nullptr;
  return std::move(*a);
}

// A request datagram of our own making.
inline std::vector<uint8_t> request(int64_t version, const std::string& community, uint8_t pduType,
                                    const std::vector<std::string>& oids, int32_t a = 0, int32_t b = 0,
                                    uint32_t requestID = 42) {
  std::vector<oidtree::VarBind> vbs;
  for (const auto& o : oids) {
    oidtree::VarBind vb;
    vb.Oid = *oidtree::ParseOID(o);
    // 0x05 is the BER NULL tag, the empty value a GET-style request carries.
    vb.Type = 0x05;
    vbs.push_back(vb);
  }
  PDURecord p;
  p.Type = pduType;
  p.RequestID = requestID;
  // `a` and `b` fill error-status and error-index, which a GetBulk PDU reads as non-repeaters and
  // max-repetitions.
  p.ErrorStatus = a;
  p.ErrorIndex = b;
  const oidtree::VarBindList list(vbs);
  // Points to a local list, which stays alive because encoding finishes before the function
  // returns.
  p.VarBinds = &list;
  BerWriter w;
  (void)EncodeCommunityMessage(w, version, community, p);
  return w.Bytes();
}

// A UDP socket on loopback talking to one agent endpoint.
class Manager {
 public:
  Manager(const std::string& ip, int port) {
    // Any colon in the address selects IPv6.
    const bool v6 = ip.find(':') != std::string::npos;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&to_);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET6, ip.c_str(), &a->sin6_addr);
      toLen_ = sizeof(sockaddr_in6);
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&to_);
      a->sin_family = AF_INET;
      a->sin_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET, ip.c_str(), &a->sin_addr);
      toLen_ = sizeof(sockaddr_in);
    }
  }
  ~Manager() { ::close(fd_); }
  void send(const std::vector<uint8_t>& d) {
    ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to_), toLen_);
  }
  std::optional<std::vector<uint8_t>> receive(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    // Only a single ready descriptor counts. A timeout or a poll error both return nullopt.
    if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
    // 65536 bytes holds any UDP datagram.
    std::vector<uint8_t> buf(65536);
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return buf;
  }

 private:
  int fd_ = -1;
  sockaddr_storage to_{};
  socklen_t toLen_ = 0;
};

struct ToolResult {
  int exitCode = -1;
  std::string out;  // standard output and standard error
};

// Runs a Net-SNMP tool with a one-second timeout and no retries, numeric
// output, no MIBs and no user configuration.
inline ToolResult runTool(const std::string& tool, const std::string& args) {
  // A private state folder for the tools, removed when the tests end.
  struct StateDir {
    std::string path;
    StateDir() {
      char dir[] = "/tmp/corvane-netsnmp-XXXXXX";
      // If the folder cannot be made, `path` stays empty and the destructor removes nothing.
      if (::mkdtemp(dir) == nullptr) return;
      path = dir;
      // Net-SNMP announces creating this on first use; create it beforehand.
      ::mkdir((path + "/cert_indexes").c_str(), 0700);
    }
    ~StateDir() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  };
  // Static, so one folder is made on the first call and removed at program exit.
  static const StateDir state;
  // The `2>&1` merges standard error into `out`, so Net-SNMP's error lines, including the
  // "Reason:" line, can be searched there.
  const std::string cmd = "env SNMPCONFPATH=/nonexistent SNMP_PERSISTENT_DIR=" + state.path +
                          " MIBS= MIBDIRS=/nonexistent " + tool +
                          " -t 1 -r 0 -m '' -On " + args + " 2>&1";
  ToolResult r;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (f == nullptr) return r;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
  const int st = ::pclose(f);
  // A tool killed by a signal reports -1, the same as a failed `popen`.
  r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Splits on newlines and skips empty lines, so "a\n\nb" gives {"a", "b"}.
inline std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace agenttest
