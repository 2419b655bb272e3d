// The publisher against real peers: mosquitto over TLS (once TLS-only, once
// requiring client certificates), mosquitto_sub as the subscriber, a refused
// port and a listener that never answers.
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/path_text.h"
#include "mqttengine/engine.h"
#include "mqttengine/payload.h"
#include "simulator/simulator.h"
#include "test_support.h"

namespace mqttengine {
namespace {

using namespace std::chrono_literals;
using mqtt_test::Broker;
using mqtt_test::LogRecorder;
using mqtt_test::Subscriber;
using mqtt_test::TempDir;
using mqtt_test::WaitFor;
using ojson = nlohmann::ordered_json;

// Every topic and client ID expected in this file is built from the ID "ups-01".
std::shared_ptr<simulator::Simulator> newSimulator() {
  return simulator::Simulator::New("ups-01", "UPS-01", "UPS-MIB", 1, nullptr, nullptr, nullptr, nullptr);
}

// The temporary folder and certificate set are made once for the whole suite, so every test reads
// the same CA, broker and client files. Each test gets its own LogRecorder.
class MqttEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    pki_ = new mqtt_test::PKI(mqtt_test::MakePKI(dir_->path()));
  }
  static void TearDownTestSuite() {
    // pki_ goes first because its files were generated inside dir_.
    delete pki_;
    delete dir_;
  }

  // Publishing to `broker` with the suite's CA, certificates named relative
  // to the certificate folder.
  static Config brokerConfig(const std::string& url) {
    // The defaults keep the CA and client certificate names, which resolve inside the engine's
    // folder. The 1 s interval lets tests see several publishes within their waits.
    Config c = DefaultConfig();
    c.Enabled = true;
    c.BrokerURL = url;
    c.PublishIntervalSec = 1;
    return c;
  }
  std::unique_ptr<Engine> newEngine(const Config& c, std::shared_ptr<simulator::StateProvider> sim = nullptr) {
    if (!sim) sim = newSimulator();
    // The suite folder is the base that relative certificate paths resolve against, and log_
    // receives every line the engine emits.
    return Engine::New("ups-01", dir_->path(), sim, log_.Callback(), c);
  }

  static inline TempDir* dir_ = nullptr;
  static inline mqtt_test::PKI* pki_ = nullptr;
  LogRecorder log_;
};

// Clamping happens when the engine is built: 300 becomes 60 and the client ID is filled from the
// UPS ID. Start, a repeated Stop and Reconfigure while disabled never leave Disabled and never
// log.
TEST_F(MqttEngineTest, DisabledEngineNeverConnectsAndStopIsHarmless) {
  Config c = DefaultConfig();
  c.PublishIntervalSec = 300;
  auto e = newEngine(c);
  EXPECT_EQ(e->Status(), (ClientStatus{kStateDisabled, ""}));
  EXPECT_EQ(e->Config().PublishIntervalSec, 60);
  EXPECT_EQ(e->Config().ClientID, "tindelups-ups-01");

  EXPECT_TRUE(e->Start().ok());
  EXPECT_EQ(e->Status(), (ClientStatus{kStateDisabled, ""}));
  e->Stop();
  e->Stop();
  EXPECT_EQ(e->Status(), (ClientStatus{kStateDisabled, ""}));
  c.TopicTemplate = "x/{ups_id}";
  EXPECT_TRUE(e->Reconfigure(c).ok());
  EXPECT_EQ(e->Config().TopicTemplate, "x/{ups_id}");
  EXPECT_EQ(e->Status().State, kStateDisabled);
  EXPECT_TRUE(log_.Lines().empty());
}

// Every failed start leaves "Error" with the message it returned, logged once
// with the broker address as entered.
TEST_F(MqttEngineTest, FailedConnectionsReportTheirCause) {
  // These are the peers behind the cases: a broker with TLS only, one requiring client
  // certificates, a listener that never answers, a server limited to TLS 1.1, and a free port used
  // as the refused one.
  Broker tlsOnly(*pki_, dir_->path(), false);
  Broker mtls(*pki_, dir_->path(), true);
  ASSERT_TRUE(tlsOnly.Start());
  ASSERT_TRUE(mtls.Start());
  mqtt_test::SilentListener silent;
  mqtt_test::LegacyTLSServer tls11(*pki_, dir_->path());
  ASSERT_TRUE(tls11.Ready());
  const int refused = mqtt_test::FreePort();

  auto tlsURL = [](int port) { return "tls://127.0.0.1:" + std::to_string(port); };
  struct Case {
    std::string name;
    Config cfg;
    std::string wantPrefix;  // or the whole message when wantExact
    bool wantExact;
  };
  std::vector<Case> cases;
  {
    Config c = brokerConfig(tlsOnly.url());
    // Trusting a different CA makes verification of the broker's certificate fail.
    c.CACertPath = pki_->otherCaCrt;
    cases.push_back({"broker certificate from another CA", c, "MQTTS connect " + tlsURL(tlsOnly.port()) + ": ", false});
  }
  {
    Config c = brokerConfig(mtls.url());
    // The exact message quotes both paths, with the key resolved against the suite folder, and no
    // connect prefix.
    c.ClientKeyPath = "no-such.key";
    cases.push_back({"client key file missing", c,
                     "incomplete mTLS client credentials (" + common::Quote(pki_->clientCrt) + " / " +
                         common::Quote(dir_->file("no-such.key")) + ")",
                     true});
  }
  {
    Config c = brokerConfig(mtls.url());
    // With no client certificate configured, the broker that requires one refuses the connection.
    c.ClientCertPath = "";
    cases.push_back({"client certificate required but none configured", c,
                     "MQTTS connect " + tlsURL(mtls.port()) + ": ", false});
  }
  cases.push_back({"server offering only TLS 1.1", brokerConfig("127.0.0.1:" + std::to_string(tls11.port())),
                   "MQTTS connect " + tlsURL(tls11.port()) + ": ", false});
  cases.push_back({"refused port", brokerConfig("127.0.0.1:" + std::to_string(refused)),
                   "MQTTS connect " + tlsURL(refused) + ": ", false});
  cases.push_back({"broker that never answers", brokerConfig(" MQTTS://127.0.0.1:" + std::to_string(silent.port())),
                   "MQTTS connection timeout to " + tlsURL(silent.port()), true});

  // The client's own reason, where the peer's behaviour makes it certain (a
  // broker refusing a missing client certificate may reset the connection
  // before its TLS alert is read).
  const std::map<std::string, std::string> reasons = {
      {"broker certificate from another CA", "TLS handshake failed: certificate verify failed ("},
      {"server offering only TLS 1.1", "TLS handshake failed: "},
      {"refused port", ": connection refused"},
  };

  // One attempt at a time: this test is about each failure's own text.
  std::vector<std::unique_ptr<Engine>> engines;
  // Engines stay in the vector until the test ends, so the last loop can still read every state.
  for (size_t i = 0; i < cases.size(); ++i) {
    engines.push_back(newEngine(cases[i].cfg));
    const common::Status st = engines.back()->Start();
    SCOPED_TRACE(cases[i].name);
    ASSERT_FALSE(st.ok());
    const std::string msg = st.error().Message();
    if (cases[i].wantExact) {
      EXPECT_EQ(msg, cases[i].wantPrefix);
    } else {
      // rfind at position 0 checks for a prefix, and the length check demands that a reason
      // follows it.
      EXPECT_EQ(msg.rfind(cases[i].wantPrefix, 0), 0u) << msg;
      EXPECT_GT(msg.size(), cases[i].wantPrefix.size()) << "the client's reason is missing";
      if (auto it = reasons.find(cases[i].name); it != reasons.end()) {
        EXPECT_NE(msg.find(it->second), std::string::npos) << msg;
      }
    }
    EXPECT_EQ(engines[i]->Status(), (ClientStatus{kStateError, msg}));
    int logged = 0;
    // The error must be logged exactly once, with the broker URL as configured rather than
    // normalised, and with no topic.
    for (const auto& l : log_.With("ERROR")) {
      if (l.message != msg) continue;
      ++logged;
      EXPECT_EQ(l.broker, cases[i].cfg.BrokerURL);
      EXPECT_EQ(l.topic, "");
    }
    EXPECT_EQ(logged, 1);
  }
  EXPECT_EQ(log_.Count("CONNECT"), 0u);
  EXPECT_EQ(log_.Count("PUBLISH"), 0u);

  // A failed start does not retry by itself: seconds later every error stays.
  for (auto& e : engines) EXPECT_EQ(e->Status().State, kStateError);
  EXPECT_EQ(log_.Count("CONNECT"), 0u);
}

// Start runs on another thread because it blocks while connecting. Once the state shows
// Connecting, Stop must make Start return within 3 s, report success, end Disabled and log
// nothing.
TEST_F(MqttEngineTest, StopAbortsAConnectionAttemptPromptly) {
  mqtt_test::SilentListener silent;
  auto e = newEngine(brokerConfig("127.0.0.1:" + std::to_string(silent.port())));
  auto started = std::async(std::launch::async, [&] { return e->Start(); });
  ASSERT_TRUE(WaitFor([&] { return e->Status().State == kStateConnecting; }));
  const auto t0 = std::chrono::steady_clock::now();
  e->Stop();
  EXPECT_EQ(started.wait_for(3s), std::future_status::ready) << "Start kept waiting for the silent broker";
  const auto took = std::chrono::steady_clock::now() - t0;
  RecordProperty("stop_during_connect_ms", static_cast<int>(took / 1ms));
  EXPECT_TRUE(started.get().ok());
  EXPECT_EQ(e->Status(), (ClientStatus{kStateDisabled, ""}));
  EXPECT_TRUE(log_.Lines().empty());
}

bool isWholeSecondUTC(const std::string& s) {
  // Accepts only a UTC stamp in whole seconds with a trailing Z, with no fraction and no offset.
  static const std::regex re(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)");
  return std::regex_match(s, re);
}

// ordered_json keeps insertion order, so comparing these lists checks the key order as well as the
// names.
std::vector<std::string> keysOf(const ojson& j) {
  std::vector<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
  return k;
}

TEST_F(MqttEngineTest, PublishesTelemetryAndStateChangesOverTLS) {
  Broker broker(*pki_, dir_->path(), false);
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker, *pki_, dir_->path(), "site/#", false);
  auto sim = newSimulator();

  Config c = brokerConfig(broker.url());
  c.TopicTemplate = "site/{ups_id}/";
  c.Username = "meter-reader";
  c.Password = "pw-Zq7!never-shown";
  auto e = newEngine(c, sim);
  // The status is already Connected when Start returns.
  ASSERT_TRUE(e->Start().ok()) << e->Status().LastError;
  EXPECT_EQ(e->Status(), (ClientStatus{kStateConnected, ""}));
  const std::string broker_ = "tls://127.0.0.1:" + std::to_string(broker.port());
  ASSERT_TRUE(WaitFor([&] { return log_.Count("CONNECT") == 1; }));
  EXPECT_EQ(log_.With("CONNECT")[0].broker, broker_);
  EXPECT_EQ(log_.With("CONNECT")[0].topic, "");
  EXPECT_EQ(log_.With("CONNECT")[0].message, "MQTTS connected to " + broker_ + " (TLS 1.2+)");
  // Which roots the broker's certificate was checked against, once.
  ASSERT_TRUE(WaitFor([&] { return log_.Count("TLS") == 1; }));
  EXPECT_EQ(log_.With("TLS")[0].broker, broker_);
  // The path is cut after the fixed prefix and compared with filesystem::equivalent, so two
  // spellings of the same file still match.
  const std::filesystem::path ca = common::PathFromUtf8(
      log_.With("TLS")[0].message.substr(std::string("MQTTS checks the broker's certificate against the CA file ").size()));
  EXPECT_TRUE(log_.With("TLS")[0].message.starts_with("MQTTS checks the broker's certificate against the CA file "))
      << log_.With("TLS")[0].message;
  EXPECT_TRUE(std::filesystem::equivalent(ca, common::PathFromUtf8(pki_->caCrt))) << log_.With("TLS")[0].message;
  // A child process (a folder opener, the MIB scan worker) must not hold the
  // connection open.
  EXPECT_EQ(mqtt_test::InheritableSockets(), std::vector<int>{});

  // Periodic telemetry, in the exact shape, once per interval.
  ASSERT_TRUE(WaitFor([&] { return sub.On("site/ups-01/telemetry").size() >= 3; })) << sub.Errors();
  {
    const auto msgs = sub.On("site/ups-01/telemetry");
    const ojson got = ojson::parse(msgs.back().payload);
    // The expected body is built from the current snapshot. Only the timestamp is copied over,
    // because the two are taken at different moments.
    ojson want = ojson::parse(telemetryBody(sim->GetSnapshot(), std::chrono::system_clock::now()).value());
    EXPECT_EQ(keysOf(got), keysOf(want));
    EXPECT_EQ(keysOf(got["telemetry"]), keysOf(want["telemetry"]));
    EXPECT_TRUE(isWholeSecondUTC(got["timestamp_utc"].get<std::string>())) << got["timestamp_utc"];
    want["timestamp_utc"] = got["timestamp_utc"];
    EXPECT_EQ(got.dump(), want.dump());
    // A whole reading must stay a JSON integer, and 54.5 must print exactly.
    EXPECT_TRUE(got["telemetry"]["input_voltage_v"].is_number_integer());
    EXPECT_EQ(got["telemetry"]["battery_voltage_v"].dump(), "54.5");
  }
  const auto publishes = log_.With("PUBLISH");
  ASSERT_FALSE(publishes.empty());
  EXPECT_EQ(publishes[0].broker, broker_);
  EXPECT_EQ(publishes[0].topic, "site/ups-01/telemetry");
  // The first publish reflects the simulator's starting state.
  EXPECT_EQ(publishes[0].message, "MQTTS PUBLISH site/ups-01/telemetry (NORMAL, Batt 100%)");

  // A slider move alone is no state change; raising an alarm is exactly one.
  ASSERT_TRUE(sim->SetSlider("input_voltage", 241).ok());
  ASSERT_TRUE(sim->SetAlarm("OVERLOAD", true).ok());
  ASSERT_TRUE(WaitFor([&] { return !sub.On("site/ups-01/events").empty(); })) << sub.Errors();
  // Waiting for two more telemetry messages after the first event leaves time for any extra event
  // to arrive, which makes the count of exactly one meaningful.
  const size_t telemetrySoFar = sub.On("site/ups-01/telemetry").size();
  ASSERT_TRUE(WaitFor([&] { return sub.On("site/ups-01/telemetry").size() >= telemetrySoFar + 2; }));
  const auto events = sub.On("site/ups-01/events");
  ASSERT_EQ(events.size(), 1u);
  const ojson ev = ojson::parse(events[0].payload);
  EXPECT_EQ(keysOf(ev), (std::vector<std::string>{"device_id", "device_name", "mib_module", "timestamp_utc",
                                                   "event_type", "power_mode", "active_alarms"}));
  EXPECT_EQ(ev["event_type"], "STATE_CHANGE");
  EXPECT_EQ(ev["power_mode"], "NORMAL");
  EXPECT_EQ(ev["active_alarms"], ojson::array({"OVERLOAD"}));
  EXPECT_TRUE(isWholeSecondUTC(ev["timestamp_utc"].get<std::string>()));
  ASSERT_TRUE(WaitFor([&] { return log_.Count("EVENT") == 1; }));
  EXPECT_EQ(log_.With("EVENT")[0].topic, "site/ups-01/events");
  EXPECT_EQ(log_.With("EVENT")[0].message, "MQTTS EVENT site/ups-01/events (Mode=NORMAL, Alarms=[OVERLOAD])");
  // The periodic telemetry shows the slider.
  const ojson last = ojson::parse(sub.On("site/ups-01/telemetry").back().payload);
  EXPECT_EQ(last["telemetry"]["input_voltage_v"], 241);
  EXPECT_EQ(last["active_alarms"], ojson::array({"OVERLOAD"}));

  // A mode change is one more event.
  ASSERT_TRUE(sim->SetPowerMode("ON_BATTERY").ok());
  // Only the power-mode change should add an event here.
  ASSERT_TRUE(WaitFor([&] { return sub.On("site/ups-01/events").size() == 2; }));
  EXPECT_EQ(ojson::parse(sub.On("site/ups-01/events")[1].payload)["power_mode"], "ON_BATTERY");

  e->Stop();
  EXPECT_EQ(e->Status(), (ClientStatus{kStateDisabled, ""}));
  const size_t afterStop = log_.Count("PUBLISH");
  // Waiting 1.5 s, longer than the 1 s interval, shows that nothing is published after Stop.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(log_.Count("PUBLISH"), afterStop) << "published after Stop";

  // Credentials appear nowhere: not in log lines, state, or messages.
  std::string everything = log_.AllText() + e->Status().LastError;
  for (const auto& m : sub.Messages()) everything += m.topic + m.payload;
  // Username and password are each searched for in the logs, the last error and every topic and
  // payload received.
  EXPECT_EQ(everything.find(c.Password), std::string::npos);
  EXPECT_EQ(everything.find(c.Username), std::string::npos);
}

TEST_F(MqttEngineTest, MutualTLSPublishesWithTheClientCertificate) {
  Broker broker(*pki_, dir_->path(), true);
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker, *pki_, dir_->path(), "ups-sim/#", true);
  // The default client certificate and key names resolve in the suite folder, where the PKI was
  // generated.
  auto e = newEngine(brokerConfig(broker.url()));
  ASSERT_TRUE(e->Start().ok()) << e->Status().LastError;
  ASSERT_TRUE(WaitFor([&] { return !sub.On("ups-sim/ups-01/telemetry").empty(); })) << sub.Errors();
  EXPECT_EQ(e->Status().State, kStateConnected);
}

// After Kill the engine reports Error by itself. After the broker restarts, it reconnects within
// 30 s without another Start and clears LastError.
TEST_F(MqttEngineTest, RecoversByItselfAfterTheBrokerRestarts) {
  Broker broker(*pki_, dir_->path(), false);
  ASSERT_TRUE(broker.Start());
  Config c = brokerConfig(broker.url());
  c.Password = "restart-secret";
  c.Username = "u";
  auto e = newEngine(c);
  ASSERT_TRUE(e->Start().ok()) << e->Status().LastError;
  ASSERT_TRUE(WaitFor([&] { return log_.Count("PUBLISH") >= 1 && log_.Count("CONNECT") == 1; }));

  broker.Kill();
  ASSERT_TRUE(WaitFor([&] { return e->Status().State == kStateError; })) << e->Status().State;
  EXPECT_FALSE(e->Status().LastError.empty());

  ASSERT_TRUE(broker.Start());
  ASSERT_TRUE(WaitFor([&] { return e->Status().State == kStateConnected; }, 30s)) << e->Status().LastError;
  EXPECT_EQ(e->Status().LastError, "");
  ASSERT_TRUE(WaitFor([&] { return log_.Count("CONNECT") == 2; }));
  EXPECT_EQ(mqtt_test::InheritableSockets(), std::vector<int>{}) << "after reconnecting";
  const size_t before = log_.Count("PUBLISH");
  ASSERT_TRUE(WaitFor([&] { return log_.Count("PUBLISH") > before; })) << "publishing did not resume";
  // The trust line is logged with the first connection only, not again on reconnect.
  EXPECT_EQ(log_.Count("TLS"), 1u) << "the trust is told with the first connection only";
  EXPECT_EQ(log_.AllText().find(c.Password), std::string::npos);
}

// A running publisher reconfigured moves over: the new topic on the new
// broker, nothing more on the old one, one connection each.
TEST_F(MqttEngineTest, ReconfigureMovesARunningPublisher) {
  Broker first(*pki_, dir_->path(), false);
  Broker second(*pki_, dir_->path(), false);
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());
  // Subscribing to "#" catches anything sent to each broker, whatever the topic.
  Subscriber onFirst(first, *pki_, dir_->path(), "#", false);
  Subscriber onSecond(second, *pki_, dir_->path(), "#", false);

  Config c = brokerConfig(first.url());
  c.TopicTemplate = "before/{ups_id}";
  auto e = newEngine(c);
  ASSERT_TRUE(e->Start().ok()) << e->Status().LastError;
  ASSERT_TRUE(WaitFor([&] { return !onFirst.On("before/ups-01/telemetry").empty(); })) << onFirst.Errors();

  c.BrokerURL = second.url();
  c.TopicTemplate = "after/{ups_id}";
  ASSERT_TRUE(e->Reconfigure(c).ok()) << e->Status().LastError;
  EXPECT_EQ(e->Status(), (ClientStatus{kStateConnected, ""}));
  EXPECT_EQ(e->Config().TopicTemplate, "after/{ups_id}");
  ASSERT_TRUE(WaitFor([&] { return !onSecond.On("after/ups-01/telemetry").empty(); })) << onSecond.Errors();
  // The first broker's count is taken once the second has received a message. Three or more on the
  // second must then bring none to the first.
  const size_t onFirstAfterSwitch = onFirst.Messages().size();
  ASSERT_TRUE(WaitFor([&] { return onSecond.On("after/ups-01/telemetry").size() >= 3; })) << onSecond.Errors();
  EXPECT_EQ(onFirst.Messages().size(), onFirstAfterSwitch) << "still publishing to the old broker";
  EXPECT_TRUE(onSecond.On("before/ups-01/telemetry").empty());
  // One connection per broker; moving over does not reconnect to the first.
  EXPECT_EQ(log_.Count("CONNECT"), 2u);

  // Reconfigured to disabled, it stops and stays quiet.
  c.Enabled = false;
  ASSERT_TRUE(e->Reconfigure(c).ok());
  EXPECT_EQ(e->Status(), (ClientStatus{kStateDisabled, ""}));
  const size_t quiet = onSecond.Messages().size();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(onSecond.Messages().size(), quiet);
}

// insecureSkipVerify accepts a broker whose certificate another CA signed;
// without it the same broker is refused.
TEST_F(MqttEngineTest, InsecureSkipVerifyAcceptsABrokerOfAnotherCA) {
  Broker broker(*pki_, dir_->path(), false);
  ASSERT_TRUE(broker.Start());
  Subscriber sub(broker, *pki_, dir_->path(), "ups-sim/#", false);
  Config c = brokerConfig(broker.url());
  c.CACertPath = pki_->otherCaCrt;
  // The two engines share a config that differs only in InsecureSkipVerify.
  auto strict = newEngine(c);
  EXPECT_FALSE(strict->Start().ok());
  EXPECT_EQ(strict->Status().State, kStateError);

  c.InsecureSkipVerify = true;
  auto lenient = newEngine(c);
  ASSERT_TRUE(lenient->Start().ok()) << lenient->Status().LastError;
  EXPECT_EQ(lenient->Status().State, kStateConnected);
  ASSERT_TRUE(WaitFor([&] { return log_.Count("TLS") == 1; }));
  EXPECT_EQ(log_.With("TLS")[0].message, "MQTTS does not check the broker's certificate (verification skipped)");
  ASSERT_TRUE(WaitFor([&] { return !sub.On("ups-sim/ups-01/telemetry").empty(); })) << sub.Errors();
}

// A broker that stops reading must not slow the simulator (its snapshot
// publication never waits for the publisher) and must not hold up Stop.
TEST_F(MqttEngineTest, HungBrokerDelaysNeitherSimulatorNorStop) {
  Broker broker(*pki_, dir_->path(), false);
  ASSERT_TRUE(broker.Start());
  auto sim = newSimulator();
  auto e = newEngine(brokerConfig(broker.url()), sim);
  ASSERT_TRUE(e->Start().ok()) << e->Status().LastError;
  ASSERT_TRUE(WaitFor([&] { return log_.Count("PUBLISH") >= 1; }));

  // The broker keeps its connection open but stops handling it.
  broker.Pause();
  // The event goes out at once and then waits for an acknowledgement that
  // never comes; meanwhile the simulator keeps publishing snapshots.
  ASSERT_TRUE(sim->SetAlarm("FAN_FAILURE", true).ok());
  std::chrono::nanoseconds worst{0};
  const auto t0 = std::chrono::steady_clock::now();
  // Each loop makes two changes, 4000 in all. Toggling OVERTEMP on every pass is a state change,
  // so events pile up while the broker is paused.
  for (int i = 0; i < 2000; ++i) {
    const auto s = std::chrono::steady_clock::now();
    ASSERT_TRUE(sim->SetSlider("output_load_pct", i % 100).ok());
    ASSERT_TRUE(sim->SetAlarm("OVERTEMP", i % 2 == 0).ok());
    worst = std::max(worst, std::chrono::steady_clock::now() - s);
  }
  const auto total = std::chrono::steady_clock::now() - t0;
  RecordProperty("hung_broker_4000_changes_ms", static_cast<int>(total / 1ms));
  RecordProperty("hung_broker_worst_change_us", static_cast<int>(worst / 1us));
  // A publisher that blocked the simulator would cost 3 s per acknowledgement wait.
  EXPECT_LT(worst, 1s);

  const auto s0 = std::chrono::steady_clock::now();
  e->Stop();
  const auto stopTook = std::chrono::steady_clock::now() - s0;
  RecordProperty("stop_with_hung_broker_ms", static_cast<int>(stopTook / 1ms));
  // Stop must finish well within the acknowledgement wait, even with publishes still
  // unacknowledged.
  EXPECT_LT(stopTook, 2500ms) << "Stop waited for the hung broker";
  EXPECT_EQ(e->Status(), (ClientStatus{kStateDisabled, ""}));
  // Resumed so the broker is not left paused when it goes out of scope.
  broker.Resume();
}

}  // namespace
}  // namespace mqttengine
