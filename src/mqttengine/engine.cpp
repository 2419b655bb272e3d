/*
 * Runs the publisher for one instance. Engine::Impl keeps the configuration, the page's state and
 * error, the live client and the publishing thread under one shared mutex. start builds the TLS
 * settings and broker address, creates a Client and waits for its first connection without holding
 * the lock, then starts publishLoop. A generation counter, bumped by every attempt and every stop,
 * makes results of a superseded attempt change nothing. publishLoop sends telemetry on a fixed
 * interval and an event whenever the power mode or alarm list changes.
 */
#include "mqttengine/engine.h"

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "common/shared_mutex.h"
#include "common/text.h"
#include "mqttengine/address.h"
#include "mqttengine/client.h"
#include "mqttengine/payload.h"
#include "mqttengine/tls.h"

namespace mqttengine {

namespace {

// Longer than the client's 5 s handshake limit, so the client normally ends the wait first, with
// its own reason.
constexpr auto kConnectWait = std::chrono::seconds(6);
constexpr auto kPublishWait = std::chrono::seconds(3);
constexpr auto kFailedConnectQuiesce = std::chrono::milliseconds(50);
constexpr auto kStopQuiesce = std::chrono::milliseconds(150);
// Capacity asked of SubscribeSnapshots for the event queue.
constexpr int kSnapshotQueueSize = 16;

using WriteLock = std::unique_lock<common::SharedMutex>;
using ReadLock = std::shared_lock<common::SharedMutex>;

}  // namespace

// Shared ownership lets the publishing thread hold a strong reference and the client's callbacks a
// weak one, which Impl outlives or ignores.
struct Engine::Impl : std::enable_shared_from_this<Impl> {
  Impl(std::string id, std::string certs, std::shared_ptr<simulator::StateProvider> p, LogCallback log,
       mqttengine::Config c)
      : instanceID(std::move(id)),
        certsBaseDir(std::move(certs)),
        provider(std::move(p)),
        onLog(std::move(log)),
        cfg(std::move(c)) {}

  mutable common::SharedMutex mu;
  const std::string instanceID;
  const std::string certsBaseDir;
  const std::shared_ptr<simulator::StateProvider> provider;
  const LogCallback onLog;
  mqttengine::Config cfg;
  ClientState state = kStateDisabled;
  std::string lastError;
  std::shared_ptr<Client> client;
  std::jthread task;  // joinable while running
  // Bumped by every connection attempt and every Stop, so that an attempt or
  // a client callback from before a Stop cannot change the state after it.
  uint64_t generation = 0;
  // Set while start waits outside the lock, so a second start in that time returns at once.
  bool connecting = false;

  common::Status start();
  void stop();
  common::Status fail(uint64_t gen, const std::string& brokerAsEntered, const common::Error& err);
  void onConnected(uint64_t gen, const std::string& broker, const std::string& trust);
  void onConnectionLost(uint64_t gen, const std::string& cause);
  // Used as the abort check of Connect: a Stop or Reconfigure bumps `generation` and ends the
  // wait.
  bool superseded(uint64_t gen) const {
    ReadLock g(mu);
    return generation != gen;
  }
  void log(const std::string& op, const std::string& broker, const std::string& topic, const std::string& msg) const {
    if (onLog) onLog(op, broker, topic, msg);
  }

  void publishLoop(std::stop_token st, std::shared_ptr<Client> cli, int64_t intervalSec, std::string topicTemplate,
                   std::string broker);
  bool publish(Client& cli, const std::stop_token& st, const std::string& topic, const std::optional<std::string>& body);
};

common::Status Engine::Impl::start() {
  mqttengine::Config c;
  uint64_t gen = 0;
  {
    WriteLock g(mu);
    if (!cfg.Enabled) {
      state = kStateDisabled;
      lastError.clear();
      return common::Ok();
    }
    if (task.joinable() || connecting) return common::Ok();
    state = kStateConnecting;
    lastError.clear();
    connecting = true;
    gen = ++generation;
    c = cfg;
  }

  // The redacted form goes into every log line and error text of this attempt.
  const std::string broker = redactBrokerURL(normalizeBrokerURL(c.BrokerURL));
  auto tls = buildTLSConfig(c, certsBaseDir);
  if (!tls) return fail(gen, c.BrokerURL, tls.error());

  auto address = parseBrokerAddress(normalizeBrokerURL(c.BrokerURL));
  if (!address) {
    return fail(gen, c.BrokerURL,
                common::Error::WithCause("MQTTS connect " + broker + ": " + address.error().Message(), address.error()));
  }

  ClientOptions opts;
  opts.Broker = *address;
  opts.ClientID = c.ClientID;
  if (!common::TrimSpace(c.Username).empty()) opts.Credentials = std::make_pair(c.Username, c.Password);
  opts.TLS = *tls;

  // The callbacks hold a weak reference, since Impl holds the client and a strong one would keep
  // both alive.
  std::weak_ptr<Impl> weak = weak_from_this();
  // Told once, with the first connection: set before the client connects,
  // then used only on the client's thread.
  auto trust = std::make_shared<std::string>();
  auto created = Client::Create(
      opts,
      [weak, gen, broker, trust] {
        if (auto self = weak.lock()) self->onConnected(gen, broker, std::exchange(*trust, {}));
      },
      [weak, gen](const std::string& cause) {
        if (auto self = weak.lock()) self->onConnectionLost(gen, cause);
      });
  if (!created) {
    return fail(gen, c.BrokerURL,
                common::Error::WithCause("MQTTS connect " + broker + ": " + created.error().Message(), created.error()));
  }
  std::shared_ptr<Client> cli = std::move(*created);
  *trust = cli->Trust();

  // The lock is not held here, so Stop and Status are never held up by the connect wait.
  const WaitResult r = cli->Connect(kConnectWait, [this, gen] { return superseded(gen); });
  switch (r.Outcome) {
    case WaitOutcome::Aborted:
      // A Stop (or a Reconfigure) arrived while connecting; it decides the state.
      cli->Disconnect(kFailedConnectQuiesce);
      return common::Ok();
    case WaitOutcome::Failed:
      cli->Disconnect(kFailedConnectQuiesce);
      cli.reset();
      return fail(gen, c.BrokerURL,
                  common::Error::WithCause("MQTTS connect " + broker + ": " + r.Error, common::Error(r.Error)));
    case WaitOutcome::TimedOut:
      cli->Disconnect(kFailedConnectQuiesce);
      cli.reset();
      return fail(gen, c.BrokerURL, common::Error("MQTTS connection timeout to " + broker));
    case WaitOutcome::Done:
      break;
  }

  {
    WriteLock g(mu);
    // The client and task are installed only if no Stop came after this attempt began. The task
    // holds its own reference to Impl and to the client.
    if (generation == gen) {
      client = cli;
      connecting = false;
      state = kStateConnected;
      lastError.clear();
      task = std::jthread([self = shared_from_this(), cli, interval = c.PublishIntervalSec, tmpl = c.TopicTemplate,
                           broker](std::stop_token st) { self->publishLoop(st, cli, interval, tmpl, broker); });
      return common::Ok();
    }
  }
  // The attempt was superseded after it succeeded, so this connection is closed.
  cli->Disconnect(kStopQuiesce);  // stopped while the connection completed
  return common::Ok();
}

// A superseded attempt returns its error to the caller but leaves state and log alone.
common::Status Engine::Impl::fail(uint64_t gen, const std::string& brokerAsEntered, const common::Error& err) {
  {
    WriteLock g(mu);
    if (generation != gen) return err;  // stopped meanwhile: the state is "Disabled"
    state = kStateError;
    lastError = err.Message();
    connecting = false;
  }
  log("ERROR", redactBrokerURL(brokerAsEntered), "", err.Message());
  return err;
}

// `trust` is empty after the first connection of a client.
void Engine::Impl::onConnected(uint64_t gen, const std::string& broker, const std::string& trust) {
  {
    WriteLock g(mu);
    if (generation != gen) return;
    state = kStateConnected;
    lastError.clear();
  }
  log("CONNECT", broker, "", "MQTTS connected to " + broker + " (TLS 1.2+)");
  // Which roots the broker's certificate chains to: what a user needs to know
  // when another broker's fails with "unable to get local issuer certificate".
  if (!trust.empty()) log("TLS", broker, "", "MQTTS " + trust);
}

void Engine::Impl::onConnectionLost(uint64_t gen, const std::string& cause) {
  WriteLock g(mu);
  // A loss is only shown while publishing runs; one reported before start installed the task is
  // ignored.
  if (generation != gen || !task.joinable()) return;
  state = kStateError;
  // A loss without a known reason still needs a text on the page.
  lastError = cause.empty() ? "connection lost" : cause;
}

// The task and client are taken out under the lock, then stopped and joined after it is released,
// so client callbacks that take `mu` can still finish.
void Engine::Impl::stop() {
  std::jthread t;
  std::shared_ptr<Client> cli;
  {
    WriteLock g(mu);
    t = std::move(task);
    cli = std::move(client);
    ++generation;
    connecting = false;
    state = kStateDisabled;
    lastError.clear();
  }
  if (t.joinable()) {
    t.request_stop();  // also closes the task's snapshot queue
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // stopped from a log callback on the task itself; it ends on return
    } else {
      t.join();
    }
  }
  // A client that is not connected is only released; its destructor ends its thread without
  // waiting.
  if (cli && cli->IsConnected()) cli->Disconnect(kStopQuiesce);
}

// Reports success only when the broker acknowledged the message; stopping aborts the wait.
bool Engine::Impl::publish(Client& cli, const std::stop_token& st, const std::string& topic,
                           const std::optional<std::string>& body) {
  if (!cli.IsConnected() || !body) return false;
  const WaitResult r = cli.Publish(topic, *body, kPublishWait, [&st] { return st.stop_requested(); });
  return r.Outcome == WaitOutcome::Done;
}

void Engine::Impl::publishLoop(std::stop_token st, std::shared_ptr<Client> cli, int64_t intervalSec,
                               std::string topicTemplate, std::string broker) {
  if (!provider) return;
  using Clock = std::chrono::steady_clock;
  simulator::Subscription sub = provider->SubscribeSnapshots(kSnapshotQueueSize);
  // Cancelling the subscription on stop closes its queue, which wakes PopFor at once.
  std::stop_callback closeOnStop(st, [cancel = sub.Cancel] {
    if (cancel) cancel();
  });
  const auto interval = std::chrono::seconds(std::max<int64_t>(1, intervalSec));

  auto sendTelemetry = [&](const simulator::StateSnapshot& s) {
    const std::string topic = resolveTopicBase(topicTemplate, s.InstanceID) + kTelemetrySuffix;
    if (publish(*cli, st, topic, telemetryBody(s, std::chrono::system_clock::now()))) {
      log("PUBLISH", broker, topic, telemetrySummary(topic, s));
    }
  };
  auto sendEvent = [&](const simulator::StateSnapshot& s) {
    const std::string topic = resolveTopicBase(topicTemplate, s.InstanceID) + kEventsSuffix;
    if (publish(*cli, st, topic, eventBody(s, std::chrono::system_clock::now()))) {
      log("EVENT", broker, topic, eventSummary(topic, s));
    }
  };

  // Telemetry goes out immediately on start, and this snapshot is the baseline for detecting
  // changes.
  simulator::StateSnapshot first = provider->GetSnapshot();
  sendTelemetry(first);
  std::string lastMode = first.PowerMode;
  std::vector<std::string> lastAlarms = first.ActiveAlarms;
  auto next = Clock::now() + interval;

  while (!st.stop_requested()) {
    const auto now = Clock::now();
    if (now >= next) {
      sendTelemetry(provider->GetSnapshot());
      next += interval;
      // For example, with a 5 s interval, if sending the tick due at 5 s blocks until 13 s, `next`
      // becomes 10 s. That is already past, so the next tick is set to 18 s instead of firing
      // twice.
      if (next <= Clock::now()) next = Clock::now() + interval;  // skip ticks missed by a slow broker
      continue;
    }
    // Waits for a snapshot no longer than until the next telemetry tick.
    std::optional<simulator::StateSnapshot> s = sub.Queue->PopFor(next - now);
    if (s) {
      // Snapshots with the same mode and alarms send nothing; the baseline moves only when an
      // event is sent.
      if (s->PowerMode != lastMode || s->ActiveAlarms != lastAlarms) {
        sendEvent(*s);
        lastMode = s->PowerMode;
        lastAlarms = s->ActiveAlarms;
      }
      continue;
    }
    // An empty pop from an open queue means the tick is due, so the loop goes round again.
    if (sub.Queue->Closed()) break;
  }
  if (sub.Cancel) sub.Cancel();
}

Engine::Engine(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Engine> Engine::New(std::string instanceID, std::string certsBaseDir,
                                    std::shared_ptr<simulator::StateProvider> provider, LogCallback onLog,
                                    const mqttengine::Config& cfg) {
  // The stored configuration is always clamped, here and in Reconfigure.
  mqttengine::Config clamped = cfg.Clamp(instanceID);
  auto impl = std::make_shared<Impl>(std::move(instanceID), std::move(certsBaseDir), std::move(provider),
                                     std::move(onLog), std::move(clamped));
  return std::unique_ptr<Engine>(new Engine(std::move(impl)));
}

Engine::~Engine() { impl_->stop(); }

common::Status Engine::Start() { return impl_->start(); }

void Engine::Stop() { impl_->stop(); }

// The running client is stopped before the new settings are stored. start then connects again, or
// only sets "Disabled" when publishing is off.
common::Status Engine::Reconfigure(const mqttengine::Config& cfg) {
  impl_->stop();
  {
    WriteLock g(impl_->mu);
    impl_->cfg = cfg.Clamp(impl_->instanceID);
  }
  return impl_->start();
}

mqttengine::Config Engine::Config() const {
  ReadLock g(impl_->mu);
  return impl_->cfg;
}

ClientStatus Engine::Status() const {
  ReadLock g(impl_->mu);
  return ClientStatus{impl_->state, impl_->lastError};
}

}  // namespace mqttengine
