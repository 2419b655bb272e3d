/*
 * Maps the command line's bind text to a bind-mode name and an IP address string. The address is
 * left empty for the three wildcard modes, and only surrounding whitespace is removed.
 */
#include "ctl/bind_text.h"

#include "common/text.h"

namespace ctl {

common::Result<std::pair<std::string, std::string>> BindFromText(const std::string& text) {
  const std::string t(common::TrimSpace(text));
  if (t == "0.0.0.0") return std::make_pair(std::string("ipv4_any"), std::string());
  if (t == "::" || t == "[::]") return std::make_pair(std::string("ipv6_any"), std::string());
  if (t == "dual" || t == "*") return std::make_pair(std::string("dual_stack"), std::string());
  if (t.empty()) return common::Error("--bind needs an address: 0.0.0.0, ::, dual, or one IP address");
  // Any remaining text with a colon counts as IPv6, and square brackets are stripped, so
  // "[fe80::1]" gives fe80::1. Anything else is passed on as IPv4 unchecked.
  if (t.find(':') != std::string::npos) {
    std::string ip = t;
    if (ip.size() > 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
    return std::make_pair(std::string("specific_ipv6"), ip);
  }
  return std::make_pair(std::string("specific_ipv4"), t);
}

}  // namespace ctl
