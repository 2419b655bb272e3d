/*
 * Adds the `ctl` subcommand to the program's CLI11 parser and registers each verb as a subcommand
 * paired with the function that runs it. All verbs parse their options into one shared Options
 * object, which the verb functions read later. After parsing, Run opens a Session and calls the
 * function of whichever verb the parser marked as parsed. dataDir_ is a reference, so the caller's
 * string must outlive the Command and holds its final value only once parsing is done.
 */
#include "ctl/command.h"

#include "ctl/bind_text.h"
#include "ctl/options.h"
#include "ctl/session.h"

namespace ctl {

using nlohmann::json;

Command::Command(CLI::App& program, const std::string& dataDir, std::vector<Operation> operations)
    : dataDir_(dataDir), operations_(std::move(operations)), o_(std::make_unique<Options>()) {
  ctl_ = program.add_subcommand("ctl", "drive the running copy of a data folder (see 'corvane-sim ctl --help')");
  ctl_->description(
      "Drives the running copy of a data folder (a window, a headless run or the user service) through its "
      "bridge. Instances are named by name or ID.\n"
      "Exit status: 0 done; 1 the program refused (its error on stderr); 2 usage error; 3 no running copy for "
      "the data folder; 4 'wait' timed out.");
  // Exactly one verb is required, so `ctl` alone is a usage error raised by the parser.
  ctl_->require_subcommand(1);
  // Lets options of `ctl` itself, such as --json, also be written after the verb.
  ctl_->fallthrough();
  ctl_->add_flag("--json", o_->json, "output for programs: JSON instead of tables and text lines");
  addRackVerbs();
  addInstanceVerbs();
  addStreamVerbs();
  addTransferVerbs();
}

Command::~Command() = default;

CLI::App* Command::add(const std::string& name, const std::string& help, Verb run) {
  CLI::App* verb = ctl_->add_subcommand(name, help);
  // The parser owns the verb's CLI::App; verbs_ keeps only its pointer, next to the function to
  // run.
  verbs_.emplace_back(verb, std::move(run));
  return verb;
}

bool Command::Chosen() const { return ctl_->parsed(); }

int Command::Run() {
  // The Session is made only now, after parsing, so it sees the final data folder and the --json
  // choice.
  Session s(dataDir_, o_->json);
  for (auto& [verb, run] : verbs_)
    if (verb->parsed()) return run(s);
  // Falls back to a usage error when no registered verb was parsed.
  return s.Usage("a verb is needed");
}

// The rack as a whole and instances coming and going.
void Command::addRackVerbs() {
  // Verb lambdas capture this raw pointer; o_ keeps the Options alive for as long as the Command
  // exists.
  Options* o = o_.get();
  add("status", "the rack as a table (name, module, address, state, mode, charge, runtime, alarms)", [](Session& s) {
    auto rack = s.Call("GetRackState", json::array());
    if (!rack) return s.Fail(rack.error());
    // With --json only the instances array is printed; otherwise the whole rack answer goes to
    // Show.
    return s.Show(s.JSON() ? (*rack)["instances"] : *rack);
  });

  CLI::App* v = add("add", "add an instance", [o](Session& s) {
    json req = json::object();
    if (!o->name.empty()) req["name"] = o->name;
    if (!o->mib.empty()) req["mibModule"] = o->mib;
    // A phase count or port of zero means the option was not given, so the request leaves it out
    // and the program picks its default.
    if (o->phases) req["phases"] = o->phases;
    if (o->port) req["port"] = o->port;
    auto bind = BindFromText(o->bind);
    // The bind text is checked before AddInstance is called, so a bad --bind is a usage error and
    // nothing is added.
    if (!o->bind.empty() && !bind) return s.Usage(bind.error().Message());
    auto view = s.Call("AddInstance", json::array({req}));
    if (!view) return s.Fail(view.error());
    // Without --bind, the new instance's view is shown. With it, the bind fields of the view's
    // snmpConfig are replaced and sent back, and that update decides the result. Example: --bind
    // dual sends bindMode dual_stack with an empty bindIp.
    if (o->bind.empty()) return s.Show(*view);
    json cfg = (*view)["snmpConfig"];
    cfg["bindMode"] = bind->first;
    cfg["bindIp"] = bind->second;
    return s.Run("UpdateNetworkConfig", json::array({(*view)["id"], cfg}));
  });
  v->add_option("--name", o->name, "its name (default: the next UPS-NN)");
  v->add_option("--mib", o->mib, "its MIB module (default: UPS-MIB)");
  // CLI11 rejects values outside these checks while parsing, before any verb runs.
  v->add_option("--phases", o->phases, "1 or 3 phases")->check(CLI::IsMember({1, 3}));
  v->add_option("--port", o->port, "its UDP port (default: the next free one)")->check(CLI::Range(1, 65535));
  v->add_option("--bind", o->bind, "the address its agent binds: 0.0.0.0, ::, dual, or one IP address");

  // Registers a verb that resolves one instance name or ID and calls `op` with that ID as its only
  // argument. `op` is captured by value because the lambda outlives this call.
  auto idVerb = [this, o](const std::string& name, const std::string& help, const std::string& op) {
    CLI::App* verb = add(name, help, [o, op](Session& s) {
      auto id = s.InstanceID(o->instance);
      if (!id) return s.Fail(id.error());
      return s.Run(op, json::array({*id}));
    });
    verb->add_option("instance", o->instance, "name or ID")->required();
    return verb;
  };
  idVerb("remove", "remove an instance", "DeleteInstance");
  idVerb("clone", "add a copy of an instance", "CloneInstance");
  idVerb("start", "start an instance", "StartInstance");
  idVerb("stop", "stop an instance", "StopInstance");
  idVerb("alarms-reset", "clear every alarm of an instance", "ResetAllAlarms");
  add("start-all", "start every instance", [](Session& s) { return s.Run("StartAllInstances", json::array()); });
  add("stop-all", "stop every instance", [](Session& s) { return s.Run("StopAllInstances", json::array()); });

  v = add("rename", "rename an instance", [o](Session& s) {
    auto id = s.InstanceID(o->instance);
    if (!id) return s.Fail(id.error());
    return s.Run("RenameInstance", json::array({*id, o->name}));
  });
  v->add_option("instance", o->instance, "name or ID")->required();
  v->add_option("name", o->name, "the new name")->required();

  v = add("module", "switch an instance to another MIB module", [o](Session& s) {
    auto id = s.InstanceID(o->instance);
    if (!id) return s.Fail(id.error());
    // A phase count given on the command line is sent as is. Otherwise the instance's current
    // count is read from its view, with 1 when the view has no phases field.
    int phases = o->modulePhases.value_or(0);
    if (!o->modulePhases) {
      auto view = s.View(*id);
      if (!view) return s.Fail(view.error());
      phases = view->value("phases", 1);
    }
    return s.Run("SetInstanceMIB", json::array({*id, o->module, phases}));
  });
  v->add_option("instance", o->instance, "name or ID")->required();
  v->add_option("module", o->module, "MIB module, such as XUPS-MIB")->required();
  v->add_option("phases", o->modulePhases, "1 or 3 (default: as now)")->check(CLI::IsMember({1, 3}));
}

}  // namespace ctl
