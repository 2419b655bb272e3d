/*
 * Talks to a running copy's bridge over HTTP, sending the copy's token in a header. Call posts one
 * operation's JSON arguments and returns the parsed answer. Follow keeps a server-sent event
 * stream open and hands each parsed event to a callback. Failing to connect, a 403, or the end of
 * the stream become errors of kind kUnreachable, while a refusal keeps the program's own error
 * text. Each method builds its own HTTP client, so no connection is shared between calls.
 */
#include "ctl/client.h"

#include <httplib.h>

#include "shell/bridge_server.h"

namespace ctl {

namespace {

common::Error unreachable(const std::string& why) { return common::Error(why, kUnreachable); }

}  // namespace

common::Result<nlohmann::json> Client::Call(const std::string& op, const nlohmann::json& args) const {
  httplib::Client c(copy_.url);
  c.set_connection_timeout(5);
  // Scans and walk imports take their time; a call is never cut short.
  c.set_read_timeout(600);
  auto res = c.Post("/api/call/" + op, {{shell::kTokenHeader, copy_.token}}, args.dump(), "application/json");
  // No response at all, such as a refused connection or a timeout, and the library's error name
  // goes into the message.
  if (!res) return unreachable("cannot reach " + copy_.url + ": " + httplib::to_string(res.error()));
  // Another program on the port, or a later copy with its own token.
  if (res->status == 403) return unreachable(copy_.url + " does not answer to this data folder's token");
  auto body = nlohmann::json::parse(res->body, nullptr, false);
  // A 200 whose body is not JSON falls through to the generic message below.
  if (res->status == 200 && !body.is_discarded()) return body;
  if (body.is_object() && body.contains("error") && body["error"].is_string())
    return common::Error(body["error"].get<std::string>());
  return common::Error("unexpected answer from " + copy_.url + " (HTTP " + std::to_string(res->status) + ")");
}

common::Status Client::Follow(const std::function<bool(const std::string&, const nlohmann::json&)>& onEvent) const {
  httplib::Client c(copy_.url);
  c.set_connection_timeout(5);
  c.set_read_timeout(30);  // the stream sends a keep-alive every second
  std::string pending;
  bool stopped = false;
  int status = 0;
  auto res = c.Get(
      "/api/events", {{shell::kTokenHeader, copy_.token}},
      [&](const httplib::Response& r) {
        // Anything but 200 stops the download here. The status is recorded so that a 403 can be
        // reported once Get returns.
        status = r.status;
        return r.status == 200;
      },
      [&](const char* data, size_t len) {
        // Chunks may split a frame anywhere, so bytes collect in `pending`. Only complete frames,
        // ended by a blank line, are taken out, and the rest waits for the next chunk.
        pending.append(data, len);
        size_t end;
        while ((end = pending.find("\n\n")) != std::string::npos) {
          const std::string frame = pending.substr(0, end);
          pending.erase(0, end + 2);
          std::string event, payload;
          size_t pos = 0;
          while (pos < frame.size()) {
            size_t nl = frame.find('\n', pos);
            if (nl == std::string::npos) nl = frame.size();
            const std::string line = frame.substr(pos, nl - pos);
            if (line.rfind("event: ", 0) == 0) event = line.substr(7);
            // Several data lines of one frame are joined with no separator.
            if (line.rfind("data: ", 0) == 0) payload += line.substr(6);
            pos = nl + 1;
          }
          if (event.empty()) continue;  // a keep-alive comment
          auto j = nlohmann::json::parse(payload, nullptr, false);
          if (j.is_discarded()) continue;
          // Returning false aborts the request; `stopped` tells this deliberate end apart from a
          // dropped stream.
          if (!onEvent(event, j)) {
            stopped = true;
            return false;
          }
        }
        return true;
      });
  if (stopped) return common::Ok();
  if (status == 403) return unreachable(copy_.url + " does not answer to this data folder's token");
  // A status of 0 means no response header ever arrived.
  if (!res && status == 0) return unreachable("cannot reach " + copy_.url + ": " + httplib::to_string(res.error()));
  // Any other ending, including a clean close by the server, is reported as the copy having gone
  // away.
  return unreachable("the event stream of " + copy_.url + " ended");
}

}  // namespace ctl
