/*
 * Serves the page over HTTP on a loopback address: operation calls, a Server-Sent Events stream
 * and the built page files, each gated by allowed(), and the /api/ routes also by the token. Start
 * registers the three routes, binds, and runs the accept loop on its own thread; Stop sets
 * stopping_, wakes every stream and joins that thread. Emit and the event route share streams_
 * under streamsMu_. Emit queues a frame on each Stream under the stream's own mutex, and that
 * stream's content provider drains the queue on a server worker thread. Every answer goes out
 * through sendBody with a fixed length.
 */
#include "shell/bridge_server.h"

#include "platform/net.h"
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <httplib.h>

#include "common/text.h"
#include "shell/content_coding.h"

namespace shell {

namespace {

// This is how many frames a stream may hold before Emit drops the oldest.
constexpr size_t kStreamBacklog = 64;
// Start passes this to the library, which refuses larger request bodies.
constexpr size_t kMaxBody = 64u << 20;  // walk dumps uploaded from the browser


bool tokenEquals(const std::string& a, const std::string& b) {
  // Empty tokens never match, and CRYPTO_memcmp takes the same time wherever the bytes differ.
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Answers below this size go out as they are: compressing them saves nothing.
constexpr size_t kCompressAbove = 1024;

// Sends a body of known length, coded as given. The library would compress
// bodies set as content itself (with Brotli at its slowest quality when the
// browser offers it), but never a fixed-length provider's.
void sendBody(httplib::Response& res, std::shared_ptr<const std::string> owner, std::string_view body,
              const std::string& mime, Coding coding) {
  // Vary is set on every answer, even empty or uncoded ones, so caches keep coded and plain
  // answers apart.
  res.set_header("Vary", "Accept-Encoding");
  // An empty body is sent as plain content, without Content-Encoding.
  if (body.empty()) return res.set_content("", mime.c_str());
  if (coding != Coding::kIdentity) res.set_header("Content-Encoding", CodingName(coding));
  // The lambda holds `owner` so the string behind `body` lives until the library has written it.
  // Static files pass a null owner because their views are not owned here.
  res.set_content_provider(body.size(), mime.c_str(),
                           [owner = std::move(owner), body](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(body.data() + offset, length);
                           });
}

// A dynamic answer: gzipped at the fastest level when accepted and worth it.
void sendDynamic(httplib::Response& res, const httplib::Request& req, std::string body, const std::string& mime) {
  Coding coding = Coding::kIdentity;
  // Only bodies over 1024 bytes are gzipped, and only when gzip is accepted. If GzipFast returns
  // empty, the plain body is sent instead.
  if (body.size() > kCompressAbove && ParseAcceptEncoding(req.get_header_value("Accept-Encoding")).gzip) {
    if (std::string packed = GzipFast(body); !packed.empty()) {
      body = std::move(packed);
      coding = Coding::kGzip;
    }
  }
  auto owner = std::make_shared<const std::string>(std::move(body));
  // The view is taken before `owner` is moved; moving the shared_ptr leaves the string's bytes
  // where they are.
  const std::string_view view = *owner;
  sendBody(res, std::move(owner), view, mime, coding);
}

void sendError(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  auto owner = std::make_shared<const std::string>(nlohmann::json{{"error", message}}.dump());
  const std::string_view view = *owner;
  sendBody(res, std::move(owner), view, "application/json", Coding::kIdentity);
}

// The build-time variant of a page file the browser accepts, else the file itself.
void sendStatic(httplib::Response& res, const httplib::Request& req, const StaticFile& f) {
  const AcceptedCodings accepted = ParseAcceptEncoding(req.get_header_value("Accept-Encoding"));
  // Brotli is preferred when both codings are accepted and both variants exist.
  if (accepted.brotli && !f.brotli.empty()) return sendBody(res, nullptr, f.brotli, f.mime, Coding::kBrotli);
  if (accepted.gzip && !f.gzip.empty()) return sendBody(res, nullptr, f.gzip, f.mime, Coding::kGzip);
  sendBody(res, nullptr, f.body, f.mime, Coding::kIdentity);
}

}  // namespace

bool IsLoopbackAddress(const std::string& addr) {
  in_addr a4{};
  // Checks whether the first octet, in host byte order, is 127.
  if (inet_pton(AF_INET, addr.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (inet_pton(AF_INET6, addr.c_str(), &a6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
    // For an IPv4-mapped address, byte 12 holds the first IPv4 octet.
    return IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127;
  }
  return false;
}

bool IsLoopbackURL(const std::string& url) {
  constexpr std::string_view kScheme = "http://";
  if (url.rfind(kScheme, 0) != 0) return false;
  const std::string hostPort = url.substr(kScheme.size());
  const size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos || hostPort.find('/') < colon) return false;
  std::string host = hostPort.substr(0, colon);
  // The brackets are stripped, so "[::1]" is checked as "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host == "localhost" || IsLoopbackAddress(host);
}

std::string NewToken() {
  unsigned char raw[24];
  // 24 random bytes, hex-encoded.
  if (RAND_bytes(raw, sizeof raw) != 1) std::abort();  // no secure randomness: nothing safe to do
  return common::HexEncode(raw, sizeof raw);
}

BridgeServer::BridgeServer(CallHandler handler, std::map<std::string, StaticFile> files)
    : handler_(std::move(handler)), files_(std::move(files)), token_(NewToken()) {}

BridgeServer::~BridgeServer() { Stop(); }

std::string BridgeServer::URL() const {
  const bool v6 = host_.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

bool BridgeServer::allowed(const std::string& host, const std::string& origin, const std::string& remote) const {
  if (!IsLoopbackAddress(remote)) return false;
  const std::string self = URL().substr(7);  // HOST:PORT
  const std::string local = "localhost:" + std::to_string(port_);
  // The Host header must name this server by its address or as localhost with the same port; any
  // other name is refused, even one that resolves to loopback.
  if (host != self && host != local) return false;
  // Browsers send Origin on cross-origin requests and on POSTs: it must be our own page.
  return origin.empty() || origin == "http://" + self || origin == "http://" + local;
}

common::Status BridgeServer::Start(const std::string& host, int port) {
  // Host names fail here, "localhost" included, because IsLoopbackAddress takes numeric addresses
  // only.
  if (!IsLoopbackAddress(host)) return common::Error("the page server listens on loopback only, not " + common::Quote(host));
  host_ = host;
  server_ = std::make_unique<httplib::Server>();
  auto& svr = *server_;
  // Each open event stream keeps a worker busy while it waits, so the 24 threads bound the open
  // streams plus the calls running at once.
  svr.new_task_queue = [] { return new httplib::ThreadPool(24); };
  svr.set_keep_alive_timeout(2);
  svr.set_payload_max_length(kMaxBody);

  svr.Post(R"(/api/call/([A-Za-z0-9]+))", [this](const httplib::Request& req, httplib::Response& res) {
    if (!allowed(req.get_header_value("Host"), req.get_header_value("Origin"), req.remote_addr) ||
        !tokenEquals(req.get_header_value(kTokenHeader), token_)) {
      return sendError(res, 403, "forbidden");
    }
    // An empty body means no arguments. Parsing with exceptions off yields a discarded value for
    // bad JSON, which is then answered with 400.
    nlohmann::json args = nlohmann::json::parse(req.body.empty() ? "[]" : req.body, nullptr, false);
    if (args.is_discarded() || !args.is_array()) return sendError(res, 400, "arguments must be a JSON array");
    // `out` gets a value here because the call below may throw before assigning one.
    common::Result<nlohmann::json> out = common::Error("no handler");
    try {
      out = handler_(req.matches[1].str(), args);
    } catch (const std::exception& e) {
      // A handler that throws is a bug; the page still gets an answer.
      out = common::Error(std::string("internal error: ") + e.what());
    }
    // A handler's error reaches the page as 422 with its message.
    if (!out) return sendError(res, 422, out.error().Message());
    // The replace handler writes invalid UTF-8 in strings as replacement characters instead of
    // throwing.
    sendDynamic(res, req, out->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
  });

  svr.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
    std::string token = req.get_header_value(kTokenHeader);
    // The query parameter is a fallback for clients that cannot set headers, such as a browser's
    // EventSource.
    if (token.empty()) token = req.get_param_value("token");
    if (!allowed(req.get_header_value("Host"), req.get_header_value("Origin"), req.remote_addr) ||
        !tokenEquals(token, token_)) {
      return sendError(res, 403, "forbidden");
    }
    auto stream = std::make_shared<Stream>();
    {
      std::lock_guard lock(streamsMu_);
      streams_.insert(stream);
      ++opened_;
    }
    // Each event is written as it comes, uncoded: the library never
    // compresses an event stream, and nothing here holds one back.
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](size_t, httplib::DataSink& sink) {
          std::deque<std::string> batch;
          {
            std::unique_lock lock(stream->mu);
            // Waits at most one second; a wake with nothing queued sends a keep-alive comment
            // instead.
            stream->cv.wait_for(lock, std::chrono::seconds(1),
                                [&] { return stopping_.load() || !stream->pending.empty(); });
            // The swap takes every queued frame and leaves the queue empty, so writing happens
            // outside the lock and Emit is not held up.
            batch.swap(stream->pending);
          }
          if (stopping_) return false;
          // An SSE comment line of 14 bytes keeps the connection busy, and a write to a client
          // that has gone fails and ends the stream.
          if (batch.empty()) return sink.write(": keep-alive\n\n", 14);
          for (const std::string& e : batch)
            if (!sink.write(e.data(), e.size())) return false;
          return true;
        },
        [this, stream](bool) {
          // Runs when the connection ends, so Emit stops queueing for this stream.
          std::lock_guard lock(streamsMu_);
          streams_.erase(stream);
        });
  });

  svr.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    // Page files check only the peer and the Host header; an empty Origin is passed and no token
    // is needed.
    if (!allowed(req.get_header_value("Host"), "", req.remote_addr)) return sendError(res, 403, "forbidden");
    std::string path = req.path == "/" ? "/index.html" : req.path;
    auto it = files_.find(path);
    if (it == files_.end()) return sendError(res, 404, "not found");
    // no-store makes every reload fetch the files afresh.
    res.set_header("Cache-Control", "no-store");
    sendStatic(res, req, it->second);
  });

  // The library's own options would let a second copy share the port.
  svr.set_socket_options([](socket_t sock) { platform::ClaimPortAlone(sock, true); });
  // bind_to_any_port returns the chosen port or -1; for a given port, -1 signals failure.
  const int bound = port == 0 ? svr.bind_to_any_port(host) : (svr.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) return common::Error("listen on " + host + ":" + std::to_string(port) + ": address unavailable");
  port_ = bound;
  // Start returns after the bind, so Port() and URL() are valid once it succeeds.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return common::Ok();
}

void BridgeServer::Stop() {
  if (!server_) return;
  // The flag is set before the streams are notified, so each waiting stream's predicate sees it
  // and the stream ends.
  stopping_ = true;
  {
    std::lock_guard lock(streamsMu_);
    for (const auto& s : streams_) s->cv.notify_all();
  }
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

void BridgeServer::Emit(const std::string& name, const nlohmann::json& data) {
  // An SSE frame: the JSON is dumped on one line (indent -1) so it fits a single data field.
  const std::string frame =
      "event: " + name + "\ndata: " + data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
  std::lock_guard lock(streamsMu_);
  for (const auto& s : streams_) {
    {
      std::lock_guard sl(s->mu);
      s->pending.push_back(frame);
      while (s->pending.size() > kStreamBacklog) s->pending.pop_front();
    }
    // Notified after the stream's lock is released, so the woken provider does not block on it.
    s->cv.notify_one();
  }
}

size_t BridgeServer::StreamCount() const {
  std::lock_guard lock(streamsMu_);
  return streams_.size();
}

}  // namespace shell
