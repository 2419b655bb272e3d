// One run of a `ctl` verb: the data folder's running copy (found on first
// need), calls on it with their failures turned into exit statuses, instance
// names resolved to IDs, and results shown for people or as JSON.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "ctl/client.h"
#include "ctl/exit_status.h"

namespace ctl {

class Session {
 public:
  Session(std::string dataDir, bool json) : dataDir_(std::move(dataDir)), json_(json) {}

  bool JSON() const { return json_; }

  // The running copy's client; an error of kind kUnreachable when the data
  // folder has none.
  common::Result<const Client*> Connect();

  // The operation's result, or its failure.
  common::Result<nlohmann::json> Call(const std::string& op, const nlohmann::json& args);
  // Calls the operation and shows its result: the exit status.
  int Run(const std::string& op, const nlohmann::json& args);

  // The ID of the instance named `nameOrID` (an ID, or a name in any case).
  common::Result<std::string> InstanceID(const std::string& nameOrID);
  // That instance's current view.
  common::Result<nlohmann::json> View(const std::string& id);

  // Prints the failure and gives its exit status: no running copy (with the
  // folder looked in and how to start one) or the program's refusal.
  int Fail(const common::Error& e) const;
  // Prints a command-line mistake found after parsing; kUsage.
  int Usage(const std::string& message) const;

  // A result for people (instance views and rack states as a table) or, with
  // --json, as indented JSON.
  int Show(const nlohmann::json& result) const;

 private:
  std::string dataDir_;
  bool json_;
  std::string folder_;
  std::unique_ptr<Client> client_;
};

// The status table of instance views (the JSON the bridge sends).
void PrintInstances(std::ostream& out, const nlohmann::json& views);

}  // namespace ctl
