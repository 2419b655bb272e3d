/*
 * Runs one ctl verb against the data folder's running copy. Connect finds that copy through its
 * bridge file on first need and caches the client, and Call, InstanceID and View all go through
 * it. Run, Fail, Usage and Show turn results and errors into printed output and exit statuses.
 * Instance views are rendered as the status table built by PrintInstances.
 */
#include "ctl/session.h"

#include <iostream>

#include "common/text.h"
#include "ctl/table.h"
#include "tindel/paths.h"

namespace ctl {

using nlohmann::json;

namespace {

std::string lower(const std::string& s) { return common::ToLower(s); }

// Where an agent listens, as address:port.
std::string endpointText(const json& v) {
  const json cfg = v.value("snmpConfig", json::object());
  const std::string mode = cfg.value("bindMode", "");
  std::string addr = cfg.value("bindIp", "");
  if (mode == "ipv4_any") addr = "0.0.0.0";
  else if (mode == "ipv6_any") addr = "[::]";
  else if (mode == "dual_stack") addr = "*";
  else if (addr.find(':') != std::string::npos) addr = "[" + addr + "]";
  int64_t port = v.value("boundPort", int64_t{0});
  if (port <= 0) port = cfg.value("port", int64_t{0});
  return addr + ":" + std::to_string(port);
}

std::string numberText(const json& j, const char* unit) {
  if (!j.is_number()) return "-";
  return common::FormatFloat(common::RoundHalfAway(j.get<double>(), 1)) + unit;
}

}  // namespace

void PrintInstances(std::ostream& out, const json& views) {
  std::vector<Row> rows;
  for (const auto& v : views) {
    const json snap = v.value("snapshot", json::object());
    const json tel = snap.value("telemetry", json::object());
    std::string alarms;
    for (const auto& a : snap.value("activeAlarms", json::array())) alarms += (alarms.empty() ? "" : ",") + a.get<std::string>();
    // One row per view in the header's column order; a view without phases shows as "/1P".
    rows.push_back({v.value("name", ""), v.value("id", ""),
                    v.value("mibModule", "") + "/" + std::to_string(v.value("phases", 1)) + "P", endpointText(v),
                    v.value("snmpState", ""), snap.value("powerMode", ""),
                    numberText(tel.value("batteryCapacityPct", json()), "%"),
                    numberText(tel.value("batteryRuntimeMin", json()), " min"), alarms.empty() ? "-" : alarms});
  }
  PrintTable(out, {"NAME", "ID", "MODULE", "ADDRESS", "STATE", "MODE", "CHARGE", "RUNTIME", "ALARMS"}, rows);
}

common::Result<const Client*> Session::Connect() {
  // The client is created once per session; later calls reuse it.
  if (client_) return client_.get();
  auto mgr = tindel::NewManager(dataDir_);
  if (!mgr) return common::Error::WithCause("data folder: " + mgr.error().Message(), mgr.error(), kUnreachable);
  // The resolved folder is remembered so Fail can name it in its message.
  folder_ = mgr->paths().BaseDir;
  auto copy = ReadBridgeFile(mgr->paths());
  // Both failures carry kUnreachable, which makes Fail exit with kNoRunningCopy rather than
  // kRefused.
  if (!copy) return common::Error("no " + BridgeFile(mgr->paths()) + " with a loopback address", kUnreachable);
  client_ = std::make_unique<Client>(*copy);
  return client_.get();
}

common::Result<json> Session::Call(const std::string& op, const json& args) {
  auto c = Connect();
  if (!c) return c.error();
  return (*c)->Call(op, args);
}

int Session::Run(const std::string& op, const json& args) {
  auto r = Call(op, args);
  if (!r) return Fail(r.error());
  return Show(*r);
}

// Each lookup fetches a fresh rack state. IDs are matched exactly in a first pass, and names
// case-insensitively in a second, so an exact ID always wins over a name.
common::Result<std::string> Session::InstanceID(const std::string& nameOrID) {
  auto rack = Call("GetRackState", json::array());
  if (!rack) return rack.error();
  const std::string wanted(common::TrimSpace(nameOrID));
  for (const auto& v : rack->value("instances", json::array()))
    if (v.value("id", "") == wanted) return v.value("id", "");
  for (const auto& v : rack->value("instances", json::array()))
    if (lower(v.value("name", "")) == lower(wanted)) return v.value("id", "");
  return common::Error("no instance named " + common::Quote(nameOrID) + " in the rack");
}

// The view is taken from a fresh rack state on every call, which is why `wait` can poll it.
common::Result<json> Session::View(const std::string& id) {
  auto rack = Call("GetRackState", json::array());
  if (!rack) return rack.error();
  for (const auto& v : rack->value("instances", json::array()))
    if (v.value("id", "") == id) return v;
  return common::Error("instance " + id + " is no longer in the rack");
}

int Session::Fail(const common::Error& e) const {
  if (e.Is(kUnreachable)) {
    // The resolved folder is named first, then the --data-dir as given, then a fallback phrase.
    const std::string folder = folder_.empty() ? (dataDir_.empty() ? "the default data folder" : dataDir_) : folder_;
    std::cerr << "corvane-sim ctl: no running copy of Corvane SNMP Simulator for the data folder " << folder << " ("
              << e.Message() << ")\n"
              << "Start one with: corvane-sim --headless --data-dir " << folder << "\n";
    return kNoRunningCopy;
  }
  std::cerr << "corvane-sim ctl: " << e.Message() << "\n";
  return kRefused;
}

int Session::Usage(const std::string& message) const {
  std::cerr << "corvane-sim ctl: " << message << "\nTry 'corvane-sim ctl --help'.\n";
  return kUsage;
}

// The checks run in order: --json dumps everything; a single view (an object with snapshot and id)
// becomes a one-row table; a rack state becomes a table; a string is printed raw; null prints
// nothing; anything else is indented JSON.
int Session::Show(const json& result) const {
  if (json_) {
    std::cout << result.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  } else if (result.is_object() && result.contains("snapshot") && result.contains("id")) {
    PrintInstances(std::cout, json::array({result}));
  } else if (result.is_object() && result.contains("instances") && result["instances"].is_array()) {
    PrintInstances(std::cout, result["instances"]);
  } else if (result.is_string()) {
    std::cout << result.get<std::string>() << "\n";
  } else if (!result.is_null()) {
    std::cout << result.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  }
  std::cout << std::flush;
  return kDone;
}

}  // namespace ctl
