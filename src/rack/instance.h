// One simulated UPS as the rack holds it: its identity, its three components
// and the small shared record its callbacks read. Internal to the rack.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "mqttengine/engine.h"
#include "rack/events.h"
#include "simulator/simulator.h"
#include "snmpengine/agent.h"

namespace rack {

// What the four callbacks of one instance need: its ID, its current name (the
// callbacks run on component threads and must not take the rack's lock), the
// agent that sends the simulator's traps and the event buffer. The agent is
// held weakly: the agent's own callback holds this record.
class instanceHub {
 public:
  instanceHub(std::string id, std::string name, std::shared_ptr<EventRingBuffer> events)
      : id_(std::move(id)), name_(std::move(name)), events_(std::move(events)) {}

  const std::string& ID() const { return id_; }
  std::string Name() const {
    std::lock_guard lock(mu_);
    return name_;
  }
  void SetName(std::string name) {
    std::lock_guard lock(mu_);
    name_ = std::move(name);
  }
  void SetAgent(const std::shared_ptr<snmpengine::Agent>& agent) {
    std::lock_guard lock(mu_);
    agent_ = agent;
  }
  std::shared_ptr<snmpengine::Agent> Agent() const {
    std::lock_guard lock(mu_);
    return agent_.lock();
  }
  EventRingBuffer& Events() const { return *events_; }

 private:
  const std::string id_;
  mutable std::mutex mu_;
  std::string name_;
  std::weak_ptr<snmpengine::Agent> agent_;
  const std::shared_ptr<EventRingBuffer> events_;
};

struct managedInstance {
  std::string id;
  // name, mibModule, configuredModule, phases and autoStart are guarded by
  // the rack's lock.
  std::string name;
  // The module whose tree is served, and the one the user chose (what
  // rack.json keeps). They differ while the chosen module is missing from the
  // catalogue and UPS-MIB stands in for it.
  std::string mibModule;
  std::string configuredModule;
  int64_t phases = 1;
  bool autoStart = false;
  // Guarded by the rack's lock too: whether a walk was imported (its text is
  // in the instance's walk file) and the OIDs it wrote, which the OID table
  // marks as saved.
  bool importedWalk = false;
  std::set<std::string> walkOids;
  std::shared_ptr<instanceHub> hub;
  std::shared_ptr<simulator::Simulator> sim;
  std::shared_ptr<snmpengine::Agent> snmp;
  std::shared_ptr<mqttengine::Engine> mqtt;

  // Publisher, agent, simulator: the order in which an instance winds down.
  void stopComponents() const {
    mqtt->Stop();
    (void)snmp->Stop();
    sim->Stop();
  }
};

}  // namespace rack
