/*
 * Tests the local HTTP bridge from outside through an httplib client, plus two of its pure
 * helpers. startServer builds a BridgeServer on a system-chosen loopback port with a handler
 * answering Echo, Fail and Throw, and two static files, one of them with gzip and Brotli variants.
 * Calls are POSTs to /api/call/<op> with a JSON array body and the token header. Events are read
 * as a stream from /api/events, with the token as a query parameter. ParseAcceptEncoding and
 * IsLoopbackURL are checked case by case without a server.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <thread>

#include "shell/bridge_server.h"
#include "shell/content_coding.h"

using namespace shell;
using nlohmann::json;

namespace {

// Handler errors and thrown exceptions both come back to the caller as 422; Echo returns its
// arguments unchanged.
std::unique_ptr<BridgeServer> startServer() {
  static const std::string kIndex = "<html>page</html>";
  auto handler = [](const std::string& op, const json& args) -> common::Result<json> {
    if (op == "Echo") return args;
    if (op == "Fail") return common::Error("instance \"x\" not found");
    if (op == "Throw") throw std::runtime_error("boom");
    return common::Error("unknown operation " + op);
  };
  // Each variant has distinct content, so a response body shows which variant was chosen.
  static const std::string kScript = "console.log('page')", kScriptGz = "GZ-BYTES", kScriptBr = "BR-BYTES";
  auto s = std::make_unique<BridgeServer>(
      handler, std::map<std::string, StaticFile>{{"/index.html", {"text/html", kIndex}},
                                                 {"/app.js", {"text/javascript", kScript, kScriptGz, kScriptBr}}});
  // Port 0 lets the system pick; Port() reports it. EXPECT, so the server is returned even if
  // Start failed.
  EXPECT_TRUE(s->Start("127.0.0.1", 0).ok());
  return s;
}

httplib::Headers withToken(const BridgeServer& s) { return {{kTokenHeader, s.Token()}}; }

}  // namespace

TEST(BridgeServer, CallsNeedTokenHostAndOwnOrigin) {
  auto s = startServer();
  httplib::Client c("127.0.0.1", s->Port());
  auto ok = c.Post("/api/call/Echo", withToken(*s), R"([1,"two",{"x":3}])", "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  // Compared as parsed JSON, so whitespace in the answer does not matter.
  EXPECT_EQ(json::parse(ok->body), json::parse(R"([1,"two",{"x":3}])"));

  auto failed = c.Post("/api/call/Fail", withToken(*s), "[]", "application/json");
  EXPECT_EQ(failed->status, 422);
  // The handler's message comes back in the body's "error" field.
  EXPECT_EQ(json::parse(failed->body)["error"], "instance \"x\" not found");
  EXPECT_EQ(c.Post("/api/call/Throw", withToken(*s), "[]", "application/json")->status, 422);
  // Arguments must be a JSON array: an object and unparsable text both give 400.
  EXPECT_EQ(c.Post("/api/call/Echo", withToken(*s), "{\"not\":\"array\"}", "application/json")->status, 400);
  EXPECT_EQ(c.Post("/api/call/Echo", withToken(*s), "[", "application/json")->status, 400);

  const struct {
    httplib::Headers headers;
    const char* why;
  } refused[] = {
      {{}, "no token"},
      {{{kTokenHeader, (s->Token()[0] == '0' ? "1" : "0") + s->Token().substr(1)}}, "wrong token"},
      {{{kTokenHeader, s->Token()}, {"Host", "evil.example:80"}}, "foreign host (DNS rebinding)"},
      {{{kTokenHeader, s->Token()}, {"Origin", "http://evil.example"}}, "another origin"},
  };
  for (const auto& r : refused) {
    auto res = c.Post("/api/call/Echo", r.headers, "[]", "application/json");
    ASSERT_TRUE(res) << r.why;
    EXPECT_EQ(res->status, 403) << r.why;
    // A refused call carries no CORS header.
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
  }
  httplib::Headers own = withToken(*s);
  // An Origin equal to the server's own URL is accepted.
  own.emplace("Origin", s->URL());
  EXPECT_EQ(c.Post("/api/call/Echo", own, "[]", "application/json")->status, 200);

  EXPECT_EQ(c.Get("/")->body, "<html>page</html>");
  // Only listed paths are served; "/" maps to /index.html.
  EXPECT_EQ(c.Get("/favicon.ico")->status, 404);
  // Start on a running server fails.
  EXPECT_FALSE(s->Start("0.0.0.0", 0).ok());
}

// A second copy on the same data folder or port must not share the page's
// port with the first (and split its requests).
TEST(BridgeServer, APortInUseIsRefused) {
  auto first = startServer();
  // Empty handler and no files; only the failed bind on the taken port matters here.
  BridgeServer second([](const std::string&, const json&) -> common::Result<json> { return json(); }, {});
  EXPECT_FALSE(second.Start("127.0.0.1", first->Port()).ok());
  httplib::Client c("127.0.0.1", first->Port());
  EXPECT_EQ(c.Get("/")->body, "<html>page</html>");
}

TEST(BridgeServer, EventStreamDeliversEmittedEvents) {
  auto s = startServer();
  std::string received;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", s->Port());
    // Returning false ends the stream once the third event arrives; received is touched only by
    // this thread until join.
    c.Get(("/api/events?token=" + s->Token()).c_str(), [&](const char* data, size_t n) {
      received.append(data, n);
      if (received.find("\"n\":3") != std::string::npos) {
        done = true;
        return false;
      }
      return true;
    });
  });
  // Waits up to 200 × 10 ms for the stream to open, so no event is emitted before it is listening.
  for (int i = 0; i < 200 && s->StreamCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(s->StreamCount(), 1u);
  for (int n = 1; n <= 3; ++n) s->Emit("rack:tick", json{{"n", n}});
  reader.join();
  EXPECT_TRUE(done);
  // Each event goes out as an event line, a data line with the JSON, and a blank line.
  EXPECT_NE(received.find("event: rack:tick\ndata: {\"n\":1}\n\n"), std::string::npos) << received;

  httplib::Client c("127.0.0.1", s->Port());
  EXPECT_EQ(c.Get("/api/events?token=bad")->status, 403);
  s->Stop();
}

// Names match case-insensitively, q=0 in any spelling refuses, "*" grants both unless refused, an
// explicit gzip overrides "*;q=0", and x-gzip counts as gzip.
TEST(ContentCoding, AcceptEncodingHonoursRefusalsAndWildcards) {
  const struct {
    const char* header;
    bool gzip, brotli;
  } cases[] = {
      {"", false, false},
      {"gzip, deflate, br, zstd", true, true},
      {"GZIP", true, false},
      {"br;q=0.5, gzip;q=0", false, true},
      {"gzip; q=0.000", false, false},
      {"*", true, true},
      {"*;q=0, gzip", true, false},
      {"identity, x-gzip", true, false},
  };
  for (const auto& c : cases) {
    const AcceptedCodings a = ParseAcceptEncoding(c.header);
    EXPECT_EQ(a.gzip, c.gzip) << c.header;
    EXPECT_EQ(a.brotli, c.brotli) << c.header;
  }
}

TEST(BridgeServer, ServesBuildTimeVariantsAndGzipsLargeAnswers) {
  auto s = startServer();
  httplib::Client c("127.0.0.1", s->Port());
  // Raw bodies are compared, so the variant bytes are seen as stored.
  c.set_decompress(false);
  // Brotli wins when both are offered; refusing both gives the plain file.
  const struct {
    const char* accept;
    const char* encoding;
    const char* body;
  } files[] = {
      {"gzip, deflate, br", "br", "BR-BYTES"},
      {"gzip", "gzip", "GZ-BYTES"},
      {"br;q=0, gzip;q=0", "", "console.log('page')"},
  };
  for (const auto& f : files) {
    auto res = c.Get("/app.js", {{"Accept-Encoding", f.accept}});
    ASSERT_TRUE(res) << f.accept;
    EXPECT_EQ(res->get_header_value("Content-Encoding"), f.encoding) << f.accept;
    EXPECT_EQ(res->body, f.body) << f.accept;
    // Vary is set on every answer for the file, plain ones included.
    EXPECT_EQ(res->get_header_value("Vary"), "Accept-Encoding");
  }
  // A file without variants is sent as it is even when the browser offers both.
  EXPECT_EQ(c.Get("/", {{"Accept-Encoding", "gzip, br"}})->body, "<html>page</html>");

  // Answers are gzipped (never Brotli) once they are large enough to gain from it.
  json big = json::array();
  // 500 strings make a body big enough to be gzipped; "[1]" stays plain.
  for (int i = 0; i < 500; ++i) big.push_back("value " + std::to_string(i));
  httplib::Headers h = withToken(*s);
  h.emplace("Accept-Encoding", "gzip, deflate, br, zstd");
  // This client decompresses, so the body parses while Content-Encoding still shows gzip.
  httplib::Client decoding("127.0.0.1", s->Port());
  auto res = decoding.Post("/api/call/Echo", h, big.dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(json::parse(res->body), big);
  auto small = decoding.Post("/api/call/Echo", h, "[1]", "application/json");
  EXPECT_EQ(small->get_header_value("Content-Encoding"), "");
  EXPECT_EQ(small->body, "[1]");
  httplib::Headers plain = withToken(*s);
  plain.emplace("Accept-Encoding", "identity");
  // Through the raw client: with only identity accepted the body comes back uncompressed.
  res = c.Post("/api/call/Echo", plain, big.dump(), "application/json");
  EXPECT_EQ(res->get_header_value("Content-Encoding"), "");
  EXPECT_EQ(json::parse(res->body), big);
}

TEST(BridgeServer, CountsOpenedEventStreams) {
  auto s = startServer();
  EXPECT_EQ(s->StreamsOpened(), 0u);
  for (int i = 1; i <= 2; ++i) {
    httplib::Client c("127.0.0.1", s->Port());
    // Returning false closes the stream at once; the count keeps growing with each stream opened,
    // not with those still open.
    c.Get(("/api/events?token=" + s->Token()).c_str(), [&](const char*, size_t) { return false; });
    EXPECT_EQ(s->StreamsOpened(), static_cast<uint64_t>(i));
  }
}

// A second copy sends the session token only to an address of this machine.
TEST(BridgeServer, LoopbackURLsAreNumericLoopbackOrLocalhost) {
  // Only http with an explicit port on 127/8, ::1 or localhost counts; host names that start with
  // digits and paths that contain an address do not.
  const struct {
    const char* url;
    bool loopback;
  } cases[] = {
      {"http://127.0.0.1:8161", true},         {"http://127.9.8.7:1", true},
      {"http://[::1]:8161", true},             {"http://localhost:8161", true},
      {"http://192.0.2.10:8161", false},       {"http://127.attacker.example:8161", false},
      {"http://127.0.0.1.example:80", false},  {"https://127.0.0.1:8161", false},
      {"http://127.0.0.1", false},             {"http://evil.example/127.0.0.1:80", false},
      {"http://[::2]:8161", false},            {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::IsLoopbackURL(c.url), c.loopback) << c.url;
}
