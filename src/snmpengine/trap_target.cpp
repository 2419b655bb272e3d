#include "snmpengine/trap_target.h"

#include <optional>

#include "common/text.h"
#include "snmpengine/netaddr.h"

namespace snmpengine {

using common::Error;

namespace {

// host and port split at the last ":" with the rules of a "host:port" text:
// a host containing ":" must be in square brackets, and a port must be there
// (possibly empty). Absent when the text is not of that form.
std::optional<TrapTarget> splitHostPort(std::string_view s) {
  const size_t i = s.rfind(':');
  if (i == std::string_view::npos) return std::nullopt;
  std::string_view host;
  if (!s.empty() && s[0] == '[') {
    const size_t end = s.find(']');
    if (end == std::string_view::npos || end + 1 != i) return std::nullopt;
    host = s.substr(1, end - 1);
    if (host.find('[') != std::string_view::npos) return std::nullopt;
    if (s.substr(end + 1).find(']') != std::string_view::npos) return std::nullopt;
  } else {
    host = s.substr(0, i);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
    if (host.find('[') != std::string_view::npos || host.find(']') != std::string_view::npos) return std::nullopt;
  }
  const std::string_view port = s.substr(i + 1);
  if (port.find('[') != std::string_view::npos || port.find(']') != std::string_view::npos) return std::nullopt;
  return TrapTarget{std::string(host), std::string(port)};
}

// A DNS name as a resolver takes it: letters, digits, "-", "_" and dots
// between non-empty labels, at most 253 bytes.
bool isHostName(std::string_view h) {
  if (h.empty() || h.size() > 253 || h.front() == '.' || h.find("..") != std::string_view::npos) return false;
  for (char c : h) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Addresses are checked here, when a receiver is configured, so a typo is
// refused at once instead of failing every trap later; names are resolved
// only when a trap is sent.
common::Result<TrapTarget> checked(TrapTarget t, std::string_view text) {
  if (t.Port.empty()) t.Port = kDefaultTrapPort;
  auto port = common::ParseUint64(t.Port);
  if (!port || *port < 1 || *port > 65535) {
    return Error("invalid port " + common::Quote(t.Port) + " in trap target " + common::Quote(text) + " (use 1-65535)");
  }
  if (auto ip = ParseIP(t.Host)) {
    t.Host = ip->Text;
  } else if (!isHostName(t.Host)) {
    return Error("invalid host " + common::Quote(t.Host) + " in trap target " + common::Quote(text));
  }
  return t;
}

}  // namespace

common::Result<TrapTarget> parseTrapTarget(std::string_view text) {
  const std::string_view s = common::TrimSpace(text);
  if (s.empty()) return Error("empty trap target");
  if (auto hp = splitHostPort(s)) {
    if (hp->Host.empty()) return Error("missing host in trap target " + common::Quote(text));
    return checked(std::move(*hp), text);
  }
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
    if (auto ip = ParseIP(s.substr(1, s.size() - 2))) return TrapTarget{ip->Text, kDefaultTrapPort};
  }
  if (auto ip = ParseIP(s)) return TrapTarget{ip->Text, kDefaultTrapPort};
  if (s.find(':') == std::string_view::npos) return checked(TrapTarget{std::string(s), kDefaultTrapPort}, text);
  return Error("invalid trap target address " + common::Quote(text) + " (use [ipv6]:port for IPv6)");
}

std::string TrapTarget::Text() const {
  return (Host.find(':') != std::string::npos ? "[" + Host + "]" : Host) + ":" + Port;
}

}  // namespace snmpengine
