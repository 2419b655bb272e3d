// The bound operations: one table from operation names to the application's
// methods, with the arguments decoded from the page's JSON array.
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>

#include "app/app.h"
#include "app/branding.h"
#include "common/text.h"
#include "mibcontainer/container.h"
#include "platform/open_folder.h"
#include "rack/manager.h"
#include "snmpengine/bind.h"

namespace app {

using common::Error;
using common::Result;
using nlohmann::json;

namespace {

// Positional arguments of one call, with errors that name the operation.
class Args {
 public:
  Args(const std::string& op, const json& a) : op_(op), a_(a) {}

  common::Status Expect(size_t n) const {
    if (a_.size() != n)
      return Error(op_ + " expects " + std::to_string(n) + " argument" + (n == 1 ? "" : "s") + ", got " +
                   std::to_string(a_.size()));
    return common::Ok();
  }
  Result<std::string> Str(size_t i) const {
    if (!a_[i].is_string()) return wrongType(i, "a string");
    return a_[i].get<std::string>();
  }
  // A whole number within the signed 64-bit range, checked before any
  // conversion (the page sends every number as a double).
  Result<int64_t> Int(size_t i) const {
    const json& v = a_[i];
    if (v.is_number_unsigned()) {
      if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return outOfRange(i);
      return static_cast<int64_t>(v.get<uint64_t>());
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    if (!v.is_number_float()) return wrongType(i, "an integer");
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d) return wrongType(i, "an integer");
    // -2^63 is exact as a double; 2^63 is the first value beyond the range.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return outOfRange(i);
    return static_cast<int64_t>(d);
  }
  Result<double> Num(size_t i) const {
    if (!a_[i].is_number()) return wrongType(i, "a number");
    return a_[i].get<double>();
  }
  Result<bool> Bool(size_t i) const {
    if (!a_[i].is_boolean()) return wrongType(i, "a boolean");
    return a_[i].get<bool>();
  }
  Result<common::Value> Value(size_t i) const {
    const json& v = a_[i];
    if (v.is_null()) return common::Value{};
    if (v.is_boolean()) return common::Value{v.get<bool>()};
    if (v.is_number_unsigned()) return common::Value{v.get<uint64_t>()};
    if (v.is_number_integer()) return common::Value{v.get<int64_t>()};
    if (v.is_number_float()) return common::Value{v.get<double>()};
    if (v.is_string()) return common::Value{v.get<std::string>()};
    return wrongType(i, "a number, text, boolean or null");
  }
  const json& Raw(size_t i) const { return a_[i]; }
  Error wrongType(size_t i, const char* what) const {
    return Error("argument " + std::to_string(i + 1) + " of " + op_ + " must be " + what);
  }
  Error outOfRange(size_t i) const {
    return Error("argument " + std::to_string(i + 1) + " of " + op_ + " is out of range");
  }

 private:
  const std::string& op_;
  const json& a_;
};

template <typename T>
Result<json> toJSON(Result<T> r) {
  if (!r) return r.error();
  return json(*r);
}

Result<json> viewResult(const rack::ViewWithError& v) {
  if (!v.Err) return v.Err.error();
  return json(v.View);
}

// Decodes a record with its package's decoder, turning nlohmann's
// exceptions (a key of the wrong type) into an error naming the argument.
template <typename T>
Result<T> decode(const Args& a, size_t i, const char* what) {
  if (!a.Raw(i).is_object()) return a.wrongType(i, what);
  try {
    return a.Raw(i).get<T>();
  } catch (const std::exception& e) {
    return Error(a.wrongType(i, what).Message() + ": " + e.what());
  }
}

// Rescans the catalogue, lets running instances pick up their new profiles
// and notes the outcome in the inspector.
Result<mibcontainer::SnapshotPtr> refreshContainer(App& app) {
  auto snap = app.container().RefreshContainer();
  if (!snap) return snap.error();
  app.rackManager().RefreshActiveProfiles();
  size_t ok = 0;
  for (const auto& f : (*snap)->Files)
    if (f.Status == "OK") ++ok;
  app.rackManager().AppendSystemEvent("MIB", "REFRESH",
                                      "Refreshed MIB container (" + std::to_string(ok) + "/" +
                                          std::to_string((*snap)->Files.size()) + " MIB files OK)");
  return snap;
}

using Handler = std::function<Result<json>(App&, const Args&)>;

// Shorthand for operations taking an instance ID and returning a view.
#define ID_OP(n, body)                                                   \
  [](App& app, const Args& a) -> Result<json> {                          \
    if (auto st = a.Expect(n); !st) return st.error();                   \
    auto id = a.Str(0);                                                  \
    if (!id) return id.error();                                          \
    rack::Manager& r = app.rackManager();                                \
    (void)r;                                                             \
    body                                                                 \
  }

const std::map<std::string, Handler>& table() {
  static const std::map<std::string, Handler> kTable = {
      {"AddInstance",
       [](App& app, const Args& a) -> Result<json> {
         if (auto st = a.Expect(1); !st) return st.error();
         if (!a.Raw(0).is_object()) return a.wrongType(0, "an object");
         auto req = rack::CreateInstanceRequestFromJSON(a.Raw(0));
         if (!req) return req.error();
         return toJSON(app.rackManager().AddInstance(*req));
       }},
      {"BindLoopbackFleetPort161",
       [](App& app, const Args& a) -> Result<json> {
         if (auto st = a.Expect(0); !st) return st.error();
         auto r = app.rackManager().BindLoopbackFleetPort161();
         if (!r.Err) return r.Err.error();
         return json(r.State);
       }},
      {"ClearInspectorEvents",
       [](App& app, const Args& a) -> Result<json> {
         if (auto st = a.Expect(0); !st) return st.error();
         app.rackManager().ClearInspectorEvents();
         return json(nullptr);
       }},
      {"CloneInstance", ID_OP(1, return toJSON(r.CloneInstance(*id));)},
      {"ControlPlaybook", ID_OP(2, {
         auto action = a.Str(1);
         if (!action) return action.error();
         return toJSON(r.ControlPlaybook(*id, *action));
       })},
      {"DeleteInstance", ID_OP(1, return toJSON(r.DeleteInstance(*id));)},
      {"GetBranding",
       [](App&, const Args& a) -> Result<json> {
         if (auto st = a.Expect(0); !st) return st.error();
         return json(branding::Info{});
       }},
      {"GetInspectorEvents",
       [](App& app, const Args& a) -> Result<json> {
         if (auto st = a.Expect(0); !st) return st.error();
         return json(app.rackManager().GetInspectorEvents());
       }},
      {"GetMIBSnapshot",
       [](App& app, const Args& a) -> Result<json> {
         if (auto st = a.Expect(0); !st) return st.error();
         auto snap = app.container().Snapshot();
         return snap ? json(*snap) : json(nullptr);
       }},
      // The catalogue as the page loads it at start: GetMIBSnapshot without
      // the modules' objects, which the page does not show.
      {"GetMIBCatalogue",
       [](App& app, const Args& a) -> Result<json> {
         if (auto st = a.Expect(0); !st) return st.error();
         auto snap = app.container().Snapshot();
         return snap ? mibcontainer::SnapshotSummary(*snap) : json(nullptr);
       }},
      {"GetOIDTable", ID_OP(4, {
         auto filter = a.Str(1);
         if (!filter) return filter.error();
         auto offset = a.Int(2);
         if (!offset) return offset.error();
         auto limit = a.Int(3);
         if (!limit) return limit.error();
         return toJSON(r.GetOIDTable(*id, *filter, *offset, *limit));
       })},
      {"GetRackState",
       [](App& app, const Args& a) -> Result<json> {
         if (auto st = a.Expect(0); !st) return st.error();
         return json(app.rackManager().GetRackState());
       }},
      {"GetScenarios",
       [](App& app, const Args& a) -> Result<json> {
         if (auto st = a.Expect(0); !st) return st.error();
         auto snap = app.container().Snapshot();
         return snap ? json(snap->Scenarios) : json::array();
       }},
      {"GetShellInfo",
       [](App& app, const Args& a) -> Result<json> {
         if (auto st = a.Expect(0); !st) return st.error();
         ShellContext* ctx = app.context();
         return json{{"nativeDialogs", ctx != nullptr && ctx->HasNativeDialogs()},
                     {"eventStreams", ctx != nullptr ? ctx->EventStreams() : 0}};
       }},
      {"GetTindelPaths",
       [](App& app, const Args& a) -> Result<json> {
         if (auto st = a.Expect(0); !st) return st.error();
         return json(app.paths());
       }},
      {"ImportSNMPWalkFileDialog", ID_OP(1, {
         ShellContext* ctx = app.context();
         if (ctx == nullptr) return json(nullptr);
         auto path = ctx->OpenFileDialog("Import Hardware .snmpwalk Dump", "SNMP Walk Dumps (*.snmpwalk, *.walk, *.txt)",
                                         {"*.snmpwalk", "*.walk", "*.txt", "*.*"});
         if (!path) return path.error();
         if (path->empty()) return json(nullptr);
         return toJSON(r.ImportSNMPWalkFile(*id, *path));
       })},
      // A walk file chosen with the browser's file picker: the page sends its
      // name and text (a browser cannot hand over a path).
      {"ImportSNMPWalkFileText", ID_OP(3, {
         auto fileName = a.Str(1);
         if (!fileName) return fileName.error();
         auto text = a.Str(2);
         if (!text) return text.error();
         return toJSON(r.ImportSNMPWalkFileText(*id, *fileName, *text));
       })},
      {"ImportSNMPWalkText", ID_OP(2, {
         auto text = a.Str(1);
         if (!text) return text.error();
         return toJSON(r.ImportSNMPWalkText(*id, *text));
       })},
      {"ListLocalAddresses",
       [](App&, const Args& a) -> Result<json> {
         if (auto st = a.Expect(0); !st) return st.error();
         return json(snmpengine::ListLocalAddresses());
       }},
      {"OpenCorvaneCloud",
       [](App& app, const Args& a) -> Result<json> {
         if (auto st = a.Expect(0); !st) return st.error();
         if (ShellContext* ctx = app.context()) ctx->OpenURL(branding::kWebSiteURL);
         return json(nullptr);
       }},
      {"OpenMIBsFolder",
       [](App& app, const Args& a) -> Result<json> {
         if (auto st = a.Expect(0); !st) return st.error();
         if (auto st = platform::OpenFolder(app.paths().MIBsDir); !st)
           return Error::Wrap("open ./mibs/ folder", st.error());
         return json(nullptr);
       }},
      {"PresentWindow",
       [](App& app, const Args& a) -> Result<json> {
         if (auto st = a.Expect(0); !st) return st.error();
         if (ShellContext* ctx = app.context()) ctx->Present();
         return json(nullptr);
       }},
      {"RefreshMIBCatalogue",
       [](App& app, const Args& a) -> Result<json> {
         if (auto st = a.Expect(0); !st) return st.error();
         auto snap = refreshContainer(app);
         if (!snap) return snap.error();
         return mibcontainer::SnapshotSummary(**snap);
       }},
      {"RefreshMIBContainer",
       [](App& app, const Args& a) -> Result<json> {
         if (auto st = a.Expect(0); !st) return st.error();
         auto snap = refreshContainer(app);
         if (!snap) return snap.error();
         return json(**snap);
       }},
      {"RenameInstance", ID_OP(2, {
         auto name = a.Str(1);
         if (!name) return name.error();
         return toJSON(r.RenameInstance(*id, *name));
       })},
      {"ResetAllAlarms", ID_OP(1, return toJSON(r.ResetAllAlarms(*id));)},
      {"ResetAllTelemetry", ID_OP(1, return toJSON(r.ResetAllTelemetry(*id));)},
      {"ResetTelemetrySlider", ID_OP(2, {
         auto key = a.Str(1);
         if (!key) return key.error();
         return toJSON(r.ResetTelemetrySlider(*id, *key));
       })},
      {"SaveProfile",
       [](App& app, const Args& a) -> Result<json> {
         if (auto st = a.Expect(1); !st) return st.error();
         if (!a.Raw(0).is_object()) return a.wrongType(0, "a profile object");
         auto profile = mibcontainer::ProfileFromJSON(a.Raw(0));
         if (!profile) return profile.error();
         // A target off the rows of its table would serve one column in two shapes.
         if (auto snap = app.container().Snapshot()) {
           auto problems = mibcontainer::CheckProfileAgainst(*snap, *profile);
           if (!problems.empty()) return common::Error("invalid profile: " + problems.front());
         }
         auto path = mibcontainer::SaveProfile(app.paths().ProfilesDir, &*profile);
         if (!path) return path.error();
         (void)app.container().RefreshContainer();
         return json(*path);
       }},
      {"SelectPlaybook", ID_OP(2, {
         auto key = a.Str(1);
         if (!key) return key.error();
         return toJSON(r.SelectPlaybook(*id, *key));
       })},
      {"SendTestTrap", ID_OP(1, return toJSON(r.SendTestTrap(*id));)},
      {"SetAlarm", ID_OP(3, {
         auto key = a.Str(1);
         if (!key) return key.error();
         auto on = a.Bool(2);
         if (!on) return on.error();
         return toJSON(r.SetAlarm(*id, *key, *on));
       })},
      {"SetFaultConfig", ID_OP(2, {
         auto faults = decode<snmpengine::FaultConfig>(a, 1, "a fault configuration object");
         if (!faults) return faults.error();
         return toJSON(r.SetFaultConfig(*id, *faults));
       })},
      {"SetInstanceMIB", ID_OP(3, {
         auto module = a.Str(1);
         if (!module) return module.error();
         auto phases = a.Int(2);
         if (!phases) return phases.error();
         return toJSON(r.SetInstanceMIB(*id, *module, *phases));
       })},
      {"SetManualOIDOverride", ID_OP(4, {
         auto oid = a.Str(1);
         if (!oid) return oid.error();
         auto value = a.Value(2);
         if (!value) return value.error();
         auto pin = a.Bool(3);
         if (!pin) return pin.error();
         if (auto st = r.SetManualOIDOverride(*id, *oid, *value, *pin); !st) return st.error();
         return json(nullptr);
       })},
      {"SetPhysicsConfig", ID_OP(2, {
         if (!a.Raw(1).is_object()) return a.wrongType(1, "a physics configuration object");
         auto cfg = simulator::PhysicsConfigFromJSON(a.Raw(1));
         if (!cfg) return cfg.error();
         return toJSON(r.SetPhysicsConfig(*id, *cfg));
       })},
      {"SetPowerMode", ID_OP(2, {
         auto mode = a.Str(1);
         if (!mode) return mode.error();
         return toJSON(r.SetPowerMode(*id, *mode));
       })},
      {"SetTelemetrySlider", ID_OP(3, {
         auto key = a.Str(1);
         if (!key) return key.error();
         auto value = a.Num(2);
         if (!value) return value.error();
         return toJSON(r.SetTelemetrySlider(*id, *key, *value));
       })},
      {"StartAllInstances",
       [](App& app, const Args& a) -> Result<json> {
         if (auto st = a.Expect(0); !st) return st.error();
         return json(app.rackManager().StartAllInstances());
       }},
      {"StartInstance", ID_OP(1, return viewResult(r.StartInstance(*id));)},
      {"StopAllInstances",
       [](App& app, const Args& a) -> Result<json> {
         if (auto st = a.Expect(0); !st) return st.error();
         return json(app.rackManager().StopAllInstances());
       }},
      {"StopInstance", ID_OP(1, return toJSON(r.StopInstance(*id));)},
      {"UpdateMQTTConfig", ID_OP(2, {
         if (!a.Raw(1).is_object()) return a.wrongType(1, "an MQTT configuration object");
         auto cfg = mqttengine::ConfigFromJSON(a.Raw(1));
         if (!cfg) return cfg.error();
         return viewResult(r.UpdateMQTTConfig(*id, *cfg));
       })},
      {"UpdateNetworkConfig", ID_OP(2, {
         if (!a.Raw(1).is_object()) return a.wrongType(1, "an agent configuration object");
         auto cfg = snmpengine::ConfigFromJSON(a.Raw(1));
         if (!cfg) return cfg.error();
         return viewResult(r.UpdateNetworkConfig(*id, *cfg));
       })},
  };
  return kTable;
}

}  // namespace

common::Result<json> App::Call(const std::string& op, const json& args) {
  const auto& t = table();
  auto it = t.find(op);
  if (it == t.end()) return Error("unknown operation " + common::Quote(op));
  if (!args.is_array()) return Error("arguments of " + op + " must be a JSON array");
  return it->second(*this, Args(op, args));
}

std::vector<std::string> App::Operations() {
  std::vector<std::string> out;
  for (const auto& [name, _] : table()) out.push_back(name);
  return out;
}

}  // namespace app
