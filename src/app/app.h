// The application object: owns the MIB catalogue and the rack, and offers
// every operation the page can call.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell_context.h"
#include "app/tick_frames.h"
#include "common/result.h"
#include "tindel/paths.h"

namespace mibcontainer {
class Container;
}
namespace rack {
class Manager;
}

namespace app {

// A bound operation's name and the names of its positional arguments.
struct OperationSignature {
  std::string name;
  std::vector<std::string> args;
};

class App {
 public:
  ~App();
  // Scans the catalogue and loads (or creates) the rack.
  static common::Result<std::unique_ptr<App>> NewApp(const tindel::Manager& tindelMgr);

  // Shell hooks: the context arrives once the shell runs; shutdown stops the rack.
  void Startup(ShellContext* ctx);
  void Shutdown();

  // Runs one bound operation by name with its JSON arguments.
  common::Result<nlohmann::json> Call(const std::string& op, const nlohmann::json& args);

  // Names of every bound operation.
  static std::vector<std::string> Operations();
  // Every bound operation with its argument names, by name.
  static std::vector<OperationSignature> OperationSignatures();

  mibcontainer::Container& container() { return *container_; }
  rack::Manager& rackManager() { return *rack_; }
  const tindel::Paths& paths() const { return paths_; }
  ShellContext* context() const;

 private:
  App() = default;
  mutable std::shared_mutex ctxMu_;
  ShellContext* ctx_ = nullptr;
  tindel::Paths paths_;
  std::unique_ptr<mibcontainer::Container> container_;
  TickFrames tickFrames_;
  std::unique_ptr<rack::Manager> rack_;
};

}  // namespace app
