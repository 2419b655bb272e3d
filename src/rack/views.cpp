/*
 * Turns the rack's records into the JSON the page reads, and decodes the create-instance request
 * from the page while checking each key's kind. The to_json overloads are found by nlohmann::json
 * through argument-dependent lookup, so assigning a view, a state or a payload to a json value
 * nests them, and some fields are omitted when empty. BuildOIDTablePage takes the node list by
 * value. It counts pinned nodes over the whole list, filters the list without regard to case, and
 * then cuts one page from what is left by offset and limit.
 */
#include "rack/views.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/text.h"
#include "common/value.h"

namespace rack {

using nlohmann::json;

common::Result<CreateInstanceRequest> CreateInstanceRequestFromJSON(const json& j) {
  CreateInstanceRequest r;
  // A null body decodes to a request with every field at its default, so a caller may send no
  // arguments at all.
  if (j.is_null()) return r;
  if (!j.is_object()) return common::Error("decode instance request: expected an object");
  // An absent or null key leaves `out` untouched; any other value that is not a string fails and
  // names the key.
  auto text = [&](const char* key, std::string& out) -> common::Status {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return common::Ok();
    if (!it->is_string()) return common::Error(std::string("decode instance request: \"") + key + "\" must be a string");
    out = it->get<std::string>();
    return common::Ok();
  };
  auto integer = [&](const char* key, int64_t& out) -> common::Status {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return common::Ok();
    // is_number_integer is also true for unsigned values, so an unsigned above INT64_MAX (e.g.
    // 2^63) is refused here rather than wrapping negative in get<int64_t>. A float such as 3.0
    // fails as well.
    if (!it->is_number_integer() ||
        (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))) {
      return common::Error(std::string("decode instance request: \"") + key + "\" must be an integer");
    }
    out = it->get<int64_t>();
    return common::Ok();
  };
  // Keys are decoded in this order, and the first failure is returned, so later keys are not
  // examined.
  if (auto s = text("name", r.Name); !s) return s.error();
  if (auto s = text("mibModule", r.MIBModule); !s) return s.error();
  if (auto s = integer("phases", r.Phases); !s) return s.error();
  if (auto s = integer("port", r.Port); !s) return s.error();
  return r;
}

void to_json(json& j, const InstanceView& v) {
  // Starting from an empty object replaces whatever j held instead of merging into it.
  j = json::object();
  j["id"] = v.ID;
  j["name"] = v.Name;
  j["mibModule"] = v.MIBModule;
  if (!v.MissingMIBModule.empty()) j["missingMibModule"] = v.MissingMIBModule;
  j["phases"] = v.Phases;
  j["snmpState"] = v.SNMPState;
  if (!v.SNMPError.empty()) j["snmpError"] = v.SNMPError;
  if (!v.BoundAddrs.empty()) j["boundAddrs"] = v.BoundAddrs;
  j["boundPort"] = v.BoundPort;
  j["snmpConfig"] = v.SNMPConfig;
  j["mqttState"] = v.MQTTState;
  if (!v.MQTTError.empty()) j["mqttError"] = v.MQTTError;
  j["mqttConfig"] = v.MQTTConfig;
  j["snapshot"] = v.Snapshot;
  j["physicsConfig"] = v.PhysicsConfig;
  j["playbookState"] = v.PlaybookState;
  j["controls"] = v.Controls;
  j["oidCount"] = v.OIDCount;
}

void to_json(json& j, const RackState& s) {
  j = json::object();
  j["instances"] = s.Instances;
  j["selectedInstance"] = s.SelectedInstance;
}

void to_json(json& j, const TestTrapReport& r) {
  j = json{{"sent", r.Sent}, {"total", r.Total}, {"failures", r.Failures}, {"pending", r.Pending}};
}

void to_json(json& j, const RackTickPayload& p) {
  j = json::object();
  j["instances"] = p.Instances;
  if (!p.Events.empty()) j["events"] = p.Events;
}

void to_json(json& j, const OIDTablePage& p) {
  j = json::object();
  j["totalCount"] = p.TotalCount;
  j["matchedCount"] = p.MatchedCount;
  j["nodes"] = p.Nodes;
  j["pinnedCount"] = p.PinnedCount;
  // importedWalk is written only when true, so the page tests for the key's presence.
  if (p.ImportedWalk) j["importedWalk"] = true;
  if (!p.WalkOIDs.empty()) j["walkOids"] = p.WalkOIDs;
}

namespace {

// The needle must already be lower-case; only the haystack is lowered on each call.
bool contains(const std::string& haystack, const std::string& lowerNeedle) {
  return common::ToLower(haystack).find(lowerNeedle) != std::string::npos;
}

bool nodeMatches(const oidtree::Node& n, const std::string& lowerFilter) {
  // With its leading dot too: the form `snmpwalk -On` prints and the table copies.
  const std::string oidText = "." + (n.OIDStr.empty() ? n.Oid.String() : n.OIDStr);
  return contains(oidText, lowerFilter) || contains(n.Name, lowerFilter) || contains(n.Module, lowerFilter) ||
         contains(common::TextForm(n.Value), lowerFilter);
}

}  // namespace

OIDTablePage BuildOIDTablePage(std::vector<oidtree::Node> nodes, const std::string& filter, int64_t offset,
                               int64_t limit) {
  OIDTablePage page;
  page.TotalCount = static_cast<int64_t>(nodes.size());
  // Pinned nodes are counted before filtering, so the count covers the whole tree, not just the
  // matches.
  page.PinnedCount = std::count_if(nodes.begin(), nodes.end(), [](const oidtree::Node& n) { return n.ManualOverride; });
  // A filter of only spaces trims to empty and matches every node.
  const std::string f = common::ToLower(common::TrimSpace(filter));
  if (!f.empty()) {
    // remove_if keeps the surviving nodes in their original tree order.
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [&](const oidtree::Node& n) { return !nodeMatches(n, f); }),
                nodes.end());
  }
  const int64_t matched = static_cast<int64_t>(nodes.size());
  page.MatchedCount = matched;
  // A negative offset becomes 0, and an offset past the end becomes `matched`, which gives an
  // empty page.
  offset = std::clamp<int64_t>(offset, 0, matched);
  const int64_t remaining = matched - offset;
  // A limit of zero or less means "the rest". For example, with matched 10, offset 8 and limit 5,
  // remaining is 2, so limit becomes 2 and the page holds nodes 8 and 9.
  if (limit <= 0 || limit > remaining) limit = remaining;
  // The nodes are moved out because `nodes` is this function's own copy.
  page.Nodes.assign(std::make_move_iterator(nodes.begin() + offset),
                    std::make_move_iterator(nodes.begin() + offset + limit));
  return page;
}

}  // namespace rack
