// The MQTT client the publisher drives: a thin adapter over libmosquitto.
// One thread of the client's own owns the library handle and makes every call
// on it (the library may be built without its own locking), driving the
// network in short slices so that closing is always prompt. Callers hand it
// requests and wait for the outcome with bounded, abortable waits.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "common/result.h"
#include "mqttengine/address.h"
#include "mqttengine/tls.h"

namespace mqttengine {

struct ClientOptions {
  BrokerAddress Broker;
  std::string ClientID;
  // User name and password; sent only when set.
  std::optional<std::pair<std::string, std::string>> Credentials;
  TLSConfig TLS;  // used only when the broker address asks for TLS
};

enum class WaitOutcome { Done, Failed, TimedOut, Aborted };

struct WaitResult {
  WaitOutcome Outcome = WaitOutcome::TimedOut;
  std::string Error;  // the client's text when Failed
};

class Client {
 public:
  // Called from the client's own thread.
  using ConnectedHandler = std::function<void()>;
  using LostHandler = std::function<void(const std::string& cause)>;
  // Polled while waiting; true ends the wait with Aborted.
  using AbortCheck = std::function<bool()>;

  // Keep-alive 30 s, connect time-out 5 s, clean session, MQTT 3.1.1, at most
  // 20 messages awaiting acknowledgement; after a lost connection it
  // reconnects by itself (1 s growing to at most 10 minutes between attempts).
  static common::Result<std::unique_ptr<Client>> Create(const ClientOptions& opts, ConnectedHandler onConnected,
                                                        LostHandler onLost);
  ~Client();  // closes the connection without waiting
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The first connection: Done, Failed with the reason, or TimedOut when the
  // broker does not complete it within the connect time-out or `limit`. A
  // failed first connection is not retried.
  WaitResult Connect(std::chrono::milliseconds limit, const AbortCheck& abort);
  bool IsConnected() const;
  // How the broker's certificate is checked, in words (see ClientTLSContext;
  // empty for a plain connection).
  const std::string& Trust() const { return trust_; }
  // QoS 1, not retained; waits at most `limit` for the acknowledgement.
  WaitResult Publish(const std::string& topic, const std::string& payload, std::chrono::milliseconds limit,
                     const AbortCheck& abort);
  // Lets in-flight messages finish for `quiesce`, then closes; waits briefly.
  void Disconnect(std::chrono::milliseconds quiesce);

  struct Session;

 private:
  Client() = default;
  // Shared with the client's thread, which may outlive this object when the
  // last owner lets go of it from inside a handler.
  std::shared_ptr<Session> session_;
  std::string trust_;
  std::jthread loop_;
};

}  // namespace mqttengine
