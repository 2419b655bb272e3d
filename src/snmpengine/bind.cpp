/*
 * Opens the agent's UDP sockets for a bind mode and lists local addresses. openSockets checks the
 * port and maps the mode to one or two openOne calls. openOne formats the address text and calls
 * listen, which opens and binds one socket. Failures pass through bindFailure, which wraps the
 * cause in a PortBindError. In dual stack the IPv6 socket takes the port the IPv4 socket received.
 * ListLocalAddresses gathers loopback and interface addresses, filters and de-duplicates them, and
 * sorts the result.
 */
#include "snmpengine/bind.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "common/text.h"
#include "snmpengine/netaddr.h"

namespace snmpengine {

using common::Error;

// The cause's message is appended to the prefix, and the cause is also kept whole under the kind
// tag so callers can tell bind failures apart.
common::Error PortBindError::ToError() const {
  return Error::WithCause("Port Error on " + Network + " " + Address + ": " + Err.Message(), Err, kPortBindErrorKind);
}

namespace {

Error bindFailure(const std::string& network, const std::string& address, Error cause) {
  return PortBindError{network, address, std::move(cause)}.ToError();
}

// One UDP socket of `network` bound to `ip`:`port`; the address text is the
// one shown in errors.
common::Result<UDPSocket> listen(const std::string& network, const IPAddr& ip, int port, const std::string& address,
                                 int& boundPort) {
  const bool v6 = network == "udp6";
  auto sock = platform::DatagramSocket::Open(v6 ? AF_INET6 : AF_INET);
  if (!sock) return bindFailure(network, address, sock.error());
  sockaddr_storage ss{};
  socklen_t len = 0;
  // sockaddr_storage holds either family, and len tells Bind which one was filled in.
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    a->sin6_addr = ip.V6;
    len = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    a->sin_addr = ip.V4;
    len = sizeof(sockaddr_in);
  }
  if (auto st = sock->Bind(reinterpret_cast<sockaddr*>(&ss), len); !st) {
    return bindFailure(network, address, st.error());
  }
  // Takes the port the socket reports after binding, so a request for port 0 yields the port the
  // system chose.
  boundPort = sock->LocalPort();
  return UDPSocket{std::move(*sock), network};
}

IPAddr anyV4() { return *ParseIP("0.0.0.0"); }
IPAddr anyV6() { return *ParseIP("::"); }

// The specific modes bind IPv6 addresses as given; an IPv4-mapped address is
// bound as its IPv4 form.
common::Result<OpenedSockets> openOne(const std::string& network, const IPAddr& ip, int port) {
  OpenedSockets out;
  const bool v6 = network == "udp6";
  // IPv6 hosts are wrapped in brackets so host:port stays unambiguous, as in "[::1]:1161".
  const std::string host = v6 ? "[" + ip.Text + "]" : ip.Text;
  auto s = listen(network, ip, port, host + ":" + std::to_string(port), out.BoundPort);
  if (!s) return s.error();
  out.Sockets.push_back(std::move(*s));
  out.Endpoints.push_back(network + "://" + host + ":" + std::to_string(out.BoundPort));
  return out;
}

}  // namespace

void closeSockets(std::vector<UDPSocket>& sockets) { sockets.clear(); }

common::Result<OpenedSockets> openSockets(std::string_view mode, std::string_view ipText, int64_t port) {
  // Checked before anything is opened. The error names network "udp" because no family has been
  // chosen yet.
  if (port < 0 || port > 65535) {
    return bindFailure("udp", ":" + std::to_string(port), Error("invalid UDP port"));
  }
  const int p = static_cast<int>(port);
  const std::string m(mode);
  // An empty mode means the same as ipv4_any.
  if (m.empty() || m == "ipv4_any") return openOne("udp4", anyV4(), p);
  if (m == "ipv6_any") return openOne("udp6", anyV6(), p);
  if (m == "dual_stack") {
    auto first = openOne("udp4", anyV4(), p);
    if (!first) return first;
    // IPv6 binds the port IPv4 actually got, so both sockets share one port even when 0 was asked
    // for.
    const int q = first->BoundPort;
    auto second = openOne("udp6", anyV6(), q);
    if (!second) {
      // If IPv6 fails, the already open IPv4 socket is dropped before the error is returned.
      closeSockets(first->Sockets);
      return second.error();
    }
    first->Sockets.push_back(std::move(second->Sockets[0]));
    first->Endpoints.push_back(second->Endpoints[0]);
    return first;
  }
  const std::string given(ipText);
  // The address is parsed from the trimmed text, but errors quote the text as given.
  const auto ip = ParseIP(common::TrimSpace(ipText));
  if (m == "specific_ip") {
    if (!ip) return bindFailure("udp", given, Error("invalid IP address " + common::Quote(given)));
    return openOne(ip->IsV4 ? "udp4" : "udp6", *ip, p);
  }
  if (m == "specific_ipv4") {
    if (!ip || !ip->IsV4) return bindFailure("udp4", given, Error("invalid IPv4 address " + common::Quote(given)));
    return openOne("udp4", *ip, p);
  }
  if (m == "specific_ipv6") {
    if (!ip || ip->IsV4) return bindFailure("udp6", given, Error("invalid IPv6 address " + common::Quote(given)));
    return openOne("udp6", *ip, p);
  }
  // An unknown mode gets a plain error, not a PortBindError.
  return Error("unsupported BindMode " + common::Quote(mode));
}

void to_json(nlohmann::json& j, const LocalAddress& a) {
  j = nlohmann::json{{"interface", a.Interface}, {"ip", a.IP}, {"isIpv6", a.IsIPv6}, {"isLoopback", a.IsLoop}};
}

std::vector<LocalAddress> ListLocalAddresses() {
  std::vector<LocalAddress> out;
  std::set<std::string> seen;
  auto add = [&](const std::string& name, const IPAddr& ip) {
    if (ip.IsUnspecified() || ip.IsMulticast() || ip.IsLinkLocalUnicastV6()) return;
    if (!seen.insert(ip.Text).second) return;
    out.push_back(LocalAddress{name, ip.Text, !ip.IsV4, ip.IsLoopback()});
  };
  add("loopback", *ParseIP("127.0.0.1"));
  add("loopback", *ParseIP("::1"));
  for (const auto& i : platform::ListInterfaceAddresses()) {
    if (auto ip = IPFromSockaddr(reinterpret_cast<const sockaddr*>(&i.Addr))) add(i.Interface, *ip);
  }
  std::stable_sort(out.begin(), out.end(), [](const LocalAddress& a, const LocalAddress& b) {
    if (a.IsIPv6 != b.IsIPv6) return !a.IsIPv6;
    return a.IP < b.IP;
  });
  return out;
}

}  // namespace snmpengine
