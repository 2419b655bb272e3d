/*
 * Table-driven checks of the MQTT engine's pure helpers, none of which needs a network. They cover
 * how Config fills blanks and bounds the interval, its defaults, and its JSON form in full and in
 * part. They also cover how a broker URL is normalised, parsed into host, port and TLS flag, and
 * redacted, plus how the topic base and certificate paths are resolved. sampleSnapshot builds one
 * fixed simulator state, which both payload tests use to pin the exact telemetry and event JSON
 * and the one-line inspector summaries.
 */
#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mqttengine/address.h"
#include "mqttengine/config.h"
#include "mqttengine/payload.h"

namespace mqttengine {
namespace {

using nlohmann::json;

// A blank or whitespace-only client ID or topic takes a default built from the UPS ID. The
// interval is bounded to 1..60 (0 and -5 become 1, 300 becomes 60). Non-blank values are kept as
// they are, surrounding spaces included.
TEST(MqttConfig, ClampFillsBlanksAndBoundsTheInterval) {
  struct Case {
    std::string clientID, topic;
    int64_t interval;
    std::string wantClientID, wantTopic;
    int64_t wantInterval;
  } cases[] = {
      {"", "", 0, "tindelups-ups-01", "ups-sim/{ups_id}", 1},
      {"  \t", " ", -5, "tindelups-ups-01", "ups-sim/{ups_id}", 1},
      {"mine", "site/{ups_id}/", 300, "mine", "site/{ups_id}/", 60},
      {" mine ", "t", 60, " mine ", "t", 60},
      {"x", "t", 1, "x", "t", 1},
  };
  for (const auto& c : cases) {
    Config in;
    in.ClientID = c.clientID;
    in.TopicTemplate = c.topic;
    in.PublishIntervalSec = c.interval;
    in.BrokerURL = " raw ";
    // "ups-01" is the UPS ID that the default client ID is built from.
    const Config out = in.Clamp("ups-01");
    EXPECT_EQ(out.ClientID, c.wantClientID);
    EXPECT_EQ(out.TopicTemplate, c.wantTopic);
    EXPECT_EQ(out.PublishIntervalSec, c.wantInterval);
    EXPECT_EQ(out.BrokerURL, " raw ");  // normalised only when connecting
  }
}

TEST(MqttConfig, DefaultsPointNowhereRealAndStayOff) {
  const Config d = DefaultConfig();
  EXPECT_FALSE(d.Enabled);
  // Only the scheme and the host suffix with port are pinned here, not the whole URL.
  EXPECT_NE(d.BrokerURL.find(".example:8883"), std::string::npos) << d.BrokerURL;
  EXPECT_EQ(d.BrokerURL.rfind("mqtts://", 0), 0u);
  EXPECT_EQ(d.TopicTemplate, "ups-sim/{ups_id}");
  EXPECT_EQ(d.CACertPath, "ca.crt");
  EXPECT_EQ(d.ClientCertPath, "client.crt");
  EXPECT_EQ(d.ClientKeyPath, "client.key");
  EXPECT_FALSE(d.InsecureSkipVerify);
  EXPECT_EQ(d.PublishIntervalSec, 5);
  EXPECT_TRUE(d.Username.empty() && d.Password.empty());
}

TEST(MqttConfig, JsonKeysAndRoundTrip) {
  Config c = DefaultConfig().Clamp("ups-01");
  json j = c;
  // Keys come out alphabetically because nlohmann::json keeps objects sorted. Username and
  // password are absent while empty and appear once set.
  EXPECT_EQ(j.dump(),
            R"({"brokerUrl":"mqtts://mqtt.corvane.example:8883","caCertPath":"ca.crt","clientCertPath":"client.crt",)"
            R"("clientId":"tindelups-ups-01","clientKeyPath":"client.key","enabled":false,)"
            R"("insecureSkipVerify":false,"publishIntervalSec":5,"topicTemplate":"ups-sim/{ups_id}"})");

  c.Username = "alice";
  c.Password = "pw";
  c.Enabled = true;
  j = c;
  EXPECT_EQ(j["username"], "alice");
  EXPECT_EQ(j["password"], "pw");
  // With one argument, ConfigFromJSON builds from nothing, and the round trip must equal c field
  // for field.
  auto back = ConfigFromJSON(j);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(*back, c);

  // Only present keys change the base; a wrong kind is an error.
  auto partial = ConfigFromJSON(json{{"publishIntervalSec", 9}}, c);
  ASSERT_TRUE(partial.ok());
  EXPECT_EQ(partial->PublishIntervalSec, 9);
  EXPECT_EQ(partial->Username, "alice");
  // A quoted number, an integer where a boolean is expected, and a non-object are all rejected
  // rather than coerced.
  EXPECT_FALSE(ConfigFromJSON(json{{"publishIntervalSec", "9"}}).ok());
  EXPECT_FALSE(ConfigFromJSON(json{{"enabled", 1}}).ok());
  EXPECT_FALSE(ConfigFromJSON(json::array()).ok());
}

TEST(MqttAddress, BrokerNormalisation) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.10:8883", "tls://192.0.2.10:8883"},
      {"MQTTS://192.0.2.10:8883", "tls://192.0.2.10:8883"},
      {"mqtts://Broker.Example:8883", "tls://Broker.Example:8883"},
      {"  mqtts://h:1  ", "tls://h:1"},
      {"", "tls://127.0.0.1:8883"},
      {" \t ", "tls://127.0.0.1:8883"},
      {"tcp://h:1883", "tcp://h:1883"},
      {"ssl://h:8883", "ssl://h:8883"},
      {"TLS://h:8883", "TLS://h:8883"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizeBrokerURL(in), want) << in;

}

TEST(MqttAddress, WhereTheClientConnects) {
  // The default port follows the scheme: 8883 for tls, ssl and mqtts, 1883 for tcp and mqtt. Only
  // the TLS schemes set the flag. Brackets are stripped from IPv6 hosts, zone suffix included, and
  // a lone trailing slash is allowed.
  const std::pair<const char*, BrokerAddress> accepted[] = {
      {"tls://192.0.2.10:8883", {"192.0.2.10", 8883, true}},
      {"TLS://Broker.Example:9000", {"Broker.Example", 9000, true}},
      {"ssl://h", {"h", 8883, true}},
      {"mqtts://h:1/", {"h", 1, true}},
      {"tcp://h", {"h", 1883, false}},
      {"MQTT://h:65535", {"h", 65535, false}},
      {"tls://[::1]:8883", {"::1", 8883, true}},
      {"tls://[fe80::1%eth0]", {"fe80::1%eth0", 8883, true}},
  };
  for (const auto& [in, want] : accepted) {
    auto got = parseBrokerAddress(in);
    ASSERT_TRUE(got.ok()) << in << ": " << got.error().Message();
    EXPECT_EQ(*got, want) << in;
  }
  // Each rejection has an exact message. Ports 0 and 70000 are out of range, and an unbracketed
  // IPv6 host is refused rather than split at its last colon.
  const std::pair<const char*, const char*> rejected[] = {
      {"wss://h/mqtt", "unsupported scheme \"wss\" (use tls:// or tcp://)"},
      {"tls://h:8883/mqtt", "unexpected path \"/mqtt\" in the broker address"},
      {"tls://user:pw@h:8883", "credentials in the broker address are not used; set the user name and password instead"},
      {"tls://:8883", "missing host"},
      {"tls://h:", "missing port after \":\""},
      {"tls://h:0", "invalid port \"0\""},
      {"tls://h:70000", "invalid port \"70000\""},
      {"tls://h:x1", "invalid port \"x1\""},
      {"tls://::1:8883", "an IPv6 address needs brackets, as in [::1]:8883"},
      {"tls://[::1", "unterminated IPv6 address"},
  };
  for (const auto& [in, want] : rejected) {
    auto got = parseBrokerAddress(in);
    ASSERT_FALSE(got.ok()) << in;
    EXPECT_EQ(got.error().Message(), want) << in;
  }
}

TEST(MqttAddress, CredentialsInTheAddressAreRedacted) {
  // Only the user part before the host is removed, up to its last '@', so "u:p@a@" goes. An '@' in
  // the path or query stays, as in "a@b" and "/path@x".
  const std::pair<const char*, const char*> cases[] = {
      {"tls://user:s3cret@h:8883", "tls://h:8883"},
      {"user:s3cret@h:8883", "h:8883"},
      {"wss://u:p@a@h:443/mqtt?x=a@b", "wss://h:443/mqtt?x=a@b"},
      {"tls://h:8883", "tls://h:8883"},
      {"wss://h/path@x", "wss://h/path@x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(redactBrokerURL(in), want) << in;
}

TEST(MqttAddress, TopicBase) {
  struct Case {
    const char* tmpl;
    const char* want;
  } cases[] = {
      {"site/{ups_id}/", "site/ups-01"},
      {"plant/<ups_id>", "plant/ups-01"},
      {"  ", "ups-sim/ups-01"},
      {"", "ups-sim/ups-01"},
      {" a/{ups_id}/<ups_id>/{ups_id}/// ", "a/ups-01/ups-01/ups-01"},
      {"fixed", "fixed"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveTopicBase(c.tmpl, "ups-01"), c.want) << c.tmpl;
  // The suffixes bring their own leading slash, which is why trailing slashes are stripped from
  // the base.
  EXPECT_EQ(resolveTopicBase("site/{ups_id}/", "ups-01") + kTelemetrySuffix, "site/ups-01/telemetry");
  EXPECT_EQ(resolveTopicBase("site/{ups_id}/", "ups-01") + kEventsSuffix, "site/ups-01/events");
}

TEST(MqttAddress, CertificatePaths) {
  struct Case {
    const char* path;
    const char* base;
    const char* want;
  } cases[] = {
      {"", "/data/state/certs", ""},
      {"  ", "/data/state/certs", ""},
      {"ca.crt", "/data/state/certs", "/data/state/certs/ca.crt"},
      {" sub//./ca.crt ", "/data/state/certs/", "/data/state/certs/sub/ca.crt"},
      {"../other/ca.crt", "/data/state/certs", "/data/state/other/ca.crt"},
      {"/etc//ssl/./x/../ca.pem", "/data/state/certs", "/etc/ssl/ca.pem"},
      {"ca.crt", "", "ca.crt"},
      {"./a/../../b.pem", "", "../b.pem"},
      {"/..", "/base", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveCertPath(c.path, c.base), c.want) << c.path << " in " << c.base;
}

// The name holds quotes, the timestamp has milliseconds, and the readings mix whole and fractional
// values, so escaping, truncation and number printing are all exercised.
simulator::StateSnapshot sampleSnapshot() {
  using namespace std::chrono;
  simulator::StateSnapshot s;
  s.InstanceID = "ups-01";
  s.InstanceName = "UPS-01 \"rack A\"";
  s.MIBModule = "UPS-MIB";
  s.PhasesCount = 3;
  s.TimestampUTC = sys_days{year{2026} / 3 / 1} + hours{12} + minutes{34} + seconds{56} + milliseconds{789};
  s.OperatingMode = "MANUAL";
  s.PowerMode = "ON_BATTERY";
  s.BatteryStatus = "DISCHARGING";
  s.Telemetry.InputVoltageV = 0;
  s.Telemetry.InputFrequencyHz = 0;
  s.Telemetry.OutputVoltageV = 230;
  s.Telemetry.OutputFrequencyHz = 49.9;
  s.Telemetry.OutputLoadPct = 42;
  s.Telemetry.BatteryCapacityPct = 87.5;
  s.Telemetry.BatteryVoltageV = 54.5;
  s.Telemetry.BatteryRuntimeMin = 45;
  s.Telemetry.SecondsOnBattery = 12;
  s.Telemetry.TemperatureC = 26;
  s.Telemetry.Phases = {{1, 0, 230, 42, 0}};
  s.ActiveAlarms = {"BATTERY_LOW", "OVERLOAD"};
  return s;
}

TEST(MqttPayload, TelemetryAndEventBodiesHaveTheExactShape) {
  const auto s = sampleSnapshot();
  const auto now = std::chrono::system_clock::now();
  // Keys keep insertion order, not sorted order. Whole doubles print without a decimal point, the
  // quotes are escaped, and the milliseconds are cut to whole seconds.
  EXPECT_EQ(telemetryBody(s, now).value_or("<none>"),
            R"({"device_id":"ups-01","device_name":"UPS-01 \"rack A\"","mib_module":"UPS-MIB",)"
            R"("timestamp_utc":"2026-03-01T12:34:56Z","power_mode":"ON_BATTERY","telemetry":{)"
            R"("input_voltage_v":0,"input_frequency_hz":0,"output_voltage_v":230,"output_frequency_hz":49.9,)"
            R"("output_load_pct":42,"battery_capacity_pct":87.5,"battery_voltage_v":54.5,"battery_runtime_min":45,)"
            R"("seconds_on_battery":12,"temperature_c":26},"active_alarms":["BATTERY_LOW","OVERLOAD"]})");
  // The event body leaves out telemetry and adds a fixed event_type.
  EXPECT_EQ(eventBody(s, now).value_or("<none>"),
            R"({"device_id":"ups-01","device_name":"UPS-01 \"rack A\"","mib_module":"UPS-MIB",)"
            R"("timestamp_utc":"2026-03-01T12:34:56Z","event_type":"STATE_CHANGE","power_mode":"ON_BATTERY",)"
            R"("active_alarms":["BATTERY_LOW","OVERLOAD"]})");

  simulator::StateSnapshot none = s;
  none.ActiveAlarms.clear();
  // With a default (epoch) timestamp, the body uses the now passed in instead, and an empty alarm
  // list still serialises as [].
  none.TimestampUTC = {};
  const auto fixedNow = std::chrono::sys_days{std::chrono::year{2027} / 1 / 2} + std::chrono::seconds{5};
  const auto body = json::parse(eventBody(none, fixedNow).value());
  EXPECT_EQ(body["active_alarms"], json::array());
  EXPECT_EQ(body["timestamp_utc"], "2027-01-02T00:00:05Z");

  // A NaN reading cannot be written as JSON, so telemetryBody returns no value instead of a body.
  none.Telemetry.TemperatureC = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(telemetryBody(none, now).has_value());
}

TEST(MqttPayload, InspectorSummaries) {
  auto s = sampleSnapshot();
  // Battery capacity is rounded to a whole percent (87.5 gives 88), and alarms are joined with
  // spaces inside the brackets.
  EXPECT_EQ(telemetrySummary("ups-sim/ups-01/telemetry", s),
            "MQTTS PUBLISH ups-sim/ups-01/telemetry (ON_BATTERY, Batt 88%)");
  EXPECT_EQ(eventSummary("ups-sim/ups-01/events", s),
            "MQTTS EVENT ups-sim/ups-01/events (Mode=ON_BATTERY, Alarms=[BATTERY_LOW OVERLOAD])");
  s.ActiveAlarms.clear();
  s.PowerMode = "NORMAL";
  s.Telemetry.BatteryCapacityPct = 100;
  EXPECT_EQ(telemetrySummary("t", s), "MQTTS PUBLISH t (NORMAL, Batt 100%)");
  EXPECT_EQ(eventSummary("e", s), "MQTTS EVENT e (Mode=NORMAL, Alarms=[])");
}

}  // namespace
}  // namespace mqttengine
