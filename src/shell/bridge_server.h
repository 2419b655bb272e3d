// The page bridge: the page's only way into the program. HTTP/1.1 on a
// loopback address; `POST /api/call/<Operation>` with a JSON array of
// arguments, `GET /api/events` as a Server-Sent Events stream, and the page's
// own files. Every /api/ request must come from loopback, carry the session
// token and name this server in its Host header; a page of another origin is
// refused.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace httplib {
class Server;
}

namespace shell {

inline constexpr const char* kTokenHeader = "X-Corvane-Token";

// A numeric loopback address (127.0.0.0/8, ::1, ::ffff:127.x.y.z).
bool IsLoopbackAddress(const std::string& addr);
// An http:// URL whose host is localhost or a loopback address.
bool IsLoopbackURL(const std::string& url);

// One of the page's files, with the variants compressed at build time
// (empty when there is none).
struct StaticFile {
  std::string mime;
  std::string_view body;
  std::string_view gzip = {};
  std::string_view brotli = {};
};

// Runs one named operation with its JSON arguments; the result is sent as JSON.
using CallHandler = std::function<common::Result<nlohmann::json>(const std::string& op, const nlohmann::json& args)>;

class BridgeServer {
 public:
  BridgeServer(CallHandler handler, std::map<std::string, StaticFile> files);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // `host` must be a loopback address; port 0 picks a free port.
  common::Status Start(const std::string& host, int port);
  void Stop();

  int Port() const { return port_; }
  const std::string& Token() const { return token_; }
  // http://HOST:PORT
  std::string URL() const;

  // Queues one event for every connected event stream. A stream that cannot
  // keep up loses its oldest events rather than slowing the caller.
  void Emit(const std::string& name, const nlohmann::json& data);
  size_t StreamCount() const;
  // Event streams opened since the start; a change means a page (re)joined.
  uint64_t StreamsOpened() const { return opened_.load(); }

 private:
  struct Stream {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> pending;
  };
  bool allowed(const std::string& host, const std::string& origin, const std::string& remote) const;

  CallHandler handler_;
  std::map<std::string, StaticFile> files_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string host_;
  int port_ = 0;
  std::string token_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex streamsMu_;
  std::set<std::shared_ptr<Stream>> streams_;
  std::atomic<uint64_t> opened_{0};
};

// A fresh random session token (hex).
std::string NewToken();

}  // namespace shell
