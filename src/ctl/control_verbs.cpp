// Verbs that change one instance's simulation and agent: power mode, sliders,
// alarms, physics, faults, pinned OIDs, playbooks, traps, walk imports and
// the SNMP settings.
#include <fstream>
#include <sstream>

#include "common/file_read.h"
#include "common/text.h"
#include "ctl/bind_text.h"
#include "ctl/command.h"
#include "ctl/options.h"
#include "ctl/session.h"
#include "ctl/sliders.h"

namespace ctl {

using nlohmann::json;

namespace {

// ASCII-only uppercasing of a copy, used so mode and alarm keys can be typed in any case.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Joins the command-line slider names in table order with ", ", for the usage errors of set and
// reset.
std::string sliderNames() {
  std::string out;
  for (const auto& s : Sliders()) out += (out.empty() ? "" : ", ") + std::string(s.name);
  return out;
}

// "auto-battery-discharge" and "autoBatteryDischarge" name the same key.
std::string camelKey(const std::string& k) {
  // Each '-' or '_' is dropped and the next lowercase letter is raised: "auto-battery-discharge"
  // becomes "autoBatteryDischarge" and "chaos_interval_sec" becomes "chaosIntervalSec". Keys
  // already in camel case pass unchanged. A separator followed by anything but a lowercase letter
  // is simply dropped.
  std::string out;
  bool up = false;
  for (char c : k) {
    if (c == '-' || c == '_') {
      up = true;
      continue;
    }
    out += up && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    up = false;
  }
  return out;
}

// KEY=VALUE settings applied to a record of the view: each key must be one of
// its keys, each value of that key's kind (on/off or true/false, a number).
common::Result<json> patch(json record, const std::vector<std::string>& assignments) {
  // The record arrives as a copy, so the view it came from is untouched. With no assignments the
  // error lists the record's own keys, which are the keys that are actually accepted.
  if (assignments.empty()) return common::Error("give at least one KEY=VALUE; keys: " + [&] {
    std::string keys;
    for (const auto& [k, _] : record.items()) keys += (keys.empty() ? "" : ", ") + k;
    return keys;
  }());
  for (const auto& a : assignments) {
    const size_t eq = a.find('=');
    // eq == 0 rejects "=5"; the key is trimmed and camel-cased before lookup, so " latency-ms =
    // 40" finds latencyMs.
    if (eq == std::string::npos || eq == 0) return common::Error(common::Quote(a) + " is not KEY=VALUE");
    const std::string key = camelKey(std::string(common::TrimSpace(a.substr(0, eq))));
    const std::string text(common::TrimSpace(a.substr(eq + 1)));
    auto it = record.find(key);
    // Only keys already present in the record can be set; nothing new is added to it.
    if (it == record.end()) {
      std::string keys;
      for (const auto& [k, _] : record.items()) keys += (keys.empty() ? "" : ", ") + k;
      return common::Error("unknown key " + common::Quote(key) + " (keys: " + keys + ")");
    }
    // The current value's JSON kind decides how the text is read. Booleans take on/true/1 or
    // off/false/0 in any case.
    if (it->is_boolean()) {
      const std::string t = common::ToLower(text);
      if (t == "on" || t == "true" || t == "1") *it = true;
      else if (t == "off" || t == "false" || t == "0") *it = false;
      else return common::Error(key + " is on or off, not " + common::Quote(text));
    } else if (it->is_number_integer()) {
      auto v = common::ParseInt64(text);
      if (!v) return common::Error(key + " is a whole number, not " + common::Quote(text));
      *it = *v;
    } else if (it->is_number()) {
      auto v = common::ParseDouble(text);
      if (!v) return common::Error(key + " is a number, not " + common::Quote(text));
      *it = *v;
    } else {
      *it = text;
    }
  }
  // The first bad assignment returns an error, so nothing is sent. Otherwise the whole record
  // comes back, untouched keys included, and a later assignment to the same key wins.
  return record;
}

// A pinned value as typed: a number when it reads as one, otherwise text.
json overrideValue(const std::string& text) {
  // Trying an integer first keeps "42" as 42 rather than 42.0; "3.5" becomes a double and other
  // text stays a string.
  if (auto i = common::ParseInt64(text)) return *i;
  if (auto d = common::ParseDouble(text)) return *d;
  return text;
}

}  // namespace

// Every verb's callback captures the Options pointer, which the parser has filled before the
// callback runs; the int a callback returns is the exit status. Most verbs resolve the instance
// name to an ID and then hand one bridge operation to Session::Run.
void Command::addInstanceVerbs() {
  Options* o = o_.get();
  CLI::App* v = add("mode", "set the power mode: NORMAL, ON_BATTERY, BYPASS or OUTPUT_OFF", [o](Session& s) {
    auto id = s.InstanceID(o->instance);
    if (!id) return s.Fail(id.error());
    // The mode is only uppercased here, not checked against the four names; the running copy
    // accepts or refuses it.
    return s.Run("SetPowerMode", json::array({*id, upper(o->mode)}));
  });
  v->add_option("instance", o->instance, "name or ID")->required();
  v->add_option("mode", o->mode, "NORMAL, ON_BATTERY, BYPASS or OUTPUT_OFF")->required();

  v = add("set", "set a telemetry slider", [o](Session& s) {
    // The slider is checked before the instance is resolved, so a typo gives kUsage without
    // contacting the running copy. The bridge key is what gets sent, e.g. "battery-capacity"
    // becomes "battery_capacity_pct".
    auto slider = FindSlider(o->slider);
    if (!slider) return s.Usage("unknown slider " + common::Quote(o->slider) + " (sliders: " + sliderNames() + ")");
    auto id = s.InstanceID(o->instance);
    if (!id) return s.Fail(id.error());
    return s.Run("SetTelemetrySlider", json::array({*id, slider->key, o->value}));
  });
  v->add_option("instance", o->instance, "name or ID")->required();
  v->add_option("slider", o->slider, "input-voltage, input-frequency, output-voltage, output-frequency, output-load, "
                                     "battery-capacity, battery-voltage, battery-runtime or temperature")
      ->required();
  v->add_option("value", o->value, "the new value")->required();

  v = add("reset", "put one slider, or every slider, back to its default", [o](Session& s) {
    auto id = s.InstanceID(o->instance);
    if (!id) return s.Fail(id.error());
    // With no slider given, every slider is reset by one call.
    if (o->slider.empty()) return s.Run("ResetAllTelemetry", json::array({*id}));
    auto slider = FindSlider(o->slider);
    if (!slider) return s.Usage("unknown slider " + common::Quote(o->slider) + " (sliders: " + sliderNames() + ")");
    return s.Run("ResetTelemetrySlider", json::array({*id, slider->key}));
  });
  v->add_option("instance", o->instance, "name or ID")->required();
  v->add_option("slider", o->slider, "the slider (default: all of them)");

  v = add("alarm", "raise or clear an alarm", [o](Session& s) {
    const std::string state = common::ToLower(o->onOff);
    // on/off is checked in any case before the instance lookup and travels as a boolean.
    if (state != "on" && state != "off") return s.Usage("an alarm is set on or off, not " + common::Quote(o->onOff));
    auto id = s.InstanceID(o->instance);
    if (!id) return s.Fail(id.error());
    return s.Run("SetAlarm", json::array({*id, upper(o->alarmKey), state == "on"}));
  });
  v->add_option("instance", o->instance, "name or ID")->required();
  v->add_option("key", o->alarmKey, "BATTERY_LOW, BATTERY_DEPLETED, BATTERY_FAULT, OVERLOAD, OVERTEMP, "
                                    "CHARGER_FAILURE, BYPASS_BAD, FAN_FAILURE or EPO_ACTIVE")
      ->required();
  v->add_option("state", o->onOff, "on or off")->required();

  // physics and faults: KEY=VALUE settings over the instance's current record.
  auto patchVerb = [this, o](const std::string& name, const std::string& help, const std::string& op,
                             const std::function<json&(json&)>& record, const std::string& keys) {
    CLI::App* verb = add(name, help, [o, op, record](Session& s) {
      auto id = s.InstanceID(o->instance);
      if (!id) return s.Fail(id.error());
      auto view = s.View(*id);
      if (!view) return s.Fail(view.error());
      auto changed = patch(record(*view), o->assignments);
      if (!changed) return s.Usage(changed.error().Message());
      return s.Run(op, json::array({*id, *changed}));
    });
    verb->add_option("instance", o->instance, "name or ID")->required();
    verb->add_option("settings", o->assignments, "KEY=VALUE settings; keys: " + keys)->required();
  };
  patchVerb("physics", "change battery physics, jitter and chaos", "SetPhysicsConfig",
            [](json& view) -> json& { return view["physicsConfig"]; },
            "auto-battery-discharge, grid-and-load-jitter, chaos-mode (on/off), input-voltage-jitter-v, "
            "load-fluctuation-pct, battery-discharge-rate-pct-per-min, chaos-interval-sec");
  patchVerb("faults", "inject network faults", "SetFaultConfig",
            [](json& view) -> json& { return view["snmpConfig"]["faults"]; },
            "comm-lost (on/off), latency-ms, packet-drop-pct");

  v = add("override", "pin an OID to a value, or release it with --clear", [o](Session& s) {
    // Exactly one of VALUE and --clear is required: both given or neither given makes the two
    // sides equal and gives a usage error.
    if (o->clear == o->overrideValue.has_value()) return s.Usage("override takes a VALUE or --clear");
    auto id = s.InstanceID(o->instance);
    if (!id) return s.Fail(id.error());
    // A release sends a null value with the pin flag false.
    if (o->clear) return s.Run("SetManualOIDOverride", json::array({*id, o->oid, nullptr, false}));
    return s.Run("SetManualOIDOverride", json::array({*id, o->oid, overrideValue(*o->overrideValue), true}));
  });
  v->add_option("instance", o->instance, "name or ID")->required();
  v->add_option("oid", o->oid, "the OID, such as 1.3.6.1.2.1.33.1.2.4.0")->required();
  v->add_option("value", o->overrideValue, "the value it answers with");
  v->add_flag("--clear", o->clear, "release the OID to the simulation");

  v = add("playbook", "run a playbook: start, pause, resume, stop, or select NAME", [o](Session& s) {
    // The action is matched in any case. The instance is resolved before the action is checked, so
    // an unknown instance is reported ahead of an unknown action.
    const std::string action = common::ToLower(o->action);
    auto id = s.InstanceID(o->instance);
    if (!id) return s.Fail(id.error());
    if (action == "select") {
      if (o->playbook.empty()) return s.Usage("playbook select needs the playbook's name");
      auto scenarios = s.Call("GetScenarios", json::array());
      if (!scenarios) return s.Fail(scenarios.error());
      std::string key = o->playbook;
      // A case-insensitive name match replaces the text with that scenario's id, and the last
      // match wins. With no match the text is sent as given, so an ID typed directly still works.
      for (const auto& sc : *scenarios)
        if (common::ToLower(sc.value("name", "")) == common::ToLower(o->playbook)) key = sc.value("id", key);
      return s.Run("SelectPlaybook", json::array({*id, key}));
    }
    // start and resume both map to "play", and stop maps to "reset", which returns to step 1.
    static const std::map<std::string, std::string> kCommands = {
        {"start", "play"}, {"resume", "play"}, {"pause", "pause"}, {"stop", "reset"}, {"next", "next"}, {"prev", "prev"}};
    auto it = kCommands.find(action);
    // A NAME is accepted only with select; giving one with any other action is a usage error.
    if (it == kCommands.end() || !o->playbook.empty())
      return s.Usage("playbook takes start, pause, resume, stop, next, prev, or select NAME");
    return s.Run("ControlPlaybook", json::array({*id, it->second}));
  });
  v->add_option("instance", o->instance, "name or ID")->required();
  v->add_option("action", o->action, "start, pause, resume, stop (back to step 1), next, prev or select")->required();
  v->add_option("name", o->playbook, "the playbook to select (its name or ID)");

  v = add("trap", "send a test trap to the instance's trap receivers", [o](Session& s) {
    if (o->action != "test") return s.Usage("trap takes 'test'");
    auto id = s.InstanceID(o->instance);
    if (!id) return s.Fail(id.error());
    auto report = s.Call("SendTestTrap", json::array({*id}));
    if (!report) return s.Fail(report.error());
    const int64_t sent = report->value("sent", int64_t{0});
    const int64_t total = report->value("total", int64_t{0});
    // With --json the report is always printed. In text mode only a full success prints a line; a
    // partial one is reported through Fail.
    if (s.JSON()) {
      s.Show(*report);
    } else if (sent == total) {
      s.Show("sent " + std::to_string(sent) + " test trap" + (sent == 1 ? "" : "s"));
    }
    // sent == total includes 0 of 0, which counts as success. Any shortfall, e.g. sent 1 of 3,
    // exits kRefused with the failures joined by "; ".
    if (sent == total) return static_cast<int>(kDone);
    // Some receivers were not reached: the script must notice.
    std::string why;
    for (const auto& f : report->value("failures", json::array())) why += (why.empty() ? "" : "; ") + f.get<std::string>();
    return s.Fail(common::Error("sent " + std::to_string(sent) + " of " + std::to_string(total) + " test traps: " + why));
  });
  v->add_option("instance", o->instance, "name or ID")->required();
  v->add_option("what", o->action, "test")->required();

  v = add("walk-import", "import an SNMP walk dump into an instance's OID tree", [o](Session& s) {
    // The file is read before the instance is resolved, capped at 64 << 20 bytes (64 MiB).
    auto text = common::ReadRegularFile(o->file, 64u << 20);
    if (!text) return s.Fail(common::Error::Wrap("read " + o->file, text.error()));
    auto id = s.InstanceID(o->instance);
    if (!id) return s.Fail(id.error());
    // Only the base name after the last '/' or '\' travels with the text: "dumps/ups.txt" is sent
    // as "ups.txt".
    const size_t slash = o->file.find_last_of("/\\");
    return s.Run("ImportSNMPWalkFileText",
                 json::array({*id, slash == std::string::npos ? o->file : o->file.substr(slash + 1), *text}));
  });
  v->add_option("instance", o->instance, "name or ID")->required();
  v->add_option("file", o->file, "the walk dump (snmpwalk -On output)")->required();

  v = add("snmp", "change the agent's settings; what is not given stays", [o](Session& s) {
    auto id = s.InstanceID(o->instance);
    if (!id) return s.Fail(id.error());
    auto view = s.View(*id);
    if (!view) return s.Fail(view.error());
    // The current snmpConfig is copied and only the options that were given overwrite it, so
    // omitted settings keep their values.
    json cfg = (*view)["snmpConfig"];
    if (o->community) cfg["readCommunity"] = *o->community;
    if (o->snmpPort) cfg["port"] = *o->snmpPort;
    if (!o->bind.empty()) {
      auto bind = BindFromText(o->bind);
      if (!bind) return s.Usage(bind.error().Message());
      // BindFromText yields the bind mode and address as a pair.
      cfg["bindMode"] = bind->first;
      cfg["bindIp"] = bind->second;
    }
    if (o->versions) cfg["versionMode"] = *o->versions;
    // Pairs each optional v3 setting with its key under cfg["v3"]; only settings that were given
    // are written.
    const std::pair<const std::optional<std::string>*, const char*> v3[] = {
        {&o->v3User, "username"},         {&o->v3Level, "securityLevel"},         {&o->v3AuthProtocol, "authProtocol"},
        {&o->v3AuthPass, "authPassphrase"}, {&o->v3PrivProtocol, "privProtocol"}, {&o->v3PrivPass, "privPassphrase"}};
    for (const auto& [value, key] : v3)
      if (*value) cfg["v3"][key] = **value;
    // An empty string clears the receivers. Blank entries are dropped and the rest trimmed, so
    // "a:162, ,b:162" becomes ["a:162","b:162"].
    if (o->trapTargets) {
      json targets = json::array();
      for (const auto& t : common::Split(*o->trapTargets, ','))
        if (!common::TrimSpace(t).empty()) targets.push_back(std::string(common::TrimSpace(t)));
      cfg["trapTargets"] = targets;
    }
    return s.Run("UpdateNetworkConfig", json::array({*id, cfg}));
  });
  v->add_option("instance", o->instance, "name or ID")->required();
  v->add_option("--community", o->community, "the read community (v1/v2c)");
  // The CLI range check rejects ports outside 1..65535 before the callback runs.
  v->add_option("--port", o->snmpPort, "the UDP port")->check(CLI::Range(1, 65535));
  v->add_option("--bind", o->bind, "the address to bind: 0.0.0.0, ::, dual, or one IP address");
  v->add_option("--versions", o->versions, "the versions answered: all, v1_v2c, v1, v2c or v3");
  v->add_option("--v3-user", o->v3User, "the SNMPv3 user name");
  v->add_option("--v3-level", o->v3Level, "noAuthNoPriv, authNoPriv or authPriv");
  v->add_option("--v3-auth-protocol", o->v3AuthProtocol, "MD5, SHA or SHA256");
  v->add_option("--v3-auth-pass", o->v3AuthPass, "the authentication passphrase");
  v->add_option("--v3-priv-protocol", o->v3PrivProtocol, "DES or AES");
  v->add_option("--v3-priv-pass", o->v3PrivPass, "the privacy passphrase");
  v->add_option("--trap-targets", o->trapTargets, "trap receivers, HOST:PORT separated by commas ('' for none)");
}

}  // namespace ctl
