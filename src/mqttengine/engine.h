// One instance's MQTT publisher: connects to the configured broker over TLS,
// publishes the instance's telemetry every interval and an event at once when
// its power mode or its set of active alarms changes. It reads the instance
// only through the simulator's snapshots and never slows the simulator: the
// snapshot queue it reads is bounded and drops its oldest entry when full.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "mqttengine/config.h"
#include "simulator/broadcaster.h"

namespace mqttengine {

// (operation, broker address, topic, message); the topic is empty for
// connection messages. Never carries credentials.
using LogCallback = std::function<void(const std::string& operation, const std::string& broker,
                                       const std::string& topic, const std::string& message)>;

struct ClientStatus {
  ClientState State;
  std::string LastError;  // set in the state "Error" only
  bool operator==(const ClientStatus&) const = default;
};

class Engine {
 public:
  // Clamps the configuration; state "Disabled"; does not connect. `certsBaseDir`
  // is where relative certificate paths are looked up.
  static std::unique_ptr<Engine> New(std::string instanceID, std::string certsBaseDir,
                                     std::shared_ptr<simulator::StateProvider> provider, LogCallback onLog,
                                     const mqttengine::Config& cfg);
  ~Engine();  // stops
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Connects and starts publishing when enabled; blocks during the connection
  // attempt (about 6 s at most). Success without change when already running.
  common::Status Start();
  // Stops publishing and disconnects; always succeeds, also while a broker
  // hangs or a Start is still connecting (that Start then gives up).
  void Stop();
  // Clamp, Stop, store, and Start when enabled; returns Start's error.
  common::Status Reconfigure(const mqttengine::Config& cfg);
  mqttengine::Config Config() const;
  ClientStatus Status() const;

 private:
  struct Impl;
  explicit Engine(std::shared_ptr<Impl> impl);
  // Shared with the client's callbacks and the publish task, which may still
  // be finishing when the engine goes away.
  std::shared_ptr<Impl> impl_;
};

}  // namespace mqttengine
