// Creation, start and stop, live changes and the getters of the agent.
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <chrono>
#include <mutex>

#include "common/text.h"
#include "snmpengine/agent.h"
#include "snmpengine/agent_run.h"
#include "snmpengine/trap_target.h"

namespace snmpengine {

using common::Error;
using common::Status;

namespace {

int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Status checkTrapTargets(const std::vector<std::string>& targets) {
  for (const auto& t : targets) {
    if (auto r = parseTrapTarget(t); !r) return r.error();
  }
  return common::Ok();
}

common::Result<std::shared_ptr<compiledUSM>> compileFor(const Config& c) {
  const V3Config& v = c.V3;
  return compileUSM(c.InstanceID, v.SecurityLevel, v.Username, v.AuthProtocol, v.AuthPassphrase, v.PrivProtocol,
                    v.PrivPassphrase, v.EngineIDHex, v.EngineBoots);
}

// A write community equal to the read one would make the read-only
// principal a writer without anyone choosing it.
Status checkWriteCommunity(const Config& c) {
  const std::string read = common::TrimSpace(c.ReadCommunity).empty() ? kDefaultCommunity : c.ReadCommunity;
  if (!c.WriteCommunity.empty() && c.WriteCommunity == read) {
    return Error("the write community must differ from the read community");
  }
  return common::Ok();
}

void normalise(Config& c, const compiledUSM& u) {
  c.Faults = c.Faults.Clamp();
  if (common::TrimSpace(c.ReadCommunity).empty()) c.ReadCommunity = kDefaultCommunity;
  c.V3.EngineIDHex = u.engineIDHex;
  c.V3.EngineBoots = u.engineBoots;
}

}  // namespace

common::Result<std::unique_ptr<Agent>> NewAgent(std::shared_ptr<oidtree::Tree> tree, EventCallback onEvent,
                                                Config cfg) {
  if (!tree) return Error("snmpengine: OID tree cannot be nil");
  if (cfg.VersionMode.empty()) cfg.VersionMode = kVersionV1V2c;
  auto usm = compileFor(cfg);
  if (!usm) return Error::Wrap("compile SNMPv3 USM parameters", usm.error());
  normalise(cfg, **usm);

  std::unique_ptr<Agent> a(new Agent());
  a->rng_.seed(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  a->startedAtNs_.store(steadyNs());
  a->tree_ = std::move(tree);
  a->onEvent_ = std::move(onEvent);
  a->cfg_ = std::make_shared<const Config>(std::move(cfg));
  a->usm_ = std::move(*usm);
  return a;
}

Agent::~Agent() { (void)Stop(); }

int64_t Agent::nowNs() const { return steadyNs(); }

Status Agent::Start() {
  std::unique_lock lock(mu_);
  if (state_ == kStateRunning) return common::Ok();
  if (auto st = checkTrapTargets(cfg_->TrapTargets); !st) return st;

  auto opened = openSockets(cfg_->BindMode, cfg_->BindIP, cfg_->Port);
  std::unique_ptr<platform::Wakeup> wake;
  if (opened) {
    auto w = platform::Wakeup::New();
    if (w) {
      wake = std::move(*w);
    } else {
      closeSockets(opened->Sockets);
      opened = w.error();
    }
  }
  if (!opened) {
    state_ = kStatePortError;
    lastError_ = opened.error().Message();
    const std::string remote = cfg_->BindIP + ":" + std::to_string(cfg_->Port);
    lock.unlock();
    PacketEvent ev;
    ev.Category = kCategoryDrop;
    ev.Operation = "PORT_ERROR";
    ev.RemoteAddr = remote;
    ev.Summary = opened.error().Message();
    emitEvent(std::move(ev));
    return opened.error();
  }

  auto run = std::make_shared<Run>([this](std::optional<PacketEvent>& ev, int err) {
    if (err != 0) answerSent(ev, err);  // its answered event was raised when it was scheduled
  });
  run->sockets = std::move(opened->Sockets);
  run->wake = std::move(wake);
  boundPort_ = opened->BoundPort;
  boundList_ = std::move(opened->Endpoints);
  // Every start is a new boot of the SNMP engine (RFC 3414 2.2.2): boots go
  // up by one as engine time restarts at 0, so a manager or trap receiver
  // that cached the previous boot's time accepts the new messages. The
  // configuration shows the new value, which the rack saves.
  const uint32_t boots = nextEngineBoots(usm_->engineBoots);
  usm_ = withEngineBoots(*usm_, boots);
  auto cfg = std::make_shared<::snmpengine::Config>(*cfg_);
  cfg->V3.EngineBoots = boots;
  cfg_ = std::move(cfg);
  startedAtNs_.store(steadyNs());
  state_ = kStateRunning;
  lastError_.clear();
  run_ = run;
  for (size_t i = 0; i < run->sockets.size(); ++i) {
    threads_.emplace_back([this, i, run] { serveConn(i, run); });
  }
  return common::Ok();
}

Status Agent::Stop() {
  std::shared_ptr<Run> run;
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(mu_);
    if (state_ == kStatePortError) {
      state_ = kStateStopped;
      return common::Ok();
    }
    if (state_ != kStateRunning) return common::Ok();
    run = std::move(run_);
    threads = std::move(threads_);
    threads_.clear();
    boundList_.clear();
    state_ = kStateStopped;
  }
  run->signalStop();
  for (auto& t : threads) {
    // Stop called from an event callback on a serving thread: that thread
    // ends by itself once the callback returns.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
  run->delayed.Stop();
  return common::Ok();  // the sockets close with the last reference to the run
}

Status Agent::Reconfigure(::snmpengine::Config cfg) {
  bool wasRunning = false;
  bool wasPortError = false;
  {
    std::shared_lock lock(mu_);
    wasRunning = state_ == kStateRunning;
    wasPortError = state_ == kStatePortError;
  }
  if (auto st = checkTrapTargets(cfg.TrapTargets); !st) return st;
  if (auto st = checkWriteCommunity(cfg); !st) return st;
  if (!cfg.TrapVersion.empty() && cfg.TrapVersion != "v2c" && cfg.TrapVersion != kVersionV3) {
    return Error("invalid trap version " + common::Quote(cfg.TrapVersion) + " (use v2c or v3)");
  }
  auto usm = compileFor(cfg);
  if (!usm) return usm.error();
  {
    // Boots never go back for the same engine ID (a page showing an older
    // value sends it back); a new engine ID starts counting afresh.
    std::shared_lock lock(mu_);
    if ((*usm)->engineIDRaw == usm_->engineIDRaw) {
      (*usm)->engineBoots = std::max((*usm)->engineBoots, usm_->engineBoots);
    }
  }
  normalise(cfg, **usm);
  if (wasRunning) (void)Stop();
  {
    std::unique_lock lock(mu_);
    cfg_ = std::make_shared<const ::snmpengine::Config>(std::move(cfg));
    usm_ = std::move(*usm);
    if (state_ == kStatePortError) {
      state_ = kStateStopped;
      lastError_.clear();
    }
  }
  if (wasRunning || wasPortError) return Start();
  return common::Ok();
}

Status Agent::SetTree(std::shared_ptr<oidtree::Tree> tree) {
  if (!tree) return Error("OID tree cannot be nil");
  {
    std::unique_lock lock(mu_);
    tree_.swap(tree);
    retiredTrees_.push_back(std::move(tree));
  }
  ReleaseRetiredTrees();
  return common::Ok();
}

size_t Agent::ReleaseRetiredTrees() {
  std::vector<std::shared_ptr<oidtree::Tree>> unused;
  {
    std::unique_lock lock(mu_);
    // Requests copy only tree_, so a retired tree held here alone stays so.
    auto held = [](const std::shared_ptr<oidtree::Tree>& t) { return t.use_count() > 1; };
    auto free = std::partition(retiredTrees_.begin(), retiredTrees_.end(), held);
    unused.assign(std::make_move_iterator(free), std::make_move_iterator(retiredTrees_.end()));
    retiredTrees_.erase(free, retiredTrees_.end());
  }
  return unused.size();  // freed here, on the caller's thread, outside the lock
}

Status Agent::SetTrapTargets(std::vector<std::string> targets) {
  if (auto st = checkTrapTargets(targets); !st) return st;
  std::unique_lock lock(mu_);
  auto next = std::make_shared<::snmpengine::Config>(*cfg_);
  next->TrapTargets = std::move(targets);
  cfg_ = std::move(next);
  return common::Ok();
}

Status Agent::SetFaultConfig(const FaultConfig& f) {
  std::unique_lock lock(mu_);
  auto next = std::make_shared<::snmpengine::Config>(*cfg_);
  next->Faults = f.Clamp();
  cfg_ = std::move(next);
  return common::Ok();
}

Config Agent::Config() const {
  std::shared_lock lock(mu_);
  return *cfg_;
}

AgentState Agent::State() const {
  std::shared_lock lock(mu_);
  return AgentState{state_, lastError_};
}

std::vector<std::string> Agent::BoundAddrs() const {
  std::shared_lock lock(mu_);
  return boundList_;
}

int Agent::BoundPort() const {
  std::shared_lock lock(mu_);
  return boundPort_;
}

std::string Agent::EngineIDHex() const {
  std::shared_lock lock(mu_);
  return usm_->engineIDHex;
}

void Agent::AgeForTest(std::chrono::seconds by) {
  startedAtNs_.fetch_sub(std::chrono::duration_cast<std::chrono::nanoseconds>(by).count());
}

uint32_t Agent::EngineTime() const {
  const int64_t d = nowNs() - startedAtNs_.load(std::memory_order_relaxed);
  return d <= 0 ? 0 : static_cast<uint32_t>(d / 1'000'000'000);
}

uint32_t Agent::SysUpTimeHundredths() const {
  const int64_t d = nowNs() - startedAtNs_.load(std::memory_order_relaxed);
  return d <= 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(d / 10'000'000));
}

}  // namespace snmpengine
