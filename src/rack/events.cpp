/*
 * Writes inspector events as JSON and keeps them in two bounded deques under one shared mutex:
 * history_ for a newly opened page and pending_ for the next tick. Append puts each event into
 * both. DrainPending takes pending_ whole, History copies history_, and Clear empties both while
 * the ID counter keeps counting.
 */
#include "rack/events.h"

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "common/text.h"
#include "snmpengine/varbind_text.h"

namespace rack {

void to_json(nlohmann::json& j, const InspectorEvent& e) {
  j = nlohmann::json::object();
  j["id"] = e.ID;
  j["timestampUtc"] = e.TimestampUTC;
  j["instanceId"] = e.InstanceID;
  j["instanceName"] = e.InstanceName;
  j["category"] = e.Category;
  j["operation"] = e.Operation;
  if (!e.Version.empty()) j["version"] = e.Version;
  if (!e.RemoteAddr.empty()) j["remoteAddr"] = e.RemoteAddr;
  if (!e.PrimaryOID.empty()) j["primaryOid"] = e.PrimaryOID;
  j["summary"] = e.Summary;
  if (!e.ErrorStatus.empty()) {
    j["errorStatus"] = e.ErrorStatus;
    j["errorIndex"] = e.ErrorIndex;
  }
  // With VarBindCount 12 and 5 bindings kept, five lines are written and moreVarBinds is 7; with
  // no bindings kept, neither key appears.
  if (e.VarBinds && !e.VarBinds->empty()) {
    nlohmann::json lines = nlohmann::json::array();
    for (size_t i = 0; i < e.VarBinds->size(); ++i) lines.push_back(snmpengine::VarBindText(*e.VarBinds, i));
    j["varBinds"] = std::move(lines);
    const int64_t more = e.VarBindCount - static_cast<int64_t>(e.VarBinds->size());
    if (more > 0) j["moreVarBinds"] = more;
  }
}

namespace {

void pushBounded(std::deque<InspectorEvent>& list, const InspectorEvent& ev) {
  // At 500 events the oldest is dropped before the new one goes in.
  if (list.size() >= kEventBufferLimit) list.pop_front();
  list.push_back(ev);
}

}  // namespace

InspectorEvent EventRingBuffer::Append(InspectorEvent ev) {
  // The ID is taken before the list lock so that IDs stay unique however the
  // appends interleave.
  ev.ID = seq_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (ev.TimestampUTC.empty()) ev.TimestampUTC = common::FormatTimeOfDayMillis(std::chrono::system_clock::now());
  std::unique_lock lock(mu_);
  pushBounded(history_, ev);
  pushBounded(pending_, ev);
  return ev;
}

std::vector<InspectorEvent> EventRingBuffer::DrainPending() {
  std::deque<InspectorEvent> taken;
  {
    std::unique_lock lock(mu_);
    // The swap moves the whole list out in one step, so the vector is built after the lock is
    // released.
    taken.swap(pending_);
  }
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

std::vector<InspectorEvent> EventRingBuffer::History() const {
  std::shared_lock lock(mu_);
  return {history_.begin(), history_.end()};
}

void EventRingBuffer::Clear() {
  std::unique_lock lock(mu_);
  history_.clear();
  pending_.clear();
}

}  // namespace rack
