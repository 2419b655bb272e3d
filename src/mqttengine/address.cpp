#include "mqttengine/address.h"

#include <vector>

#include "common/text.h"
#include "mqttengine/config.h"

namespace mqttengine {

namespace {

bool hasPrefixFold(std::string_view s, std::string_view prefix) {
  // Only s is lower-cased, so prefix must already be lower-case.
  return s.size() >= prefix.size() && common::ToLower(s.substr(0, prefix.size())) == prefix;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so an instance ID that contains the placeholder is
  // not expanded again.
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

}  // namespace

std::string normalizeBrokerURL(std::string_view raw) {
  std::string_view s = common::TrimSpace(raw);
  if (s.empty()) return kFallbackBrokerURL;
  if (hasPrefixFold(s, "mqtts://")) return "tls://" + std::string(s.substr(8));
  if (s.find("://") == std::string_view::npos) return "tls://" + std::string(s);
  return std::string(s);
}

common::Result<BrokerAddress> parseBrokerAddress(std::string_view normalized) {
  const size_t sep = normalized.find("://");
  if (sep == std::string_view::npos) return common::Error("missing scheme");
  const std::string scheme = common::ToLower(normalized.substr(0, sep));
  BrokerAddress a;
  // mqtts is still accepted here for input that did not pass through normalizeBrokerURL.
  if (scheme == "tls" || scheme == "ssl" || scheme == "mqtts") {
    a.TLS = true;
    a.Port = 8883;
  } else if (scheme == "tcp" || scheme == "mqtt") {
    a.TLS = false;
    a.Port = 1883;
  } else {
    return common::Error("unsupported scheme " + common::Quote(scheme) + " (use tls:// or tcp://)");
  }
  std::string_view rest = normalized.substr(sep + 3);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (const size_t slash = rest.find_first_of("/?#"); slash != std::string_view::npos) {
    return common::Error("unexpected path " + common::Quote(rest.substr(slash)) + " in the broker address");
  }
  // An '@' anywhere after the scheme is taken as credentials.
  if (rest.find('@') != std::string_view::npos) {
    return common::Error("credentials in the broker address are not used; set the user name and password instead");
  }
  std::string_view port;
  // "[::1]:8883" gives host "::1" and port 8883; "[::1]" alone keeps the scheme's default port.
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return common::Error("unterminated IPv6 address");
    a.Host = std::string(rest.substr(1, close - 1));
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return common::Error("unexpected text after the IPv6 address");
      port = after.substr(1);
      if (port.empty()) return common::Error("missing port after \":\"");
    }
  } else if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    // More than one colon outside brackets is taken as an unbracketed IPv6 address.
    if (rest.find(':') != colon) return common::Error("an IPv6 address needs brackets, as in [::1]:8883");
    a.Host = std::string(rest.substr(0, colon));
    port = rest.substr(colon + 1);
    if (port.empty()) return common::Error("missing port after \":\"");
  } else {
    a.Host = std::string(rest);
  }
  if (a.Host.empty()) return common::Error("missing host");
  if (!port.empty()) {
    auto n = common::ParseInt64(port);
    // Non-numeric text and ports outside 1–65535 are refused.
    if (!n || *n < 1 || *n > 65535) return common::Error("invalid port " + common::Quote(port));
    a.Port = static_cast<int>(*n);
  }
  return a;
}

std::string redactBrokerURL(std::string_view url) {
  const size_t sep = url.find("://");
  // Without a scheme, the authority is taken to start at the beginning.
  const size_t start = sep == std::string_view::npos ? 0 : sep + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  const size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

std::string resolveTopicBase(std::string_view topicTemplate, std::string_view instanceID) {
  std::string base(common::TrimSpace(topicTemplate));
  if (base.empty()) base = kDefaultTopicTemplate;
  replaceAll(base, "{ups_id}", instanceID);
  replaceAll(base, "<ups_id>", instanceID);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string cleanPath(std::string_view path) {
  // The cleaning is by text alone; the file system is never consulted.
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // ".." removes the previous element unless that element is itself "..".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        // In a rooted path, ".." at the root is dropped, so "/../a" gives "/a"; a relative path
        // keeps it, so "a/../../b" gives "../b".
        parts.push_back(elem);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // A path that cleans to nothing, such as "a/..", gives ".".
  return out.empty() ? "." : out;
}

std::string resolveCertPath(std::string_view path, std::string_view baseDir) {
  std::string_view p = common::TrimSpace(path);
  // Blank input gives empty text, not ".".
  if (p.empty()) return {};
  if (p.front() == '/' || baseDir.empty()) return cleanPath(p);
  // A relative path is joined onto baseDir, so "certs/ca.pem" under "/etc/x" gives
  // "/etc/x/certs/ca.pem".
  return cleanPath(std::string(baseDir) + "/" + std::string(p));
}

}  // namespace mqttengine
