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
  // Holds references only, so the operation name and the argument array must outlive this object.
  // Inside Call they do, since Args is built and used there for one handler call. Each accessor
  // indexes without a bounds check and relies on Call having matched the array's size to the
  // entry's argument count.
  Args(const std::string& op, const json& a) : op_(op), a_(a) {}

  // Str, Num and Bool only test the JSON type and never convert: a number sent where a string is
  // expected is an error.
  Result<std::string> Str(size_t i) const {
    if (!a_[i].is_string()) return wrongType(i, "a string");
    return a_[i].get<std::string>();
  }
  // A whole number within the signed 64-bit range, checked before any
  // conversion (the page sends every number as a double).
  Result<int64_t> Int(size_t i) const {
    const json& v = a_[i];
    // nlohmann reports unsigned values as integers too, so the unsigned case is tested first. An
    // unsigned value above INT64_MAX, such as 2^63, is rejected rather than wrapped to a negative
    // number.
    if (v.is_number_unsigned()) {
      if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return outOfRange(i);
      return static_cast<int64_t>(v.get<uint64_t>());
    }
    // A signed integer already fits the range and passes unchanged.
    if (v.is_number_integer()) return v.get<int64_t>();
    if (!v.is_number_float()) return wrongType(i, "an integer");
    const double d = v.get<double>();
    // A double must be finite and whole: 3.0 passes as 3, while 2.5, NaN or infinity are reported
    // as not an integer.
    if (!std::isfinite(d) || std::trunc(d) != d) return wrongType(i, "an integer");
    // -2^63 is exact as a double; 2^63 is the first value beyond the range.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return outOfRange(i);
    // Only reached for whole values in [-2^63, 2^63), so the conversion cannot overflow; 1e19, for
    // instance, is rejected on the line above.
    return static_cast<int64_t>(d);
  }
  // Any JSON number is accepted and read as a double, so integers beyond 2^53 may lose precision.
  Result<double> Num(size_t i) const {
    if (!a_[i].is_number()) return wrongType(i, "a number");
    return a_[i].get<double>();
  }
  Result<bool> Bool(size_t i) const {
    if (!a_[i].is_boolean()) return wrongType(i, "a boolean");
    return a_[i].get<bool>();
  }
  // Maps each JSON scalar to the matching common::Value alternative, testing unsigned before
  // signed for the same reason as in Int. Arrays and objects are refused.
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
  // Gives the unchecked value to decoders that do their own type tests.
  const json& Raw(size_t i) const { return a_[i]; }
  // Argument positions in messages are one-based. A wrong type at index 1 of SetAlarm reads
  // "argument 2 of SetAlarm must be a string".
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

// Lifts a typed result into JSON through the value's to_json conversion and passes an error
// through unchanged.
template <typename T>
Result<json> toJSON(Result<T> r) {
  if (!r) return r.error();
  return json(*r);
}

// For views that carry their own error: an error state wins, and the view is only serialized when
// Err holds success.
Result<json> viewResult(const rack::ViewWithError& v) {
  if (!v.Err) return v.Err.error();
  return json(v.View);
}

// Decodes a record with its package's decoder, turning nlohmann's
// exceptions (a key of the wrong type) into an error naming the argument.
template <typename T>
Result<T> decode(const Args& a, size_t i, const char* what) {
  // Non-objects are refused before decoding so the message stays plain. A decoding exception gets
  // its text appended, e.g. "argument 2 of SetFaultConfig must be a fault configuration object:
  // ...".
  if (!a.Raw(i).is_object()) return a.wrongType(i, what);
  try {
    // get<T> goes through the type's from_json conversion, which may throw on a key of the wrong
    // type.
    return a.Raw(i).get<T>();
  } catch (const std::exception& e) {
    return Error(a.wrongType(i, what).Message() + ": " + e.what());
  }
}

// Rescans the catalogue, lets running instances pick up their new profiles
// and notes the outcome in the inspector.
Result<mibcontainer::SnapshotPtr> refreshContainer(App& app) {
  // On a failed rescan nothing else happens: the running instances keep their profiles and no
  // event is logged.
  auto snap = app.container().RefreshContainer();
  if (!snap) return snap.error();
  // Runs after the rescan so that instances reload from the new snapshot.
  app.rackManager().RefreshActiveProfiles();
  size_t ok = 0;
  // Counts files whose status is exactly "OK". With 12 of 14 passing, the inspector line ends
  // "(12/14 MIB files OK)".
  for (const auto& f : (*snap)->Files)
    if (f.Status == "OK") ++ok;
  app.rackManager().AppendSystemEvent("MIB", "REFRESH",
                                      "Refreshed MIB container (" + std::to_string(ok) + "/" +
                                          std::to_string((*snap)->Files.size()) + " MIB files OK)");
  return snap;
}

using Handler = std::function<Result<json>(App&, const Args&)>;

// Shorthand for operations taking an instance ID and returning a view.
#define ID_OP(body)                                                      \
  [](App& app, const Args& a) -> Result<json> {                          \
    auto id = a.Str(0);                                                  \
    if (!id) return id.error();                                          \
    rack::Manager& r = app.rackManager();                                \
    (void)r;                                                             \
    body                                                                 \
  }

// One bound operation: its name, the names of its positional arguments (the
// count every call is checked against, and what `ctl call --list` shows) and
// its handler.
struct Entry {
  std::string name;
  // Its size is the exact argument count that Call enforces; an operation with none takes an empty
  // array.
  std::vector<std::string> args;
  // Called only after the count check, so it may read every listed position.
  Handler run;
};

// Built once, on first use, as a function-local static. table() stores pointers into this vector,
// which is never changed afterwards, so those pointers stay valid.
const std::vector<Entry>& entries() {
  static const std::vector<Entry> kEntries = {
      {"AbortCalibration", {"id"},
       ID_OP(return toJSON(r.AbortCalibration(*id));)},
      {"AbortSelfTest", {"id"},
       ID_OP(return toJSON(r.AbortSelfTest(*id));)},
      {"AddInstance", {"request"},
       [](App& app, const Args& a) -> Result<json> {
         // The object check comes first, so a non-object gets the uniform wrong-type message
         // instead of the decoder's own.
         if (!a.Raw(0).is_object()) return a.wrongType(0, "an object");
         auto req = rack::CreateInstanceRequestFromJSON(a.Raw(0));
         // Decoder errors already describe the request and are returned unchanged.
         if (!req) return req.error();
         return toJSON(app.rackManager().AddInstance(*req));
       }},
      {"BindLoopbackFleetPort161", {},
       [](App& app, const Args& a) -> Result<json> {
         auto r = app.rackManager().BindLoopbackFleetPort161();
         // Success is reported through r.Err, and the fleet state is returned only then.
         if (!r.Err) return r.Err.error();
         return json(r.State);
       }},
      {"CancelCountdown", {"id"},
       ID_OP(return toJSON(r.CancelCountdown(*id));)},
      {"ClearImportedWalk", {"id"},
       ID_OP(return toJSON(r.ClearImportedWalk(*id));)},
      {"ClearManualOverrides", {"id"},
       ID_OP(return toJSON(r.ClearManualOverrides(*id));)},
      {"ClearInspectorEvents", {},
       [](App& app, const Args& a) -> Result<json> {
         app.rackManager().ClearInspectorEvents();
         // Operations with nothing to return answer JSON null.
         return json(nullptr);
       }},
      {"CloneInstance", {"id"},
       ID_OP(return toJSON(r.CloneInstance(*id));)},
      {"ControlPlaybook", {"id", "action"},
       ID_OP({
         auto action = a.Str(1);
         if (!action) return action.error();
         return toJSON(r.ControlPlaybook(*id, *action));
       })},
      {"DeleteInstance", {"id"},
       ID_OP(return toJSON(r.DeleteInstance(*id));)},
      // The rack as the rack file's text (a JSON string), credentials
      // protected as stored or, for another machine, readable.
      {"ExportRack", {"plainSecrets"},
       [](App& app, const Args& a) -> Result<json> {
         auto plain = a.Bool(0);
         if (!plain) return plain.error();
         return toJSON(app.rackManager().ExportRack(*plain));
       }},
      {"GetBranding", {},
       [](App&, const Args& a) -> Result<json> {
         // Each call serializes a fresh default-constructed Info through branding's to_json.
         return json(branding::Info{});
       }},
      {"GetInspectorEvents", {},
       [](App& app, const Args& a) -> Result<json> {
         return json(app.rackManager().GetInspectorEvents());
       }},
      {"GetMIBSnapshot", {},
       [](App& app, const Args& a) -> Result<json> {
         auto snap = app.container().Snapshot();
         // Null until the container holds a snapshot.
         return snap ? json(*snap) : json(nullptr);
       }},
      // The catalogue as the page loads it at start: GetMIBSnapshot without
      // the modules' objects, which the page does not show.
      {"GetMIBCatalogue", {},
       [](App& app, const Args& a) -> Result<json> {
         auto snap = app.container().Snapshot();
         return snap ? mibcontainer::SnapshotSummary(*snap) : json(nullptr);
       }},
      {"GetOIDTable", {"id", "filter", "offset", "limit"},
       ID_OP({
         auto filter = a.Str(1);
         if (!filter) return filter.error();
         auto offset = a.Int(2);
         if (!offset) return offset.error();
         auto limit = a.Int(3);
         if (!limit) return limit.error();
         return toJSON(r.GetOIDTable(*id, *filter, *offset, *limit));
       })},
      {"GetRackState", {},
       [](App& app, const Args& a) -> Result<json> {
         return json(app.rackManager().GetRackState());
       }},
      {"GetScenarios", {},
       [](App& app, const Args& a) -> Result<json> {
         auto snap = app.container().Snapshot();
         // Without a snapshot the page still gets a list: an empty array rather than null.
         return snap ? json(snap->Scenarios) : json::array();
       }},
      {"GetShellInfo", {},
       [](App& app, const Args& a) -> Result<json> {
         ShellContext* ctx = app.context();
         // Both fields have fallbacks before the shell has called Startup: no native dialogs and
         // zero event streams.
         return json{{"nativeDialogs", ctx != nullptr && ctx->HasNativeDialogs()},
                     {"eventStreams", ctx != nullptr ? ctx->EventStreams() : 0}};
       }},
      {"GetTindelPaths", {},
       [](App& app, const Args& a) -> Result<json> {
         return json(app.paths());
       }},
      {"ImportRack", {"document", "replace"},
       [](App& app, const Args& a) -> Result<json> {
         auto document = a.Str(0);
         if (!document) return document.error();
         auto replace = a.Bool(1);
         if (!replace) return replace.error();
         return toJSON(app.rackManager().ImportRack(*document, *replace));
       }},
      {"ImportSNMPWalkFileDialog", {"id"},
       ID_OP({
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
      {"ImportSNMPWalkFileText", {"id", "fileName", "text"},
       ID_OP({
         auto fileName = a.Str(1);
         if (!fileName) return fileName.error();
         auto text = a.Str(2);
         if (!text) return text.error();
         return toJSON(r.ImportSNMPWalkFileText(*id, *fileName, *text));
       })},
      {"ImportSNMPWalkText", {"id", "text"},
       ID_OP({
         auto text = a.Str(1);
         if (!text) return text.error();
         return toJSON(r.ImportSNMPWalkText(*id, *text));
       })},
      {"ListLocalAddresses", {},
       [](App&, const Args& a) -> Result<json> {
         // Needs no application state, so the App argument is unnamed.
         return json(snmpengine::ListLocalAddresses());
       }},
      {"OpenCorvaneCloud", {},
       [](App& app, const Args& a) -> Result<json> {
         // Without a shell context the request is ignored, and null is still returned.
         if (ShellContext* ctx = app.context()) ctx->OpenURL(branding::kWebSiteURL);
         return json(nullptr);
       }},
      {"OpenMIBsFolder", {},
       [](App& app, const Args& a) -> Result<json> {
         // Opens the MIBs directory from the application's paths; a failure is wrapped with a
         // description of the action.
         if (auto st = platform::OpenFolder(app.paths().MIBsDir); !st)
           return Error::Wrap("open ./mibs/ folder", st.error());
         return json(nullptr);
       }},
      {"PresentWindow", {},
       [](App& app, const Args& a) -> Result<json> {
         // Brings the window forward only when a shell context exists; otherwise it does nothing
         // and still answers null.
         if (ShellContext* ctx = app.context()) ctx->Present();
         return json(nullptr);
       }},
      {"RefreshMIBCatalogue", {},
       [](App& app, const Args& a) -> Result<json> {
         // Both refresh operations share refreshContainer. This one answers with the summary, and
         // the next one with the full snapshot, including the modules' objects.
         auto snap = refreshContainer(app);
         if (!snap) return snap.error();
         return mibcontainer::SnapshotSummary(**snap);
       }},
      {"RefreshMIBContainer", {},
       [](App& app, const Args& a) -> Result<json> {
         auto snap = refreshContainer(app);
         if (!snap) return snap.error();
         // Dereferenced twice: once for the Result and once for the snapshot pointer.
         return json(**snap);
       }},
      {"RenameInstance", {"id", "name"},
       ID_OP({
         auto name = a.Str(1);
         if (!name) return name.error();
         return toJSON(r.RenameInstance(*id, *name));
       })},
      {"ResetAllAlarms", {"id"},
       ID_OP(return toJSON(r.ResetAllAlarms(*id));)},
      {"ResetAllTelemetry", {"id"},
       ID_OP(return toJSON(r.ResetAllTelemetry(*id));)},
      {"ResetTelemetrySlider", {"id", "key"},
       ID_OP({
         auto key = a.Str(1);
         if (!key) return key.error();
         return toJSON(r.ResetTelemetrySlider(*id, *key));
       })},
      {"SaveProfile", {"profile"},
       [](App& app, const Args& a) -> Result<json> {
         // Works in steps: the object check, ProfileFromJSON, a check against the current
         // catalogue, and only then the write to disk.
         if (!a.Raw(0).is_object()) return a.wrongType(0, "a profile object");
         auto profile = mibcontainer::ProfileFromJSON(a.Raw(0));
         if (!profile) return profile.error();
         // A target off the rows of its table would serve one column in two shapes.
         if (auto snap = app.container().Snapshot()) {
           auto problems = mibcontainer::CheckProfileAgainst(*snap, *profile);
           if (!problems.empty()) return common::Error("invalid profile: " + problems.front());
         }
         std::string warning;
         // A non-fatal remark from SaveProfile comes back through warning and is added to the
         // answer only when it is non-empty.
         auto path = mibcontainer::SaveProfile(app.paths().ProfilesDir, &*profile, &warning);
         if (!path) return path.error();
         (void)app.container().RefreshContainer();
         // The rescan above makes the saved profile visible in the catalogue. Its outcome is
         // discarded, so the answer is just the path and any warning.
         json out{{"path", *path}};
         if (!warning.empty()) out["warning"] = warning;
         return out;
       }},
      {"SelectPlaybook", {"id", "key"},
       ID_OP({
         auto key = a.Str(1);
         if (!key) return key.error();
         return toJSON(r.SelectPlaybook(*id, *key));
       })},
      {"SendTestTrap", {"id"},
       ID_OP(return toJSON(r.SendTestTrap(*id));)},
      {"SetAlarm", {"id", "key", "active"},
       ID_OP({
         auto key = a.Str(1);
         if (!key) return key.error();
         auto on = a.Bool(2);
         if (!on) return on.error();
         return toJSON(r.SetAlarm(*id, *key, *on));
       })},
      {"SetFailNextTest", {"id", "fail"},
       ID_OP({
         auto fail = a.Bool(1);
         if (!fail) return fail.error();
         return toJSON(r.SetFailNextTest(*id, *fail));
       })},
      {"SetFaultConfig", {"id", "faults"},
       ID_OP({
         auto faults = decode<snmpengine::FaultConfig>(a, 1, "a fault configuration object");
         if (!faults) return faults.error();
         return toJSON(r.SetFaultConfig(*id, *faults));
       })},
      {"SetInstanceMIB", {"id", "module", "phases"},
       ID_OP({
         auto module = a.Str(1);
         if (!module) return module.error();
         auto phases = a.Int(2);
         if (!phases) return phases.error();
         return toJSON(r.SetInstanceMIB(*id, *module, *phases));
       })},
      {"SetManualOIDOverride", {"id", "oid", "value", "pin"},
       ID_OP({
         auto oid = a.Str(1);
         if (!oid) return oid.error();
         auto value = a.Value(2);
         if (!value) return value.error();
         auto pin = a.Bool(3);
         if (!pin) return pin.error();
         if (auto st = r.SetManualOIDOverride(*id, *oid, *value, *pin); !st) return st.error();
         return json(nullptr);
       })},
      {"SetPhaseTelemetry", {"id", "phase", "key", "value"},
       ID_OP({
         auto phase = a.Int(1);
         if (!phase) return phase.error();
         auto key = a.Str(2);
         if (!key) return key.error();
         auto value = a.Num(3);
         if (!value) return value.error();
         return toJSON(r.SetPhaseTelemetry(*id, *phase, *key, *value));
       })},
      {"SetPhysicsConfig", {"id", "physics"},
       ID_OP({
         if (!a.Raw(1).is_object()) return a.wrongType(1, "a physics configuration object");
         auto cfg = simulator::PhysicsConfigFromJSON(a.Raw(1));
         if (!cfg) return cfg.error();
         return toJSON(r.SetPhysicsConfig(*id, *cfg));
       })},
      {"SetPowerMode", {"id", "mode"},
       ID_OP({
         auto mode = a.Str(1);
         if (!mode) return mode.error();
         return toJSON(r.SetPowerMode(*id, *mode));
       })},
      {"SetTelemetrySlider", {"id", "key", "value"},
       ID_OP({
         auto key = a.Str(1);
         if (!key) return key.error();
         auto value = a.Num(2);
         if (!value) return value.error();
         return toJSON(r.SetTelemetrySlider(*id, *key, *value));
       })},
      {"SetUtilityPresent", {"id", "present"},
       ID_OP({
         auto present = a.Bool(1);
         if (!present) return present.error();
         return toJSON(r.SetUtilityPresent(*id, *present));
       })},
      {"StartAllInstances", {},
       [](App& app, const Args& a) -> Result<json> {
         // Returns the manager's result as it is, with no error path here.
         return json(app.rackManager().StartAllInstances());
       }},
      {"StartInstance", {"id"},
       ID_OP(return viewResult(r.StartInstance(*id));)},
      {"StopAllInstances", {},
       [](App& app, const Args& a) -> Result<json> {
         return json(app.rackManager().StopAllInstances());
       }},
      {"StopInstance", {"id"},
       ID_OP(return toJSON(r.StopInstance(*id));)},
      {"SuggestPort", {},
       [](App& app, const Args& a) -> Result<json> {
         auto port = app.rackManager().SuggestPort();
         // The only error path is the manager's own.
         if (!port) return port.error();
         return json(*port);
       }},
      {"UpdateMQTTConfig", {"id", "config"},
       ID_OP({
         if (!a.Raw(1).is_object()) return a.wrongType(1, "an MQTT configuration object");
         auto cfg = mqttengine::ConfigFromJSON(a.Raw(1));
         if (!cfg) return cfg.error();
         return viewResult(r.UpdateMQTTConfig(*id, *cfg));
       })},
      {"UpdateNetworkConfig", {"id", "config"},
       ID_OP({
         if (!a.Raw(1).is_object()) return a.wrongType(1, "an agent configuration object");
         auto cfg = snmpengine::ConfigFromJSON(a.Raw(1));
         if (!cfg) return cfg.error();
         return viewResult(r.UpdateNetworkConfig(*id, *cfg));
       })},
  };
  return kEntries;
}

const std::map<std::string, const Entry*>& table() {
  // Indexes the entries by name. std::map keeps the names sorted, so Operations and
  // OperationSignatures list them alphabetically. If two entries shared a name, emplace would keep
  // the first.
  static const std::map<std::string, const Entry*> kTable = [] {
    std::map<std::string, const Entry*> t;
    for (const auto& e : entries()) t.emplace(e.name, &e);
    return t;
  }();
  return kTable;
}

}  // namespace

common::Result<json> App::Call(const std::string& op, const json& args) {
  const auto& t = table();
  auto it = t.find(op);
  // Checks run in order: unknown name, then a non-array argument value, then the count. Only after
  // all three is the handler run.
  if (it == t.end()) return Error("unknown operation " + common::Quote(op));
  if (!args.is_array()) return Error("arguments of " + op + " must be a JSON array");
  const Entry& e = *it->second;
  if (args.size() != e.args.size()) {
    const size_t n = e.args.size();
    // For SetAlarm, which lists three arguments, sending two reads "SetAlarm expects 3 arguments,
    // got 2"; a count of one uses "argument".
    return Error(op + " expects " + std::to_string(n) + " argument" + (n == 1 ? "" : "s") + ", got " +
                 std::to_string(args.size()));
  }
  // Args is a temporary that refers to op and args, both of which stay alive for the whole call.
  return e.run(*this, Args(op, args));
}

std::vector<std::string> App::Operations() {
  std::vector<std::string> out;
  for (const auto& [name, _] : table()) out.push_back(name);
  return out;
}

std::vector<OperationSignature> App::OperationSignatures() {
  std::vector<OperationSignature> out;
  // Each signature copies the entry's argument names in call order.
  for (const auto& [name, e] : table()) out.push_back({name, e->args});
  return out;
}

}  // namespace app
