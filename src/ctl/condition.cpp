/*
 * Turns the text of a `wait` condition into a Condition and checks it against one instance view.
 * ParseCondition splits the text at the first operator character and picks the subject from the
 * left side. It also normalizes the right side the way Observe later compares it: modes are
 * uppercased, alarm states lowercased, and slider names are replaced by their telemetry field.
 * Observe reads those fields from the view JSON and returns whether the condition holds, together
 * with the value it saw, which the waiting loop prints on time-out.
 */
#include "ctl/condition.h"

#include <algorithm>
#include <cmath>

#include "common/text.h"
#include "ctl/sliders.h"

namespace ctl {

using nlohmann::json;

namespace {

// ASCII-only uppercasing: every byte outside 'a'..'z', including multibyte UTF-8, passes through
// unchanged.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

}  // namespace

common::Result<Condition> ParseCondition(const std::string& text) {
  // The first operator character splits the text; "<=" and ">=" are two.
  const size_t at = text.find_first_of("=<>");
  // at == 0 means nothing stands before the operator, as in "=ON_BATTERY", so there is no subject
  // name.
  if (at == std::string::npos || at == 0)
    return common::Error("condition " + common::Quote(text) + " needs a name, an operator (=, <, <=, >, >=) and a value");
  Condition c;
  const std::string lhs(common::TrimSpace(text.substr(0, at)));
  size_t opLen = 1;
  // An '=' found first always means Eq, so "x=<5" is Eq with the value "<5". A following '=' only
  // turns < or > into <= or >=. For example, in "battery-capacity<=20" the split is at index 16
  // ('<'), index 17 is '=', so the op is Le, opLen is 2 and rhs is "20".
  if (text[at] == '=') {
    c.op = Condition::Op::Eq;
  } else if (at + 1 < text.size() && text[at + 1] == '=') {
    c.op = text[at] == '<' ? Condition::Op::Le : Condition::Op::Ge;
    opLen = 2;
  } else {
    c.op = text[at] == '<' ? Condition::Op::Lt : Condition::Op::Gt;
  }
  const std::string rhs(common::TrimSpace(text.substr(at + opLen)));
  if (rhs.empty()) return common::Error("condition " + common::Quote(text) + " has no value");
  // Mode, state and alarm conditions compare text, so they accept only =; this check runs before
  // any of their values are stored.
  auto textOnly = [&]() -> common::Status {
    if (c.op != Condition::Op::Eq) return common::Error(lhs + " is compared with = only");
    return common::Ok();
  };
  if (lhs == "mode") {
    c.subject = Condition::Subject::Mode;
    if (auto st = textOnly(); !st) return st.error();
    // Observe compares the view's powerMode exactly, so uppercasing here lets "mode=on_battery"
    // match ON_BATTERY; the state below is kept as typed and matched case-sensitively.
    c.text = upper(rhs);
  } else if (lhs == "state") {
    c.subject = Condition::Subject::State;
    if (auto st = textOnly(); !st) return st.error();
    c.text = rhs;
  } else if (lhs.rfind("alarm.", 0) == 0) {
    c.subject = Condition::Subject::Alarm;
    if (auto st = textOnly(); !st) return st.error();
    // The key after the six-character "alarm." prefix is uppercased because Observe looks for it
    // verbatim in activeAlarms.
    c.name = upper(lhs.substr(6));
    c.text = common::ToLower(rhs);
    if (c.text != "on" && c.text != "off") return common::Error("an alarm is on or off, not " + common::Quote(rhs));
  } else if (auto s = FindSlider(lhs)) {
    c.subject = Condition::Subject::Slider;
    // The view's field name is stored, not the typed name; FindSlider accepts either
    // "battery-capacity" or "battery_capacity_pct", and both give "batteryCapacityPct".
    c.name = std::string(s->field);
    auto v = common::ParseDouble(rhs);
    if (!v) return common::Error(lhs + " is compared with a number, not " + common::Quote(rhs));
    c.number = *v;
  } else {
    return common::Error("unknown condition subject " + common::Quote(lhs) +
                         " (mode, state, alarm.KEY or a slider such as battery-capacity)");
  }
  return c;
}

Observation Observe(const Condition& c, const json& view) {
  const json snapshot = view.value("snapshot", json::object());
  switch (c.subject) {
    case Condition::Subject::Mode: {
      const std::string mode = snapshot.value("powerMode", "");
      return {mode == c.text, mode};
    }
    case Condition::Subject::State: {
      const std::string state = view.value("snmpState", "");
      return {state == c.text, state};
    }
    case Condition::Subject::Alarm: {
      const json alarms = snapshot.value("activeAlarms", json::array());
      // An alarm counts as on when its key appears in activeAlarms. The condition holds when that
      // presence matches the wanted state, so "alarm.X=off" holds for a key that is absent.
      const bool on = std::find(alarms.begin(), alarms.end(), json(c.name)) != alarms.end();
      return {on == (c.text == "on"), on ? "on" : "off"};
    }
    case Condition::Subject::Slider: {
      const json telemetry = snapshot.value("telemetry", json::object());
      auto it = telemetry.find(c.name);
      // A missing or non-numeric telemetry field never holds and reports "absent", so a wait keeps
      // polling instead of failing.
      if (it == telemetry.end() || !it->is_number()) return {false, "absent"};
      const double v = it->get<double>();
      bool holds = false;
      switch (c.op) {
        // Eq is exact double equality, so 20 matches only a reading of exactly 20, not 19.99.
        case Condition::Op::Eq: holds = v == c.number; break;
        case Condition::Op::Lt: holds = v < c.number; break;
        case Condition::Op::Le: holds = v <= c.number; break;
        case Condition::Op::Gt: holds = v > c.number; break;
        case Condition::Op::Ge: holds = v >= c.number; break;
      }
      return {holds, common::FormatFloat(v)};
    }
  }
  // Reached only for a subject value outside the four enumerators: holds is false and seen is
  // empty.
  return {};
}

}  // namespace ctl
