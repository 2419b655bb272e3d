/*
 * Converts tree nodes and lookup results into SNMP variable bindings and JSON. ToVarBind and
 * FillVarBind encode a value under the BER tag derived from the node's ASN type, while the to_json
 * overloads let nlohmann::json serialize nodes, enum options and lookup results, with values going
 * through ValueToJSON.
 */
#include "oidtree/node.h"

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "oidtree/node_meta.h"

namespace oidtree {

Node Node::Clone() const {
  Node n = *this;
  // A copy always carries its text OID when it has a numeric one.
  if (n.OIDStr.empty() && !n.Oid.empty()) n.OIDStr = n.Oid.String();
  return n;
}

void FillVarBind(const Node& node, VarBind& out) { FillVarBindTagged(BERTagOf(node.ASNType), node.Value, out); }

VarBind LookupResult::ToVarBind() const {
  VarBind vb;
  // The result's own OID wins; QueryOID is the fallback when the lookup found none.
  vb.Oid = Oid.empty() ? QueryOID : Oid;
  if (Exception == ExceptionNoSuchObject || Exception == ExceptionNoSuchInstance || Exception == ExceptionEndOfMibView) {
    vb.Type = Exception;
    return vb;
  }
  // Without one of those exceptions and without a node, the answer is noSuchObject.
  if (!Node) {
    vb.Type = ExceptionNoSuchObject;
    return vb;
  }
  FillVarBind(*Node, vb);
  return vb;
}

nlohmann::json ValueToJSON(const common::Value& v) {
  // Each case index must match the alternative order of common::Value, or std::get throws
  // bad_variant_access; any index past 11 is read as Bytes and emitted as Base64 text.
  switch (v.index()) {
    case 0: return nullptr;
    case 1: return std::get<bool>(v);
    case 2: return std::get<int8_t>(v);
    case 3: return std::get<int16_t>(v);
    case 4: return std::get<int32_t>(v);
    case 5: return std::get<int64_t>(v);
    case 6: return std::get<uint8_t>(v);
    case 7: return std::get<uint16_t>(v);
    case 8: return std::get<uint32_t>(v);
    case 9: return std::get<uint64_t>(v);
    case 10: return static_cast<double>(std::get<float>(v));
    case 11: return std::get<double>(v);
    case 12: return std::get<std::string>(v);
    default: {
      const auto& b = std::get<common::Bytes>(v);
      return common::Base64Encode(b.data(), b.size());
    }
  }
}

void to_json(nlohmann::json& j, const EnumOption& e) { j = nlohmann::json{{"label", e.Label}, {"value", e.Value}}; }

void to_json(nlohmann::json& j, const Node& n) {
  j = nlohmann::json::object();
  j["oid"] = n.OIDStr;
  j["name"] = n.Name;
  j["baseName"] = n.BaseName;
  j["module"] = n.Module;
  j["asnType"] = n.ASNType;
  j["value"] = ValueToJSON(n.Value);
  j["access"] = n.Access;
  // Empty optional fields and a false manualOverride are omitted rather than written.
  if (!n.Units.empty()) j["units"] = n.Units;
  if (!n.Description.empty()) j["description"] = n.Description;
  if (!n.Enums.empty()) j["enums"] = n.Enums;
  if (n.ManualOverride) j["manualOverride"] = true;
}

void to_json(nlohmann::json& j, const LookupResult& r) {
  j = nlohmann::json::object();
  j["oid"] = r.OIDStr;
  if (r.Node) j["node"] = *r.Node;
  j["exception"] = r.Exception;
}

}  // namespace oidtree
