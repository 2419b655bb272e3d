// Where the parser leaves the arguments of every `ctl` verb.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ctl {

// One struct serves every verb, and fields such as instance, action and slider are shared by
// several verbs. std::optional fields tell "not given" apart from "given empty": for example,
// --trap-targets '' clears the receivers, while omitting it keeps them.
struct Options {
  bool json = false;
  std::string instance;
  std::string name, mib, bind;
  int phases = 0;
  int port = 0;
  std::string module;
  std::optional<int> modulePhases;
  std::string mode;
  std::string slider;
  double value = 0;
  std::string alarmKey, onOff;
  std::vector<std::string> assignments;  // KEY=VALUE
  std::string oid;
  std::optional<std::string> overrideValue;
  bool clear = false;
  std::string action;
  std::string playbook;
  std::string file;
  // snmp
  std::optional<std::string> community, versions, v3User, v3Level, v3AuthProtocol, v3AuthPass, v3PrivProtocol,
      v3PrivPass, trapTargets;
  std::optional<int> snmpPort;
  // events, wait
  bool follow = false;
  std::string eventsInstance;
  std::string condition;
  // Seconds, fractional allowed; wait turns it into milliseconds for its deadline.
  double timeout = 60;
  // export, import, call
  bool plainSecrets = false;
  bool replace = false;
  std::string op;
  std::string args = "[]";
  bool list = false;
};

}  // namespace ctl
