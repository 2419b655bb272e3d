/*
 * Converts the rack between its in-memory records and the rack.json text, and reads, writes and
 * backs up that file. Encoding turns each instance into an ordered JSON object, protecting
 * credentials unless a plain export is asked for and leaving out optional parts that are empty.
 * Decoding walks the parsed file with typed readers that treat missing and null keys as zero and
 * throw a path-labelled DecodeError on any wrong type, which decodeRackFile turns into one error
 * for the whole file. Protected credentials are decrypted as each instance is decoded, and those
 * that cannot be are kept as stored and listed on the rack. Saving writes a synced temporary file
 * and renames it over the old one; backups are made once per distinct content.
 */
#include "rack/persistence.h"


#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/file_read.h"
#include "common/file_write.h"
#include "common/path_text.h"
#include "common/text.h"
#include "oidtree/value.h"
#include "platform/files.h"
#include "platform/secrets.h"

namespace rack {

namespace fs = std::filesystem;
using nlohmann::json;
using ojson = nlohmann::ordered_json;

// Explicit zeros rather than the struct's own initialisers, so a field missing from the file reads
// as 0 on load.
simulator::PhysicsConfig zeroPhysics() {
  simulator::PhysicsConfig p;
  p.InputVoltageJitterV = 0;
  p.LoadFluctuationPct = 0;
  p.BatteryDischargeRatePctPerMin = 0;
  p.ChaosIntervalSec = 0;
  return p;
}

// Same role as zeroPhysics for the base telemetry.
simulator::TelemetrySnapshot zeroTelemetry() {
  simulator::TelemetrySnapshot t;
  t.InputVoltageV = 0;
  t.InputFrequencyHz = 0;
  t.OutputVoltageV = 0;
  t.OutputFrequencyHz = 0;
  t.OutputLoadPct = 0;
  t.BatteryCapacityPct = 0;
  t.BatteryVoltageV = 0;
  t.BatteryRuntimeMin = 0;
  t.SecondsOnBattery = 0;
  t.TemperatureC = 0;
  return t;
}

namespace {

// ---- encoding ----

// Whole numbers are written without a fraction (230, not 230.0), the way the
// file has always shown them.
ojson number(double v) {
  // Example: 230.0 is written as 230 and 49.5 stays 49.5; the 1e15 bound keeps the conversion to
  // int64 exact.
  if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 1e15) return static_cast<int64_t>(v);
  return v;
}

// A stored value that could not be decrypted at load comes back unchanged
// (see ProtectSecret); every other value is protected.
// An export for another machine writes them readable instead.
common::Result<std::string> protect(const std::string& plain, SecretForm form) {
  if (form == SecretForm::Plain) return plain;
  return platform::ProtectSecret(plain);
}

common::Result<ojson> encodeSNMP(const snmpengine::Config& c, SecretForm form) {
  // All three secrets are protected before anything is built; any failure aborts the whole encode
  // with a labelled error.
  auto auth = protect(c.V3.AuthPassphrase, form);
  if (!auth) return common::Error::Wrap("protect SNMPv3 authentication passphrase", auth.error());
  auto priv = protect(c.V3.PrivPassphrase, form);
  if (!priv) return common::Error::Wrap("protect SNMPv3 privacy passphrase", priv.error());
  auto write = protect(c.WriteCommunity, form);
  if (!write) return common::Error::Wrap("protect SNMP write community", write.error());
  ojson v3 = ojson::object();
  v3["securityLevel"] = c.V3.SecurityLevel;
  v3["username"] = c.V3.Username;
  v3["authProtocol"] = c.V3.AuthProtocol;
  v3["authPassphrase"] = *auth;
  v3["privProtocol"] = c.V3.PrivProtocol;
  v3["privPassphrase"] = *priv;
  v3["engineIdHex"] = c.V3.EngineIDHex;
  v3["engineBoots"] = c.V3.EngineBoots;
  v3["writeAccess"] = c.V3.WriteAccess;
  ojson faults = ojson::object();
  faults["commLost"] = c.Faults.CommLost;
  faults["latencyMs"] = c.Faults.LatencyMs;
  faults["packetDropPct"] = c.Faults.PacketDropPct;
  ojson j = ojson::object();
  j["instanceId"] = c.InstanceID;
  j["instanceName"] = c.InstanceName;
  j["bindMode"] = c.BindMode;
  j["bindIp"] = c.BindIP;
  j["port"] = c.Port;
  j["versionMode"] = c.VersionMode;
  // The read community is written as it stands; only the write community and the v3 passphrases
  // are protected.
  j["readCommunity"] = c.ReadCommunity;
  // Empty stays empty: no write access is no secret.
  j["writeCommunity"] = c.WriteCommunity.empty() ? std::string() : *write;
  j["v3"] = std::move(v3);
  // An empty list is written as null, which the decoder reads back as an empty list.
  j["trapTargets"] = c.TrapTargets.empty() ? ojson(nullptr) : ojson(c.TrapTargets);
  if (!c.TrapVersion.empty()) j["trapVersion"] = c.TrapVersion;
  j["faults"] = std::move(faults);
  return j;
}

bool validUTF8(const std::string& s) {
  // Building the value does not check the text; dump with the default strict handler throws on
  // invalid UTF-8, which is the test.
  try {
    (void)ojson(s).dump();
    return true;
  } catch (const ojson::exception&) {
    return false;
  }
}

// A setting's value: numbers as numbers, text as text, bytes that are no
// UTF-8 text as hex (the file is UTF-8).
ojson encodeSettings(const std::vector<simulator::StoredSetting>& settings) {
  ojson list = ojson::array();
  for (const auto& s : settings) {
    ojson j = ojson::object();
    j["oid"] = s.Oid.String();
    j["type"] = s.ASNType;
    // Strings that are valid UTF-8 go under "value"; any others under "hex", so the file itself
    // stays valid UTF-8.
    if (const auto* text = std::get_if<std::string>(&s.Value)) {
      if (validUTF8(*text)) {
        j["value"] = *text;
      } else {
        j["hex"] = common::HexEncode(text->data(), text->size());
      }
    } else if (const auto* i = std::get_if<int64_t>(&s.Value)) {
      j["value"] = *i;
    } else if (const auto* u = std::get_if<uint64_t>(&s.Value)) {
      j["value"] = *u;
    } else {
      // Value kinds other than text and the two integer forms are stored as their text form.
      j["value"] = common::TextForm(s.Value);
    }
    list.push_back(std::move(j));
  }
  return list;
}

common::Result<ojson> encodeMQTT(const mqttengine::Config& c, SecretForm form) {
  auto password = protect(c.Password, form);
  if (!password) return common::Error::Wrap("protect MQTT password", password.error());
  ojson j = ojson::object();
  j["enabled"] = c.Enabled;
  j["brokerUrl"] = c.BrokerURL;
  j["clientId"] = c.ClientID;
  if (!c.Username.empty()) j["username"] = c.Username;
  // Username and password are left out when empty; the password test is on the protected text, so
  // in a plain export an empty password is simply absent.
  if (!password->empty()) j["password"] = *password;
  j["topicTemplate"] = c.TopicTemplate;
  j["caCertPath"] = c.CACertPath;
  j["clientCertPath"] = c.ClientCertPath;
  j["clientKeyPath"] = c.ClientKeyPath;
  j["insecureSkipVerify"] = c.InsecureSkipVerify;
  j["publishIntervalSec"] = c.PublishIntervalSec;
  return j;
}

ojson encodePhysics(const simulator::PhysicsConfig& p) {
  ojson j = ojson::object();
  j["autoBatteryDischarge"] = p.AutoBatteryDischarge;
  j["gridAndLoadJitter"] = p.GridAndLoadJitter;
  j["chaosMode"] = p.ChaosMode;
  j["inputVoltageJitterV"] = number(p.InputVoltageJitterV);
  j["loadFluctuationPct"] = number(p.LoadFluctuationPct);
  j["batteryDischargeRatePctPerMin"] = number(p.BatteryDischargeRatePctPerMin);
  // The chaos interval is an integer and is written directly, not through number().
  j["chaosIntervalSec"] = p.ChaosIntervalSec;
  return j;
}

ojson encodeTelemetry(const simulator::TelemetrySnapshot& t) {
  ojson j = ojson::object();
  j["inputVoltageV"] = number(t.InputVoltageV);
  j["inputFrequencyHz"] = number(t.InputFrequencyHz);
  j["outputVoltageV"] = number(t.OutputVoltageV);
  j["outputFrequencyHz"] = number(t.OutputFrequencyHz);
  j["outputLoadPct"] = number(t.OutputLoadPct);
  j["batteryCapacityPct"] = number(t.BatteryCapacityPct);
  j["batteryVoltageV"] = number(t.BatteryVoltageV);
  j["batteryRuntimeMin"] = t.BatteryRuntimeMin;
  j["secondsOnBattery"] = t.SecondsOnBattery;
  j["temperatureC"] = number(t.TemperatureC);
  // Per-phase telemetry is written only when the snapshot has phases.
  if (!t.Phases.empty()) {
    ojson phases = ojson::array();
    for (const auto& p : t.Phases) {
      ojson pj = ojson::object();
      pj["phaseIndex"] = p.PhaseIndex;
      pj["inputVoltageV"] = number(p.InputVoltageV);
      pj["outputVoltageV"] = number(p.OutputVoltageV);
      pj["outputLoadPct"] = number(p.OutputLoadPct);
      pj["bypassVoltageV"] = number(p.BypassVoltageV);
      phases.push_back(std::move(pj));
    }
    j["phases"] = std::move(phases);
  }
  return j;
}

// {"inputVoltageV": [L1, L2, L3], "outputVoltageV": [...], "outputLoadPct": [...]}
constexpr const char* kPhaseOffsetKeys[] = {"inputVoltageV", "outputVoltageV", "outputLoadPct"};
constexpr std::string_view kPhaseOffsetSliders[] = {simulator::SliderInputVoltage, simulator::SliderOutputVoltage,
                                                    simulator::SliderOutputLoadPct};

ojson encodePhaseOffsets(const simulator::PhaseOffsets& o) {
  ojson j = ojson::object();
  for (size_t k = 0; k < std::size(kPhaseOffsetKeys); ++k) {
    ojson list = ojson::array();
    // Offsets are written as the three phase values of each slider, in L1, L2, L3 order.
    for (double v : *simulator::PhaseOffsetsOf(o, kPhaseOffsetSliders[k])) list.push_back(number(v));
    j[kPhaseOffsetKeys[k]] = std::move(list);
  }
  return j;
}

// ---- decoding ----

struct DecodeError {
  // Carries a message already prefixed with its path; it is thrown only by fail and caught only in
  // decodeRackFile.
  std::string message;
};

// Example message: "instances[2].physics.chaosIntervalSec: expected an integer, got string".
[[noreturn]] void fail(const std::string& path, const std::string& what) { throw DecodeError{path + ": " + what}; }

// Any kind not tested above is reported as "object".
const char* kindOf(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  return "object";
}

// The value of `key`, or null when the key is missing (both read as zero).
const json* field(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// out is cleared first, so a missing or null key leaves an empty string rather than an earlier
// value.
void readString(const json& obj, const char* key, std::string& out, const std::string& path) {
  out.clear();
  const json* v = field(obj, key);
  if (!v) return;
  if (!v->is_string()) fail(path + "." + key, std::string("expected a string, got ") + kindOf(*v));
  out = v->get<std::string>();
}

void readInt(const json& obj, const char* key, int64_t& out, const std::string& path) {
  out = 0;
  const json* v = field(obj, key);
  if (!v) return;
  // A float such as 3.0 is rejected; only JSON integers pass.
  if (!v->is_number_integer()) fail(path + "." + key, std::string("expected an integer, got ") + kindOf(*v));
  // Unsigned values above INT64_MAX, such as 9223372036854775808, fail instead of wrapping when
  // read as int64.
  if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    fail(path + "." + key, "integer out of range");
  }
  out = v->get<int64_t>();
}

void readBool(const json& obj, const char* key, bool& out, const std::string& path) {
  out = false;
  const json* v = field(obj, key);
  if (!v) return;
  if (!v->is_boolean()) fail(path + "." + key, std::string("expected a boolean, got ") + kindOf(*v));
  out = v->get<bool>();
}

void readDouble(const json& obj, const char* key, double& out, const std::string& path) {
  out = 0;
  const json* v = field(obj, key);
  if (!v) return;
  // Integers are accepted too and read as doubles.
  if (!v->is_number()) fail(path + "." + key, std::string("expected a number, got ") + kindOf(*v));
  out = v->get<double>();
}

void readStringList(const json& obj, const char* key, std::vector<std::string>& out, const std::string& path) {
  out.clear();
  const json* v = field(obj, key);
  if (!v) return;
  if (!v->is_array()) fail(path + "." + key, std::string("expected a list, got ") + kindOf(*v));
  for (size_t i = 0; i < v->size(); ++i) {
    const json& e = (*v)[i];
    // A null element is kept as an empty string so the list keeps its length.
    if (e.is_null()) {
      out.emplace_back();
      continue;
    }
    if (!e.is_string()) {
      fail(path + "." + key + "[" + std::to_string(i) + "]", std::string("expected a string, got ") + kindOf(e));
    }
    out.push_back(e.get<std::string>());
  }
}

// The object at `key`, or null when missing; anything else fails.
const json* readObject(const json& obj, const char* key, const std::string& path) {
  const json* v = field(obj, key);
  if (v && !v->is_object()) fail(path + "." + key, std::string("expected an object, got ") + kindOf(*v));
  return v;
}

simulator::PhysicsConfig decodePhysics(const json* j, const std::string& path) {
  // A missing physics object yields all zeros and false flags, never a partly filled config.
  simulator::PhysicsConfig p = zeroPhysics();
  if (!j) return p;
  readBool(*j, "autoBatteryDischarge", p.AutoBatteryDischarge, path);
  readBool(*j, "gridAndLoadJitter", p.GridAndLoadJitter, path);
  readBool(*j, "chaosMode", p.ChaosMode, path);
  readDouble(*j, "inputVoltageJitterV", p.InputVoltageJitterV, path);
  readDouble(*j, "loadFluctuationPct", p.LoadFluctuationPct, path);
  readDouble(*j, "batteryDischargeRatePctPerMin", p.BatteryDischargeRatePctPerMin, path);
  readInt(*j, "chaosIntervalSec", p.ChaosIntervalSec, path);
  return p;
}

simulator::TelemetrySnapshot decodeTelemetry(const json* j, const std::string& path) {
  simulator::TelemetrySnapshot t = zeroTelemetry();
  if (!j) return t;
  readDouble(*j, "inputVoltageV", t.InputVoltageV, path);
  readDouble(*j, "inputFrequencyHz", t.InputFrequencyHz, path);
  readDouble(*j, "outputVoltageV", t.OutputVoltageV, path);
  readDouble(*j, "outputFrequencyHz", t.OutputFrequencyHz, path);
  readDouble(*j, "outputLoadPct", t.OutputLoadPct, path);
  readDouble(*j, "batteryCapacityPct", t.BatteryCapacityPct, path);
  readDouble(*j, "batteryVoltageV", t.BatteryVoltageV, path);
  readInt(*j, "batteryRuntimeMin", t.BatteryRuntimeMin, path);
  readInt(*j, "secondsOnBattery", t.SecondsOnBattery, path);
  readDouble(*j, "temperatureC", t.TemperatureC, path);
  if (const json* phases = field(*j, "phases")) {
    if (!phases->is_array()) fail(path + ".phases", std::string("expected a list, got ") + kindOf(*phases));
    for (size_t i = 0; i < phases->size(); ++i) {
      const json& pj = (*phases)[i];
      const std::string pp = path + ".phases[" + std::to_string(i) + "]";
      simulator::PhaseTelemetry p;
      // A null entry still adds a default phase, so the positions of later phases are kept.
      if (!pj.is_null()) {
        if (!pj.is_object()) fail(pp, std::string("expected an object, got ") + kindOf(pj));
        int64_t index = 0;
        readInt(pj, "phaseIndex", index, pp);
        p.PhaseIndex = static_cast<int>(index);
        readDouble(pj, "inputVoltageV", p.InputVoltageV, pp);
        readDouble(pj, "outputVoltageV", p.OutputVoltageV, pp);
        readDouble(pj, "outputLoadPct", p.OutputLoadPct, pp);
        readDouble(pj, "bypassVoltageV", p.BypassVoltageV, pp);
      }
      t.Phases.push_back(p);
    }
  }
  return t;
}

simulator::PhaseOffsets decodePhaseOffsets(const json* j, const std::string& path) {
  simulator::PhaseOffsets o;
  if (!j) return o;
  for (size_t k = 0; k < std::size(kPhaseOffsetKeys); ++k) {
    const json* list = field(*j, kPhaseOffsetKeys[k]);
    if (!list) continue;
    const std::string lp = path + "." + kPhaseOffsetKeys[k];
    if (!list->is_array()) fail(lp, std::string("expected a list of 3 numbers, got ") + kindOf(*list));
    // Each present list must hold exactly kPhaseCount finite numbers; a missing key keeps that
    // slider's default offsets.
    if (list->size() != simulator::kPhaseCount)
      fail(lp, "expected 3 numbers (L1, L2, L3), got " + std::to_string(list->size()));
    auto& offsets = *simulator::PhaseOffsetsOf(o, kPhaseOffsetSliders[k]);
    for (size_t i = 0; i < offsets.size(); ++i) {
      const json& v = (*list)[i];
      if (!v.is_number() || !std::isfinite(v.get<double>()))
        fail(lp + "[" + std::to_string(i) + "]", std::string("expected a number, got ") + kindOf(v));
      offsets[i] = v.get<double>();
    }
  }
  return o;
}

// Decrypts a protected credential; one that cannot be decrypted is kept as
// stored and noted.
std::optional<std::string> hexDecode(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// A missing or null list gives no settings; every element must be an object with a parsable OID,
// and any bad element fails the whole file.
std::vector<simulator::StoredSetting> decodeSettings(const json& obj, const std::string& path, const char* key) {
  std::vector<simulator::StoredSetting> out;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return out;
  if (!it->is_array()) fail(path + "." + key, std::string("expected an array, got ") + kindOf(*it));
  for (size_t i = 0; i < it->size(); ++i) {
    const json& e = (*it)[i];
    const std::string at = path + "." + key + "[" + std::to_string(i) + "]";
    if (!e.is_object()) fail(at, std::string("expected an object, got ") + kindOf(e));
    std::string oidText, type, hex;
    readString(e, "oid", oidText, at);
    readString(e, "type", type, at);
    readString(e, "hex", hex, at);
    auto oid = oidtree::ParseOID(oidText);
    if (!oid) fail(at + ".oid", oid.error().Message());
    common::Value raw;
    // A non-empty "hex" wins over "value"; with neither present an empty raw value goes to
    // CoerceValue, which decides whether the type accepts it.
    if (!hex.empty()) {
      auto bytes = hexDecode(hex);
      if (!bytes) fail(at + ".hex", "invalid hex text");
      raw = std::move(*bytes);
    } else if (auto v = e.find("value"); v != e.end()) {
      // Unsigned is tested first, so large positive integers keep their uint64 form.
      if (v->is_number_unsigned()) {
        raw = v->get<uint64_t>();
      } else if (v->is_number_integer()) {
        raw = v->get<int64_t>();
      } else if (v->is_string()) {
        raw = v->get<std::string>();
      } else {
        fail(at + ".value", std::string("expected a number or a string, got ") + kindOf(*v));
      }
    }
    // The stored ASN type name decides the final value; a mismatch such as text for an integer
    // type fails the file.
    auto value = oidtree::CoerceValue(type, raw);
    if (!value) fail(at, value.error().Message());
    out.push_back({std::move(*oid), std::move(type), std::move(*value)});
  }
  return out;
}

// Only values marked as protected are touched; a plain value stays as it is. A failed decryption
// leaves the stored text and records a label such as "<id> authPassphrase".
void unprotectInPlace(std::string& value, const std::string& what, PersistedRack& rack) {
  if (!platform::IsProtected(value)) return;
  auto plain = platform::UnprotectSecret(value);
  if (plain) {
    value = std::move(*plain);
  } else {
    rack.UndecryptableCredentials.push_back(what);
  }
}

PersistedInstance decodeInstance(const json& j, const std::string& path, PersistedRack& rack) {
  PersistedInstance in;
  in.Physics = zeroPhysics();
  in.BaseTelemetry = zeroTelemetry();
  // A null entry decodes to an empty instance with zeroed physics and telemetry rather than
  // failing.
  if (j.is_null()) return in;
  if (!j.is_object()) fail(path, std::string("expected an object, got ") + kindOf(j));
  readString(j, "id", in.ID, path);
  readString(j, "name", in.Name, path);
  readString(j, "mibModule", in.MIBModule, path);
  readInt(j, "phases", in.Phases, path);
  readBool(j, "autoStart", in.AutoStart, path);
  if (const json* s = readObject(j, "snmp", path)) {
    // The nested SNMP and MQTT configs are decoded from defaults by their own engines; their
    // errors are rethrown under this instance's path.
    auto cfg = snmpengine::ConfigFromJSON(*s, snmpengine::Config{});
    if (!cfg) fail(path + ".snmp", cfg.error().Message());
    in.SNMP = std::move(*cfg);
  }
  if (const json* m = readObject(j, "mqtt", path)) {
    auto cfg = mqttengine::ConfigFromJSON(*m, mqttengine::Config{});
    if (!cfg) fail(path + ".mqtt", cfg.error().Message());
    in.MQTT = std::move(*cfg);
  }
  in.Physics = decodePhysics(readObject(j, "physics", path), path + ".physics");
  readString(j, "powerMode", in.PowerMode, path);
  in.BaseTelemetry = decodeTelemetry(readObject(j, "baseTelemetry", path), path + ".baseTelemetry");
  in.PhaseOffsets = decodePhaseOffsets(readObject(j, "phaseOffsets", path), path + ".phaseOffsets");
  readStringList(j, "activeAlarms", in.ActiveAlarms, path);
  in.Settings = decodeSettings(j, path, "settings");
  in.Overrides = decodeSettings(j, path, "overrides");
  readBool(j, "importedWalk", in.ImportedWalk, path);
  readString(j, "walkText", in.WalkText, path);
  // Decrypted only after every field has been read, so a decode failure thrown above never leaves
  // a recorded credential behind.
  unprotectInPlace(in.SNMP.V3.AuthPassphrase, in.ID + " authPassphrase", rack);
  unprotectInPlace(in.SNMP.V3.PrivPassphrase, in.ID + " privPassphrase", rack);
  unprotectInPlace(in.SNMP.WriteCommunity, in.ID + " writeCommunity", rack);
  unprotectInPlace(in.MQTT.Password, in.ID + " password", rack);
  return in;
}

std::string sysMessage(int err) {
  std::string s = std::strerror(err);
  // Example: "No such file or directory" becomes "no such file or directory", to read well after a
  // colon.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

common::Error sysError(const std::string& op, const std::string& path, int err) {
  // The errno is kept on the error along with the "syscall" kind, next to the readable message.
  return common::Error(op + " " + path + ": " + sysMessage(err), "syscall", err);
}

}  // namespace

common::Result<std::string> encodeRackFile(int64_t version, const std::string& selected,
                                           const std::vector<PersistedInstance>& instances, SecretForm form) {
  ojson list = ojson::array();
  // An instance whose secrets cannot be protected aborts the whole file; nothing partial is
  // returned.
  for (const auto& in : instances) {
    auto snmp = encodeSNMP(in.SNMP, form);
    if (!snmp) return snmp.error();
    auto mqtt = encodeMQTT(in.MQTT, form);
    if (!mqtt) return mqtt.error();
    ojson j = ojson::object();
    j["id"] = in.ID;
    j["name"] = in.Name;
    j["mibModule"] = in.MIBModule;
    j["phases"] = in.Phases;
    j["autoStart"] = in.AutoStart;
    j["snmp"] = std::move(*snmp);
    j["mqtt"] = std::move(*mqtt);
    j["physics"] = encodePhysics(in.Physics);
    j["powerMode"] = in.PowerMode;
    j["baseTelemetry"] = encodeTelemetry(in.BaseTelemetry);
    // Optional parts are written only when they differ from what a missing key decodes to, such as
    // balanced offsets or no alarms.
    if (!in.PhaseOffsets.Balanced()) j["phaseOffsets"] = encodePhaseOffsets(in.PhaseOffsets);
    if (!in.ActiveAlarms.empty()) j["activeAlarms"] = in.ActiveAlarms;
    if (!in.Settings.empty()) j["settings"] = encodeSettings(in.Settings);
    if (!in.Overrides.empty()) j["overrides"] = encodeSettings(in.Overrides);
    if (in.ImportedWalk) j["importedWalk"] = true;
    if (!in.WalkText.empty()) j["walkText"] = in.WalkText;
    list.push_back(std::move(j));
  }
  ojson root = ojson::object();
  root["version"] = version;
  root["selectedInstance"] = selected;
  root["instances"] = std::move(list);
  // Invalid UTF-8 in a name is written as U+FFFD rather than failing the save.
  return root.dump(2, ' ', false, ojson::error_handler_t::replace);
}

// Both parse errors and typed read failures come back as one error; the version is read but not
// checked here.
common::Result<PersistedRack> decodeRackFile(const std::string& text) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& e) {
    return common::Error(e.what());
  }
  PersistedRack rack;
  try {
    // A file holding only null decodes to an empty rack.
    if (root.is_null()) return rack;
    if (!root.is_object()) fail("rack", std::string("expected an object, got ") + kindOf(root));
    readInt(root, "version", rack.Version, "rack");
    readString(root, "selectedInstance", rack.SelectedInstance, "rack");
    if (const json* list = field(root, "instances")) {
      if (!list->is_array()) fail("rack.instances", std::string("expected a list, got ") + kindOf(*list));
      for (size_t i = 0; i < list->size(); ++i) {
        // The rack is passed down so each instance can add its undecryptable credentials to it.
        rack.Instances.push_back(decodeInstance((*list)[i], "instances[" + std::to_string(i) + "]", rack));
      }
    }
  } catch (const DecodeError& e) {
    return common::Error(e.message);
  } catch (const json::exception& e) {
    return common::Error(e.what());
  }
  return rack;
}

common::Result<std::optional<PersistedRack>> loadRackFile(const std::string& path) {
  const int fd = common::OpenFile(path, O_RDONLY);
  if (fd < 0) {
    // A missing file is no error: an empty optional tells the caller there is no saved rack yet.
    if (errno == ENOENT) return std::optional<PersistedRack>();
    return common::Error::Wrap("read rack.json", sysError("open", path, errno));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal is retried; any other error closes the descriptor before
      // returning.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return common::Error::Wrap("read rack.json", sysError("read", path, err));
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  auto rack = decodeRackFile(text);
  if (!rack) return common::Error::Wrap("parse rack.json", rack.error());
  return std::optional<PersistedRack>(std::move(*rack));
}

common::Status saveRackFileAtomic(const std::string& path, int64_t version, const std::string& selected,
                                  const std::vector<PersistedInstance>& instances) {
  // A bare file name has no parent folder; the folder is then neither created nor named, and "."
  // is synced below.
  const std::string dir = common::Utf8FromPath(common::PathFromUtf8(path).parent_path());
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(common::PathFromUtf8(dir), ec);
    if (ec) return common::Error::Wrap("ensure state dir", common::Error("mkdir " + dir + ": " + ec.message()));
  }
  auto text = encodeRackFile(version, selected, instances);
  if (!text) return common::Error::Wrap("marshal rack.json", text.error());
  const std::string tmp = path + ".tmp";
  // The temporary file is written and synced in full before the rename, so the rename only ever
  // puts complete text in place.
  if (auto st = common::WriteFileSynced(tmp, *text); !st) return common::Error::Wrap("write temp rack.json", st.error());
  // Never written in place: a save that cannot replace the file leaves the
  // last saved rack whole, and the caller tells the user.
  if (common::RenameOver(tmp, path) != 0) {
    const common::Error renameErr = sysError("rename", tmp, errno);
    std::error_code ec;
    // The temporary file is removed on a failed rename, and that removal's own error is ignored.
    fs::remove(common::PathFromUtf8(tmp), ec);
    return common::Error::Wrap("commit rack.json", renameErr);
  }
  // Syncing the folder makes the rename itself durable.
  common::SyncFolder(dir.empty() ? "." : dir);
  return common::Ok();
}

common::Result<std::string> backupRackFile(const std::string& path) {
  // One copy per distinct content: a file whose unwired records stay unwired
  // is met again at every start, and must not leave a new copy each time.
  constexpr uint64_t kMaxRackBytes = 64ull << 20;
  // Reads at most 64 MiB; a missing or larger file fails before any copy is made.
  auto content = common::ReadRegularFile(path, kMaxRackBytes);
  if (!content) return common::Error("back up rack.json: " + content.error().Message());
  const fs::path file = common::PathFromUtf8(path);
  const std::string prefix = common::Utf8FromPath(file.filename()) + ".bak-";
  std::error_code ec;
  // Looks for a sibling "<name>.bak-..." file with identical content and returns it; a folder that
  // cannot be listed skips the search.
  for (const auto& e : fs::directory_iterator(file.parent_path().empty() ? fs::path(".") : file.parent_path(), ec)) {
    if (common::Utf8FromPath(e.path().filename()).rfind(prefix, 0) != 0) continue;
    auto copy = common::ReadRegularFile(common::Utf8FromPath(e.path()), kMaxRackBytes);
    if (copy && *copy == *content) return common::Utf8FromPath(e.path());
  }
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  // The stamp is UTC time as YYYYMMDDTHHMMSSZ; two backups in the same second get "-2", "-3" and
  // so on appended.
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  std::string target = path + ".bak-" + stamp;
  for (int i = 2; fs::exists(common::PathFromUtf8(target), ec); ++i) target = path + ".bak-" + stamp + "-" + std::to_string(i);
  if (auto st = common::WriteFileSynced(target, *content); !st) {
    return common::Error("back up rack.json: " + st.error().Message());
  }
  // Returns the path of the new copy, or of the existing one found above.
  return target;
}

}  // namespace rack
