/*
 * Reads, writes and applies device profiles. YAML is read by readProfile, which checks shapes
 * through the yamlfiles helpers that throw ShapeError. emitProfile writes YAML. JSON from the page
 * is read by profileFromJSON, which throws JSONShapeError, and written by to_json. The public
 * wrappers catch these exceptions and return Error results. SaveProfile marshals a profile and
 * patches an existing file's text when the patch reads back the same, so the user's comments
 * survive, then writes through a temporary file. ApplyProfileDefaults writes static values, the
 * NORMAL states and the known telemetry defaults into an oidtree::Tree.
 */
#include "mibcontainer/profile.h"
#include "mibcontainer/profile_patch.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/file_write.h"
#include "common/text.h"
#include "mibcontainer/yamlfiles.h"
#include "oidtree/node.h"
#include "oidtree/oid.h"
#include "oidtree/tree.h"
#include "oidtree/value.h"

namespace mibcontainer {

using common::Error;
using common::Quote;
namespace yf = yamlfiles;

namespace {

// ---- YAML -> Profile -------------------------------------------------------

std::map<std::string, int64_t> readCodes(const YAML::Node& node, const std::string& field) {
  // Label → integer codes; a repeated key keeps the value assigned last.
  std::map<std::string, int64_t> out;
  yf::ExpectMap(node, field);
  // A node that is not a map gives an empty map.
  if (!yf::IsMap(node)) return out;
  for (const auto& kv : node) {
    std::string key = yf::KeyText(kv.first, field);
    out[key] = yf::ReadInt(kv.second, field + "." + key);
  }
  return out;
}

// A node that is not a sequence gives an empty list; each item must read as text.
std::vector<std::string> readTextList(const YAML::Node& node, const std::string& field) {
  std::vector<std::string> out;
  yf::ExpectSeq(node, field);
  if (!yf::IsSeq(node)) return out;
  for (const auto& item : node) out.push_back(yf::ReadText(item, field));
  return out;
}

// Why SNMP could not carry a static value (an OID or address that is not
// one, a number beyond Integer32), or nothing. Such a profile is refused when
// it is read, so the value never reaches a tree.
std::string staticValueProblem(const StaticOIDDef& d) {
  // Checked only for ObjectIdentifier, IpAddress, and INTEGER values that oidtree::toInt64
  // accepts; every other type passes unchecked. The message is the one oidtree::CoerceValue
  // reports.
  const bool number = d.Type == oidtree::kInteger && oidtree::toInt64(d.Value);
  if (d.Type != oidtree::kObjectIdentifier && d.Type != oidtree::kIpAddress && !number) return {};
  auto v = oidtree::CoerceValue(d.Type, d.Value);
  return v ? std::string() : v.error().Message();
}

// Why SNMP could not carry a static OID's name, or nothing.
std::string staticNameProblem(const std::string& key) {
  // A key that does not parse as an OID is not refused here; only a parsed OID that
  // CheckBEREncodable rejects is.
  auto oid = oidtree::ParseOID(key);
  if (!oid) return {};
  auto st = oidtree::CheckBEREncodable(*oid);
  return st ? std::string() : st.error().Message();
}

// Example: key 1.3.6.1.2.1.1.2.0 with an unusable value throws
// "static_oids.1.3.6.1.2.1.1.2.0.value: " followed by the reason.
StaticOIDDef readStatic(const YAML::Node& node, const std::string& field) {
  StaticOIDDef d;
  yf::ExpectMap(node, field);
  if (!yf::IsMap(node)) return d;
  d.Type = yf::ReadText(node["type"], field + ".type");
  d.Value = yf::ReadScalarValue(node["value"], field + ".value");
  if (auto why = staticValueProblem(d); !why.empty()) throw yf::ShapeError{field + ".value: " + why};
  return d;
}

// Each field is read under its dotted path, so errors name the exact key.
TelemetryTarget readTarget(const YAML::Node& node, const std::string& field) {
  TelemetryTarget t;
  yf::ExpectMap(node, field);
  if (!yf::IsMap(node)) return t;
  t.OID = yf::ReadText(node["oid"], field + ".oid");
  t.ASNType = yf::ReadText(node["asn_type"], field + ".asn_type");
  t.Scale = yf::ReadFloat(node["scale"], field + ".scale");
  return t;
}

AlarmTarget readAlarm(const YAML::Node& node, const std::string& field) {
  AlarmTarget a;
  yf::ExpectMap(node, field);
  if (!yf::IsMap(node)) return a;
  a.TrapOIDOn = yf::ReadText(node["trap_oid_on"], field + ".trap_oid_on");
  a.TrapOIDOff = yf::ReadText(node["trap_oid_off"], field + ".trap_oid_off");
  a.StatusOID = yf::ReadText(node["status_oid"], field + ".status_oid");
  return a;
}

// Every field is optional; the readers leave it empty, zero or false when it is absent.
ControlDef readControl(const YAML::Node& node, const std::string& field) {
  ControlDef c;
  yf::ExpectMap(node, field);
  if (!yf::IsMap(node)) return c;
  c.OID = yf::ReadText(node["oid"], field + ".oid");
  c.Values = readTextList(node["values"], field + ".values");
  c.Action = yf::ReadText(node["action"], field + ".action");
  c.TrapOID = yf::ReadText(node["trap_oid"], field + ".trap_oid");
  c.TrapOIDFailed = yf::ReadText(node["trap_oid_failed"], field + ".trap_oid_failed");
  c.TrapOIDEnd = yf::ReadText(node["trap_oid_end"], field + ".trap_oid_end");
  c.DelayOID = yf::ReadText(node["delay_oid"], field + ".delay_oid");
  c.ResultOID = yf::ReadText(node["result_oid"], field + ".result_oid");
  c.Results = readCodes(node["results"], field + ".results");
  // Read as a float and truncated toward zero: 2.9 becomes 2.
  c.Seconds = static_cast<int64_t>(yf::ReadFloat(node["seconds"], field + ".seconds"));
  c.SecondsOID = yf::ReadText(node["seconds_oid"], field + ".seconds_oid");
  c.DateOID = yf::ReadText(node["date_oid"], field + ".date_oid");
  c.Keep = yf::ReadBool(node["keep"], field + ".keep");
  return c;
}

// Sections are read in a fixed order, and the first shape error aborts the whole profile through
// the ShapeError exception.
Profile readProfile(const YAML::Node& root) {
  Profile p;
  yf::ExpectMap(root, "profile");
  if (!yf::IsMap(root)) return p;
  p.ModuleName = yf::ReadText(root["module_name"], "module_name");
  p.DisplayName = yf::ReadText(root["display_name"], "display_name");
  p.IncludeRFC1628 = yf::ReadBool(root["include_rfc1628"], "include_rfc1628");

  const YAML::Node statics = root["static_oids"];
  yf::ExpectMap(statics, "static_oids");
  if (yf::IsMap(statics))
    for (const auto& kv : statics) {
      std::string key = yf::KeyText(kv.first, "static_oids");
      if (auto why = staticNameProblem(key); !why.empty()) throw yf::ShapeError{"static_oids." + key + ": " + why};
      p.StaticOIDs[key] = readStatic(kv.second, "static_oids." + key);
    }

  const YAML::Node telemetry = root["telemetry"];
  yf::ExpectMap(telemetry, "telemetry");
  if (yf::IsMap(telemetry))
    for (const auto& kv : telemetry) {
      std::string key = yf::KeyText(kv.first, "telemetry");
      std::string field = "telemetry." + key;
      yf::ExpectSeq(kv.second, field);
      // A repeated telemetry key starts its list again, so only the last occurrence counts.
      std::vector<TelemetryTarget>& targets = p.Telemetry[key];
      targets.clear();
      if (yf::IsSeq(kv.second))
        for (const auto& item : kv.second) targets.push_back(readTarget(item, field));
    }

  const YAML::Node states = root["states"];
  yf::ExpectMap(states, "states");
  if (yf::IsMap(states)) {
    const YAML::Node pm = states["power_mode"];
    yf::ExpectMap(pm, "states.power_mode");
    if (yf::IsMap(pm)) {
      p.States.PowerMode.OIDs = readTextList(pm["oids"], "states.power_mode.oids");
      p.States.PowerMode.Values = readCodes(pm["values"], "states.power_mode.values");
    }
    const YAML::Node bs = states["battery_status"];
    yf::ExpectSeq(bs, "states.battery_status");
    // An item that is not a map still adds an empty state, so positions in the list are kept.
    if (yf::IsSeq(bs))
      for (const auto& item : bs) {
        BatteryStatusState s;
        yf::ExpectMap(item, "states.battery_status");
        if (yf::IsMap(item)) {
          s.OID = yf::ReadText(item["oid"], "states.battery_status.oid");
          s.Values = readCodes(item["values"], "states.battery_status.values");
        }
        p.States.BatteryStatus.push_back(std::move(s));
      }
  }

  const YAML::Node alarms = root["alarms"];
  yf::ExpectMap(alarms, "alarms");
  if (yf::IsMap(alarms))
    for (const auto& kv : alarms) {
      std::string key = yf::KeyText(kv.first, "alarms");
      p.Alarms[key] = readAlarm(kv.second, "alarms." + key);
    }

  const YAML::Node modeTraps = root["mode_traps"];
  yf::ExpectMap(modeTraps, "mode_traps");
  if (yf::IsMap(modeTraps))
    for (const auto& kv : modeTraps) {
      std::string key = yf::KeyText(kv.first, "mode_traps");
      p.ModeTraps[key] = yf::ReadText(kv.second, "mode_traps." + key);
    }

  const YAML::Node tables = root["tables"];
  yf::ExpectMap(tables, "tables");
  if (yf::IsMap(tables))
    for (const auto& kv : tables) {
      std::string key = yf::KeyText(kv.first, "tables");
      p.Tables[key] = readTextList(kv.second, "tables." + key);
    }
  // A missing absent list gives an empty one.
  p.Absent = readTextList(root["absent"], "absent");

  const YAML::Node controls = root["controls"];
  yf::ExpectSeq(controls, "controls");
  if (yf::IsSeq(controls))
    for (const auto& item : controls) p.Controls.push_back(readControl(item, "controls"));
  return p;
}

// ---- Profile -> YAML -------------------------------------------------------

void emitCodes(YAML::Emitter& out, const std::map<std::string, int64_t>& codes) {
  // Keys are written in map order, which is sorted.
  out << YAML::BeginMap;
  for (const auto& [k, v] : codes) {
    out << YAML::Key;
    yf::EmitText(out, k);
    out << YAML::Value << v;
  }
  out << YAML::EndMap;
}

// static_oids, telemetry, states, alarms and mode_traps are always written, even when empty;
// tables, absent and controls only when they have entries. include_rfc1628 is written as the text
// true or false.
void emitProfile(YAML::Emitter& out, const Profile& p) {
  out << YAML::BeginMap;
  out << YAML::Key << "module_name" << YAML::Value;
  yf::EmitText(out, p.ModuleName);
  out << YAML::Key << "display_name" << YAML::Value;
  yf::EmitText(out, p.DisplayName);
  out << YAML::Key << "include_rfc1628" << YAML::Value << (p.IncludeRFC1628 ? "true" : "false");

  out << YAML::Key << "static_oids" << YAML::Value << YAML::BeginMap;
  for (const auto& [oid, def] : p.StaticOIDs) {
    out << YAML::Key;
    yf::EmitText(out, oid);
    // Each static entry is a one-line flow map {type: …, value: …}.
    out << YAML::Value << YAML::Flow << YAML::BeginMap << YAML::Key << "type" << YAML::Value;
    yf::EmitText(out, def.Type);
    out << YAML::Key << "value" << YAML::Value;
    yf::EmitValue(out, def.Value);
    out << YAML::EndMap;
  }
  out << YAML::EndMap;

  out << YAML::Key << "telemetry" << YAML::Value << YAML::BeginMap;
  for (const auto& [key, targets] : p.Telemetry) {
    out << YAML::Key;
    yf::EmitText(out, key);
    out << YAML::Value << YAML::BeginSeq;
    for (const auto& t : targets) {
      out << YAML::Flow << YAML::BeginMap << YAML::Key << "oid" << YAML::Value;
      yf::EmitText(out, t.OID);
      out << YAML::Key << "asn_type" << YAML::Value;
      yf::EmitText(out, t.ASNType);
      // The field is always a float, so whole scales are written as integers.
      out << YAML::Key << "scale" << YAML::Value;
      // Example: a scale of 10.0 is written as 10 and 0.1 through EmitFloat. Below 1e15 the
      // conversion to int64 is exact.
      if (std::isfinite(t.Scale) && t.Scale == std::trunc(t.Scale) && std::fabs(t.Scale) < 1e15)
        out << int64_t(t.Scale);
      else
        yf::EmitFloat(out, t.Scale);
      out << YAML::EndMap;
    }
    out << YAML::EndSeq;
  }
  out << YAML::EndMap;

  out << YAML::Key << "states" << YAML::Value << YAML::BeginMap;
  out << YAML::Key << "power_mode" << YAML::Value << YAML::BeginMap;
  out << YAML::Key << "oids" << YAML::Value << YAML::BeginSeq;
  for (const auto& oid : p.States.PowerMode.OIDs) yf::EmitText(out, oid);
  out << YAML::EndSeq;
  out << YAML::Key << "values" << YAML::Value;
  emitCodes(out, p.States.PowerMode.Values);
  out << YAML::EndMap;
  out << YAML::Key << "battery_status" << YAML::Value << YAML::BeginSeq;
  for (const auto& bs : p.States.BatteryStatus) {
    out << YAML::BeginMap << YAML::Key << "oid" << YAML::Value;
    yf::EmitText(out, bs.OID);
    out << YAML::Key << "values" << YAML::Value;
    emitCodes(out, bs.Values);
    out << YAML::EndMap;
  }
  out << YAML::EndSeq;
  out << YAML::EndMap;

  out << YAML::Key << "alarms" << YAML::Value << YAML::BeginMap;
  for (const auto& [key, a] : p.Alarms) {
    out << YAML::Key;
    yf::EmitText(out, key);
    out << YAML::Value << YAML::BeginMap;
    out << YAML::Key << "trap_oid_on" << YAML::Value;
    yf::EmitText(out, a.TrapOIDOn);
    out << YAML::Key << "trap_oid_off" << YAML::Value;
    yf::EmitText(out, a.TrapOIDOff);
    out << YAML::Key << "status_oid" << YAML::Value;
    yf::EmitText(out, a.StatusOID);
    out << YAML::EndMap;
  }
  out << YAML::EndMap;

  out << YAML::Key << "mode_traps" << YAML::Value << YAML::BeginMap;
  for (const auto& [mode, oid] : p.ModeTraps) {
    out << YAML::Key;
    yf::EmitText(out, mode);
    out << YAML::Value;
    yf::EmitText(out, oid);
  }
  out << YAML::EndMap;

  if (!p.Tables.empty()) {
    out << YAML::Key << "tables" << YAML::Value << YAML::BeginMap;
    for (const auto& [entry, rows] : p.Tables) {
      out << YAML::Key;
      yf::EmitText(out, entry);
      out << YAML::Value << YAML::Flow << YAML::BeginSeq;
      for (const auto& r : rows) yf::EmitText(out, r);
      out << YAML::EndSeq;
    }
    out << YAML::EndMap;
  }
  if (!p.Absent.empty()) {
    out << YAML::Key << "absent" << YAML::Value << YAML::BeginSeq;
    for (const auto& oid : p.Absent) yf::EmitText(out, oid);
    out << YAML::EndSeq;
  }
  if (!p.Controls.empty()) {
    out << YAML::Key << "controls" << YAML::Value << YAML::BeginSeq;
    for (const auto& c : p.Controls) {
      out << YAML::Flow << YAML::BeginMap << YAML::Key << "oid" << YAML::Value;
      yf::EmitText(out, c.OID);
      out << YAML::Key << "values" << YAML::Value << YAML::Flow << YAML::BeginSeq;
      for (const auto& v : c.Values) yf::EmitText(out, v);
      out << YAML::EndSeq << YAML::Key << "action" << YAML::Value;
      yf::EmitText(out, c.Action);
      // The optional OID fields are written only when set, always in this order.
      for (const auto& [key, text] : {std::pair<const char*, const std::string&>{"trap_oid", c.TrapOID},
                                      {"trap_oid_failed", c.TrapOIDFailed},
                                      {"trap_oid_end", c.TrapOIDEnd},
                                      {"delay_oid", c.DelayOID},
                                      {"result_oid", c.ResultOID},
                                      {"seconds_oid", c.SecondsOID},
                                      {"date_oid", c.DateOID}}) {
        if (text.empty()) continue;
        out << YAML::Key << key << YAML::Value;
        yf::EmitText(out, text);
      }
      if (!c.Results.empty()) {
        out << YAML::Key << "results" << YAML::Value << YAML::Flow;
        emitCodes(out, c.Results);
      }
      // A seconds value of 0 and a false keep are left out; both read back as their defaults, so
      // the profile is unchanged.
      if (c.Seconds != 0) out << YAML::Key << "seconds" << YAML::Value << c.Seconds;
      if (c.Keep) out << YAML::Key << "keep" << YAML::Value << true;
      out << YAML::EndMap;
    }
    out << YAML::EndSeq;
  }
  out << YAML::EndMap;
}

// ---- JSON ------------------------------------------------------------------

nlohmann::json valueJSON(const common::Value& v) { return oidtree::ValueToJSON(v); }

// Thrown from anywhere inside profileFromJSON and caught only by ProfileFromJSON, which turns it
// into an Error.
struct JSONShapeError {
  std::string message;
};

// Example: jsonShape("telemetry.x.scale", "a number") throws "telemetry.x.scale: expected a
// number".
[[noreturn]] void jsonShape(const std::string& field, const char* want) {
  throw JSONShapeError{field + ": expected " + want};
}

// A JSON null counts as absent, so every reader below takes null as its default.
const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// A missing or null key gives the empty text; any other non-string throws.
std::string jText(const nlohmann::json& obj, const char* key, const std::string& field) {
  const nlohmann::json* m = member(obj, key);
  if (!m) return {};
  if (!m->is_string()) jsonShape(field, "a text");
  return m->get<std::string>();
}

// Any JSON number is accepted; missing gives 0.
double jFloat(const nlohmann::json* m, const std::string& field) {
  if (!m) return 0;
  if (!m->is_number()) jsonShape(field, "a number");
  return m->get<double>();
}

int64_t jInt(const nlohmann::json* m, const std::string& field) {
  if (!m) return 0;
  if (m->is_number_integer() && !(m->is_number_unsigned() && m->get<uint64_t>() > uint64_t(INT64_MAX)))
    return m->get<int64_t>();
  if (m->is_number_float()) {
    double d = m->get<double>();
    // 9.2233720368547758e18 is 2^63 as a double; the check is strict at the top because int64
    // cannot hold 2^63.
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)
      return int64_t(d);
  }
  jsonShape(field, "an integer");
}

const nlohmann::json* jObject(const nlohmann::json& obj, const char* key, const std::string& field) {
  const nlohmann::json* m = member(obj, key);
  if (m && !m->is_object()) jsonShape(field, "an object");
  return m;
}

const nlohmann::json* jArray(const nlohmann::json& obj, const char* key, const std::string& field) {
  const nlohmann::json* m = member(obj, key);
  if (m && !m->is_array()) jsonShape(field, "an array");
  return m;
}

// Null gives std::monostate. Unsigned numbers up to INT64_MAX become int64, larger ones stay
// uint64: 5 gives int64 5, and 18446744073709551615 stays uint64. Objects and arrays throw.
common::Value jValue(const nlohmann::json& v, const std::string& field) {
  if (v.is_null()) return std::monostate{};
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u <= uint64_t(INT64_MAX)) return int64_t(u);
    return u;
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) return v.get<double>();
  if (v.is_string()) return v.get<std::string>();
  jsonShape(field, "a scalar");
}

// The codes must be an object whose values pass jInt.
std::map<std::string, int64_t> jCodes(const nlohmann::json* m, const std::string& field) {
  std::map<std::string, int64_t> out;
  if (!m) return out;
  if (!m->is_object()) jsonShape(field, "an object");
  for (auto it = m->begin(); it != m->end(); ++it) out[it.key()] = jInt(&it.value(), field + "." + it.key());
  return out;
}

// A null document gives an empty profile; any other non-object throws.
Profile profileFromJSON(const nlohmann::json& j) {
  Profile p;
  if (j.is_null()) return p;
  if (!j.is_object()) jsonShape("profile", "an object");
  p.ModuleName = jText(j, "module_name", "module_name");
  p.DisplayName = jText(j, "display_name", "display_name");
  if (const nlohmann::json* m = member(j, "include_rfc1628")) {
    if (!m->is_boolean()) jsonShape("include_rfc1628", "a boolean");
    p.IncludeRFC1628 = m->get<bool>();
  }
  if (const nlohmann::json* m = jObject(j, "static_oids", "static_oids"))
    for (auto it = m->begin(); it != m->end(); ++it) {
      std::string field = "static_oids." + it.key();
      // The name is checked before the value, so a bad key is reported even when its value is
      // null.
      if (auto why = staticNameProblem(it.key()); !why.empty()) throw JSONShapeError{field + ": " + why};
      StaticOIDDef d;
      // A null entry keeps its key, with an empty type and value.
      if (!it->is_null()) {
        if (!it->is_object()) jsonShape(field, "an object");
        d.Type = jText(*it, "type", field + ".type");
        if (auto v = it->find("value"); v != it->end()) d.Value = jValue(*v, field + ".value");
        if (auto why = staticValueProblem(d); !why.empty()) throw JSONShapeError{field + ".value: " + why};
      }
      p.StaticOIDs[it.key()] = std::move(d);
    }
  if (const nlohmann::json* m = jObject(j, "telemetry", "telemetry"))
    for (auto it = m->begin(); it != m->end(); ++it) {
      std::string field = "telemetry." + it.key();
      // The key is created before the null check, so a null list still leaves an empty entry.
      std::vector<TelemetryTarget>& targets = p.Telemetry[it.key()];
      if (it->is_null()) continue;
      if (!it->is_array()) jsonShape(field, "an array");
      for (const auto& t : *it) {
        TelemetryTarget tt;
        if (!t.is_null()) {
          if (!t.is_object()) jsonShape(field, "an object");
          tt.OID = jText(t, "oid", field + ".oid");
          tt.ASNType = jText(t, "asn_type", field + ".asn_type");
          tt.Scale = jFloat(member(t, "scale"), field + ".scale");
        }
        targets.push_back(std::move(tt));
      }
    }
  if (const nlohmann::json* st = jObject(j, "states", "states")) {
    if (const nlohmann::json* pm = jObject(*st, "power_mode", "states.power_mode")) {
      if (const nlohmann::json* oids = jArray(*pm, "oids", "states.power_mode.oids"))
        for (const auto& o : *oids) {
          // Null OIDs stay as empty strings so that positions in the list are kept.
          if (o.is_null()) {
            p.States.PowerMode.OIDs.emplace_back();
            continue;
          }
          if (!o.is_string()) jsonShape("states.power_mode.oids", "a text");
          p.States.PowerMode.OIDs.push_back(o.get<std::string>());
        }
      p.States.PowerMode.Values = jCodes(member(*pm, "values"), "states.power_mode.values");
    }
    if (const nlohmann::json* bs = jArray(*st, "battery_status", "states.battery_status"))
      for (const auto& item : *bs) {
        BatteryStatusState s;
        if (!item.is_null()) {
          if (!item.is_object()) jsonShape("states.battery_status", "an object");
          s.OID = jText(item, "oid", "states.battery_status.oid");
          s.Values = jCodes(member(item, "values"), "states.battery_status.values");
        }
        p.States.BatteryStatus.push_back(std::move(s));
      }
  }
  if (const nlohmann::json* m = jObject(j, "alarms", "alarms"))
    for (auto it = m->begin(); it != m->end(); ++it) {
      std::string field = "alarms." + it.key();
      AlarmTarget a;
      if (!it->is_null()) {
        if (!it->is_object()) jsonShape(field, "an object");
        a.TrapOIDOn = jText(*it, "trap_oid_on", field + ".trap_oid_on");
        a.TrapOIDOff = jText(*it, "trap_oid_off", field + ".trap_oid_off");
        a.StatusOID = jText(*it, "status_oid", field + ".status_oid");
      }
      p.Alarms[it.key()] = std::move(a);
    }
  if (const nlohmann::json* m = jObject(j, "mode_traps", "mode_traps"))
    for (auto it = m->begin(); it != m->end(); ++it) {
      if (it->is_null()) {
        // A null mode trap is stored as the empty text.
        p.ModeTraps[it.key()] = "";
        continue;
      }
      if (!it->is_string()) jsonShape("mode_traps." + it.key(), "a text");
      p.ModeTraps[it.key()] = it->get<std::string>();
    }
  if (const nlohmann::json* m = jObject(j, "tables", "tables"))
    for (auto it = m->begin(); it != m->end(); ++it) {
      std::string field = "tables." + it.key();
      std::vector<std::string>& rows = p.Tables[it.key()];
      if (it->is_null()) continue;
      if (!it->is_array()) jsonShape(field, "an array");
      for (const auto& r : *it) {
        // Unlike power_mode.oids, table rows accept only strings; null throws.
        if (!r.is_string()) jsonShape(field, "a text");
        rows.push_back(r.get<std::string>());
      }
    }
  if (const nlohmann::json* a = jArray(j, "absent", "absent"))
    for (const auto& oid : *a) {
      if (!oid.is_string()) jsonShape("absent", "a text");
      p.Absent.push_back(oid.get<std::string>());
    }
  if (const nlohmann::json* cs = jArray(j, "controls", "controls"))
    for (const auto& item : *cs) {
      // Control items must be objects; a null item throws instead of giving an empty control.
      if (!item.is_object()) jsonShape("controls", "an object");
      ControlDef c;
      c.OID = jText(item, "oid", "controls.oid");
      if (const nlohmann::json* vs = jArray(item, "values", "controls.values"))
        for (const auto& v : *vs) {
          // An integer is kept as its JSON text: 3 becomes "3".
          if (v.is_string()) c.Values.push_back(v.get<std::string>());
          else if (v.is_number_integer()) c.Values.push_back(v.dump());
          else jsonShape("controls.values", "a text or an integer");
        }
      c.Action = jText(item, "action", "controls.action");
      c.TrapOID = jText(item, "trap_oid", "controls.trap_oid");
      c.TrapOIDFailed = jText(item, "trap_oid_failed", "controls.trap_oid_failed");
      c.TrapOIDEnd = jText(item, "trap_oid_end", "controls.trap_oid_end");
      c.DelayOID = jText(item, "delay_oid", "controls.delay_oid");
      c.ResultOID = jText(item, "result_oid", "controls.result_oid");
      c.Results = jCodes(member(item, "results"), "controls.results");
      // Truncated toward zero like the YAML reader: 2.9 becomes 2.
      c.Seconds = static_cast<int64_t>(jFloat(member(item, "seconds"), "controls.seconds"));
      c.SecondsOID = jText(item, "seconds_oid", "controls.seconds_oid");
      c.DateOID = jText(item, "date_oid", "controls.date_oid");
      if (const nlohmann::json* k = member(item, "keep")) {
        if (!k->is_boolean()) jsonShape("controls.keep", "a boolean");
        c.Keep = k->get<bool>();
      }
      p.Controls.push_back(std::move(c));
    }
  return p;
}

// ---- defaults --------------------------------------------------------------

int64_t roundToInt64(double v) {
  // Rounds half away from zero: 2.5 gives 3 and -2.5 gives -3. NaN fails the first comparison, and
  // NaN or values outside int64 give INT64_MIN.
  double r = common::RoundHalfAway(v, 0);
  if (!(r > -9.2233720368547758e18)) return std::numeric_limits<int64_t>::min();
  if (!(r < 9.2233720368547758e18)) return std::numeric_limits<int64_t>::min();
  return int64_t(r);
}

// The types whose values are unsigned 32-bit.
bool isUnsigned32Type(const std::string& t) {
  return t == oidtree::kGauge32 || t == oidtree::kCounter32 || t == oidtree::kTimeTicks;
}

}  // namespace

// ---- public ----------------------------------------------------------------

common::Result<Profile> ParseProfileYAML(std::string_view text) {
  // Shape errors keep their field-path message; YAML syntax errors keep the parser's text.
  try {
    YAML::Node root = YAML::Load(std::string(text));
    return readProfile(root);
  } catch (const yf::ShapeError& e) {
    return Error(e.message);
  } catch (const YAML::Exception& e) {
    return Error(e.what());
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

common::Result<std::string> MarshalProfileYAML(const Profile& profile) {
  try {
    YAML::Emitter out;
    emitProfile(out, profile);
    // An emitter error stops the save instead of writing partial text.
    if (!out.good()) return Error(out.GetLastError());
    std::string text = out.c_str();
    // The emitter's output has no final newline, so one is added.
    text += "\n";
    return text;
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

// A blank module_name falls back to the file name without its last extension: "ups.yaml" gives
// "ups".
common::Result<Profile> LoadProfile(const std::string& path) {
  auto data = yf::ReadTextFile(path);
  if (!data) return Error::WithCause("read profile " + Quote(path) + ": " + data.error().Message(), data.error());
  auto p = ParseProfileYAML(*data);
  if (!p) return Error::WithCause("parse profile " + Quote(path) + ": " + p.error().Message(), p.error());
  if (common::TrimSpace(p->ModuleName).empty()) p->ModuleName = yf::StripLastExtension(yf::BaseName(path));
  return p;
}

// Profiles that cannot be read or parsed are skipped silently. The map is keyed by module name, so
// of two files naming the same module the one listed later wins.
common::Result<ProfileMap> LoadProfilesDir(const std::string& folder) {
  auto names = yf::ListYAMLFiles(folder, nullptr);
  if (!names) return Error::WithCause("read profiles dir " + Quote(folder) + ": " + names.error().Message(), names.error());
  ProfileMap out;
  for (const auto& name : *names) {
    auto p = LoadProfile(yf::JoinPath(folder, name));
    if (!p) continue;
    std::string key = p->ModuleName;
    // Stored as shared const pointers, so the loaded profiles are not changed through the map.
    out[key] = std::make_shared<const Profile>(std::move(p).value());
  }
  return out;
}

common::Result<std::string> SaveProfile(const std::string& folder, const Profile* profile, std::string* warning) {
  if (warning) warning->clear();
  if (!profile || common::TrimSpace(profile->ModuleName).empty()) return Error("profile module_name is required");
  // The name comes from the page and becomes a file name: it must stay inside
  // the profiles folder.
  const std::string& name = profile->ModuleName;
  // The explicit length 3 keeps the NUL in the set of refused characters; a plain literal would
  // stop before it.
  if (name == "." || name == ".." || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
    return Error("profile module_name " + Quote(name) + " cannot be used as a file name");
  // The folder is created before anything is written.
  if (auto st = yf::MkdirAll(folder); !st) return Error::Wrap("ensure profiles dir", st.error());
  auto text = MarshalProfileYAML(*profile);
  if (!text)
    return Error::WithCause("marshal profile " + Quote(profile->ModuleName) + ": " + text.error().Message(), text.error());
  std::string path = yf::JoinPath(folder, profile->ModuleName + ".yaml");
  // A file the user already has keeps its comments and layout: only what
  // changed is rewritten, and only when the result reads back as the profile
  // written whole would.
  auto current = yf::ReadTextFile(path);
  // Any failure here, such as a missing or unparsable file, carries on into before, so no patch is
  // tried and the text is written whole.
  auto had = current ? ParseProfileYAML(*current) : common::Result<Profile>(current.error());
  auto before = had ? MarshalProfileYAML(*had) : common::Result<std::string>(had.error());
  bool kept = false;
  // PatchYAMLText gets the file's text, the old profile as it would be written whole, and the new
  // text; it returns nothing when it cannot patch.
  if (auto patched = before ? PatchYAMLText(*current, *before, *text) : std::nullopt) {
    auto back = ParseProfileYAML(*patched);
    auto want = ParseProfileYAML(*text);
    // The patch is kept only when both texts parse to equal profiles.
    if (back && want && *back == *want) {
      *text = std::move(*patched);
      kept = true;
    }
  }
  // Whatever the user wrote into the file besides the profile is gone: say so.
  const bool hadText = current && !common::TrimSpace(*current).empty();
  // Through a temporary file: a full disk or a crash mid-write must not leave a
  // truncated profile that the next scan would skip as unparsable.
  if (auto st = common::ReplaceFileAtomic(path, *text); !st)
    return Error::WithCause("write profile " + Quote(path) + ": " + st.error().Message(), st.error());
  // The warning is given only when the file had non-blank text, the patch was not kept, and the
  // new text differs from the old.
  if (warning && hadText && !kept && *current != *text) *warning = kSavedWithoutComments;
  return path;
}

// A linear search over a fixed table. Example: "battery_voltage" gives 54.5 with known true; an
// unknown key gives 0 with known false.
double TelemetryDefault(std::string_view key, bool* known) {
  static const std::pair<std::string_view, double> kDefaults[] = {
      {"input_voltage", 230},       {"input_frequency", 50},       {"output_voltage", 230},
      {"output_frequency", 50},     {"output_load_pct", 42},       {"battery_capacity_pct", 100},
      {"battery_voltage", 54.5},    {"battery_runtime_min", 45},   {"seconds_on_battery", 0},
      {"temperature_c", 26},
  };
  for (const auto& [k, v] : kDefaults)
    if (k == key) {
      if (known) *known = true;
      return v;
    }
  if (known) *known = false;
  return 0;
}

// Load percent times kRatedWatts gives watts; three phases split them by 3, and dividing by the
// voltage gives amps. A voltage of 1 or less, or NaN, gives 0, so there is no division by zero.
double PhaseCurrentAmps(double loadPct, double outputVoltage, int phases) {
  if (!(outputVoltage > 1)) return 0;
  return loadPct / 100 * kRatedWatts / (phases == 3 ? 3 : 1) / outputVoltage;
}

// Only Gauge32, Counter32 and TimeTicks are changed. bool, unsigned and non-numeric values pass
// unchanged.
common::Value coerceNumericByASNType(const common::Value& value, const std::string& asnType) {
  if (!isUnsigned32Type(asnType)) return value;
  return std::visit(
      [&](const auto& x) -> common::Value {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) {
          return value;
        } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
          // Negative numbers become 0. Otherwise the low 32 bits are kept: 4294967297 becomes 1.
          if (x < 0) return uint32_t(0);
          return uint32_t(uint64_t(int64_t(x)) & 0xFFFFFFFFu);
        } else if constexpr (std::is_floating_point_v<T>) {
          double d = double(x);
          // A negative float becomes 0 and other floats are rounded first: 2.5 becomes 3.
          if (d < 0) return uint32_t(0);
          // NaN and numbers beyond the signed 64-bit range have no low 32 bits
          // worth keeping; they end up 0 like the wrapped minimum would.
          return uint32_t(uint64_t(roundToInt64(d)) & 0xFFFFFFFFu);
        } else {
          return value;
        }
      },
      value);
}

// A null tree or profile does nothing. OIDs that do not parse are skipped, and SetValue results
// are ignored, so one bad entry does not stop the rest.
void ApplyProfileDefaults(oidtree::Tree* tree, const Profile* profile, int phases) {
  if (!tree || !profile) return;

  for (const auto& [oidText, def] : profile->StaticOIDs) {
    auto oid = oidtree::ParseOID(oidText);
    if (!oid) continue;
    // A static entry without a type is set as OctetString.
    std::string type = def.Type.empty() ? oidtree::kOctetString : def.Type;
    (void)tree->SetValue(*oid, coerceNumericByASNType(def.Value, type), type, true);
  }

  const auto& pm = profile->States.PowerMode;
  // The power-mode OIDs are set only when the profile defines a NORMAL code.
  if (auto it = pm.Values.find("NORMAL"); it != pm.Values.end()) {
    for (const auto& oidText : pm.OIDs) {
      auto oid = oidtree::ParseOID(oidText);
      if (!oid) continue;
      (void)tree->SetValue(*oid, it->second, oidtree::kInteger, true);
    }
  }

  for (const auto& bs : profile->States.BatteryStatus) {
    auto it = bs.Values.find("NORMAL");
    if (it == bs.Values.end()) continue;
    auto oid = oidtree::ParseOID(bs.OID);
    if (!oid) continue;
    (void)tree->SetValue(*oid, it->second, oidtree::kInteger, true);
  }

  for (const auto& [key, targets] : profile->Telemetry) {
    // The output-current key is computed from the load and voltage defaults and the phase count;
    // other keys use the table, and unknown keys are skipped.
    bool known = key == kOutputCurrentKey;
    const double def = known ? PhaseCurrentAmps(TelemetryDefault("output_load_pct"), TelemetryDefault("output_voltage"), phases)
                             : TelemetryDefault(key, &known);
    if (!known) continue;
    for (const auto& t : targets) {
      auto oid = oidtree::ParseOID(t.OID);
      if (!oid) continue;
      // A scale of 0 counts as 1. Example: battery_voltage 54.5 with scale 10 becomes 545 as an
      // INTEGER.
      double scale = t.Scale == 0 ? 1 : t.Scale;
      std::string type = t.ASNType.empty() ? oidtree::kInteger : t.ASNType;
      common::Value v = coerceNumericByASNType(roundToInt64(def * scale), type);
      (void)tree->SetValue(*oid, v, type, true);
      // With three phases, a target ending in .1 also fills its .2 and .3 siblings, but only those
      // already present in the tree.
      if (phases == 3 && oid->size() > 1 && (*oid)[oid->size() - 1] == 1) {
        for (uint32_t row : {2u, 3u}) {
          oidtree::OID sibling = *oid;
          sibling.ids().back() = row;
          if (!tree->Get(sibling).Found()) continue;
          (void)tree->SetValue(sibling, v, type, false);
        }
      }
    }
  }
}

// Unlike the YAML writer, scale is always written as a JSON number, and the empty sections are
// written as empty objects.
void to_json(nlohmann::json& j, const Profile& p) {
  using nlohmann::json;
  j = json::object();
  j["module_name"] = p.ModuleName;
  j["display_name"] = p.DisplayName;
  j["include_rfc1628"] = p.IncludeRFC1628;
  json statics = json::object();
  for (const auto& [oid, d] : p.StaticOIDs) statics[oid] = json{{"type", d.Type}, {"value", valueJSON(d.Value)}};
  j["static_oids"] = std::move(statics);
  json tel = json::object();
  for (const auto& [key, targets] : p.Telemetry) {
    json arr = json::array();
    for (const auto& t : targets) arr.push_back(json{{"oid", t.OID}, {"asn_type", t.ASNType}, {"scale", t.Scale}});
    tel[key] = std::move(arr);
  }
  j["telemetry"] = std::move(tel);
  json bs = json::array();
  for (const auto& s : p.States.BatteryStatus) bs.push_back(json{{"oid", s.OID}, {"values", s.Values}});
  j["states"] = json{{"power_mode", json{{"oids", p.States.PowerMode.OIDs}, {"values", p.States.PowerMode.Values}}},
                     {"battery_status", std::move(bs)}};
  // Makes sure power_mode.values reaches the page as an object, never as null.
  if (j["states"]["power_mode"]["values"].is_null()) j["states"]["power_mode"]["values"] = json::object();
  json alarms = json::object();
  for (const auto& [key, a] : p.Alarms)
    alarms[key] = json{{"trap_oid_on", a.TrapOIDOn}, {"trap_oid_off", a.TrapOIDOff}, {"status_oid", a.StatusOID}};
  j["alarms"] = std::move(alarms);
  json traps = json::object();
  for (const auto& [mode, oid] : p.ModeTraps) traps[mode] = oid;
  j["mode_traps"] = std::move(traps);
  if (!p.Tables.empty()) j["tables"] = p.Tables;
  if (!p.Absent.empty()) j["absent"] = p.Absent;
  if (!p.Controls.empty()) {
    json controls = json::array();
    for (const auto& c : p.Controls) {
      json one{{"oid", c.OID}, {"values", c.Values}, {"action", c.Action}};
      if (!c.TrapOID.empty()) one["trap_oid"] = c.TrapOID;
      if (!c.TrapOIDFailed.empty()) one["trap_oid_failed"] = c.TrapOIDFailed;
      if (!c.TrapOIDEnd.empty()) one["trap_oid_end"] = c.TrapOIDEnd;
      if (!c.DelayOID.empty()) one["delay_oid"] = c.DelayOID;
      if (!c.ResultOID.empty()) one["result_oid"] = c.ResultOID;
      if (!c.Results.empty()) one["results"] = c.Results;
      if (c.Seconds != 0) one["seconds"] = c.Seconds;
      if (!c.SecondsOID.empty()) one["seconds_oid"] = c.SecondsOID;
      if (!c.DateOID.empty()) one["date_oid"] = c.DateOID;
      if (c.Keep) one["keep"] = true;
      controls.push_back(std::move(one));
    }
    j["controls"] = std::move(controls);
  }
}

// Shape errors keep their field path; other exceptions from nlohmann or the helpers keep their own
// text.
common::Result<Profile> ProfileFromJSON(const nlohmann::json& j) {
  try {
    return profileFromJSON(j);
  } catch (const JSONShapeError& e) {
    return Error(e.message);
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

}  // namespace mibcontainer
