/*
 * Builds the application object and ties its parts together: NewApp scans the MIB catalogue, then
 * creates the rack manager with an emitter that turns each rack tick into a "rack:tick" event for
 * the shell. Startup publishes the shell context under a lock and then starts the rack; Shutdown
 * and the destructor stop it.
 */
#include "app/app.h"

#include <mutex>

#include "app/branding.h"
#include "mibcontainer/container.h"
#include "platform/open_folder.h"
#include "platform/program_files.h"
#include "platform/secrets.h"
#include "rack/manager.h"

namespace app {

using common::Error;
using nlohmann::json;

// rack_ is still null when NewApp fails before creating the manager, because the half-built object
// is destroyed on that early return.
App::~App() {
  if (rack_) rack_->Stop();
}

common::Result<std::unique_ptr<App>> App::NewApp(const tindel::Manager& tindelMgr) {
  std::unique_ptr<App> a(new App());
  a->paths_ = tindelMgr.GetPaths();
  mibcontainer::ScanOptions scan;
  scan.CacheFile = a->paths_.StateDir + "/mibscan-cache.json";
  if (auto program = platform::LocateProgramFiles()) scan.WorkerPath = program->ScanWorker;
  a->container_ = std::make_unique<mibcontainer::Container>(
      mibcontainer::ContainerPaths{a->paths_.MIBsBaseDir, a->paths_.MIBsDir, a->paths_.ProfilesDir,
                                   a->paths_.ScenariosDir},
      scan);
  if (auto r = a->container_->RefreshContainer(); !r) return Error::Wrap("initial MIB container scan", r.error());
  // Service users and read-only homes have no per-user folder for the
  // credential key; the state folder holds it then.
  platform::SetFallbackKeyFolder(a->paths_.StateDir);
  // The emitter keeps a raw pointer. The App stays on the heap when its unique_ptr is returned, so
  // the pointer remains valid.
  App* self = a.get();
  auto emitter = [self](const rack::RackTickPayload& payload) {
    ShellContext* ctx = self->context();
    // Without an open page nobody reads the tick: skip encoding it.
    if (ctx && ctx->EventStreams() > 0) {
      ctx->Emit("rack:tick", self->tickFrames_.Next(payload, ctx->EventStreamsOpened()));
    }
  };
  auto rackMgr = rack::NewManager(*a->container_, emitter, a->paths_);
  if (!rackMgr) return rackMgr.error();
  a->rack_ = std::move(*rackMgr);
  return a;
}

ShellContext* App::context() const {
  std::shared_lock lock(ctxMu_);
  return ctx_;
}

void App::Startup(ShellContext* ctx) {
  {
    std::unique_lock lock(ctxMu_);
    ctx_ = ctx;
  }
  rack_->Start();
}

void App::Shutdown() { rack_->Stop(); }

}  // namespace app
