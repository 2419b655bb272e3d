// The MQTT client the publisher drives: a thin adapter over the Paho C++
// asynchronous client that keeps the library's exceptions inside and turns
// its completion tokens into bounded, abortable waits.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/result.h"
#include "mqttengine/tls.h"

namespace mqtt {
class async_client;
}

namespace mqttengine {

struct ClientOptions {
  std::string ServerURI;  // as the client library spells it (clientServerURI)
  std::string ClientID;
  // User name and password; sent only when set.
  std::optional<std::pair<std::string, std::string>> Credentials;
  TLSConfig TLS;
};

enum class WaitOutcome { Done, Failed, TimedOut, Aborted };

struct WaitResult {
  WaitOutcome Outcome = WaitOutcome::TimedOut;
  std::string Error;  // the client's text when Failed
};

class Client {
 public:
  // Called from the client's own threads.
  using ConnectedHandler = std::function<void()>;
  using LostHandler = std::function<void(const std::string& cause)>;
  // Polled while waiting; true ends the wait with Aborted.
  using AbortCheck = std::function<bool()>;

  // Keep-alive 30 s, connect time-out 5 s, clean session, MQTT 3.1.1,
  // automatic reconnection (1 s growing to at most 10 minutes).
  static common::Result<std::unique_ptr<Client>> Create(const ClientOptions& opts, ConnectedHandler onConnected,
                                                        LostHandler onLost);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  WaitResult Connect(std::chrono::milliseconds limit, const AbortCheck& abort);
  bool IsConnected() const;
  // QoS 1, not retained; waits at most `limit` for the acknowledgement.
  WaitResult Publish(const std::string& topic, const std::string& payload, std::chrono::milliseconds limit,
                     const AbortCheck& abort);
  // Lets in-flight messages finish for `quiesce`, then closes; waits briefly.
  void Disconnect(std::chrono::milliseconds quiesce);

 private:
  Client() = default;
  std::unique_ptr<mqtt::async_client> cli_;
  ClientOptions opts_;
};

}  // namespace mqttengine
