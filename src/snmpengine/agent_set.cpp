// SET (RFC 3416 4.2.5). Without any write access configured the agent answers
// as a read-only one: notWritable at the first binding, noSuchName in SNMPv1.
// With write access, a principal that may not write gets noAccess; every
// binding of a writer's SET is checked in the RFC's order against the object
// the tree holds for it (exists and writable, type, length, value), and only a SET
// whose bindings all pass goes to the SET hook, which applies all of them or
// none. The answer echoes the request's bindings.
#include <algorithm>
#include <climits>
#include <mutex>

#include "common/text.h"
#include "snmpengine/agent.h"
#include "snmpengine/netaddr.h"

namespace snmpengine {

using oidtree::LookupResult;
using oidtree::OID;
namespace ber = oidtree::ber;

const char* ErrorStatusName(int32_t status) {
  switch (status) {
    case 0: return "noError";
    case errstatus::kTooBig: return "tooBig";
    case errstatus::kNoSuchName: return "noSuchName";
    case errstatus::kBadValue: return "badValue";
    case errstatus::kGenErr: return "genErr";
    case errstatus::kNoAccess: return "noAccess";
    case errstatus::kWrongType: return "wrongType";
    case errstatus::kWrongLength: return "wrongLength";
    case errstatus::kWrongEncoding: return "wrongEncoding";
    case errstatus::kWrongValue: return "wrongValue";
    case errstatus::kNoCreation: return "noCreation";
    case errstatus::kInconsistentValue: return "inconsistentValue";
    case errstatus::kResourceUnavailable: return "resourceUnavailable";
    case errstatus::kCommitFailed: return "commitFailed";
    case errstatus::kUndoFailed: return "undoFailed";
    case errstatus::kAuthorizationError: return "authorizationError";
    case errstatus::kNotWritable: return "notWritable";
    case errstatus::kInconsistentName: return "inconsistentName";
    default: return "error";
  }
}

int32_t V1ErrorStatus(int32_t status) {
  switch (status) {
    case 0:
    case errstatus::kTooBig:
    case errstatus::kNoSuchName:
    case errstatus::kBadValue:
    case errstatus::kGenErr:
      return status;
    case errstatus::kWrongType:
    case errstatus::kWrongLength:
    case errstatus::kWrongEncoding:
    case errstatus::kWrongValue:
    case errstatus::kInconsistentValue:
      return errstatus::kBadValue;
    case errstatus::kNoAccess:
    case errstatus::kNotWritable:
    case errstatus::kNoCreation:
    case errstatus::kInconsistentName:
    case errstatus::kAuthorizationError:
      return errstatus::kNoSuchName;
    default:
      return errstatus::kGenErr;
  }
}

namespace {

const char* typeName(uint8_t tag) {
  switch (tag) {
    case ber::kInteger: return "INTEGER";
    case ber::kOctetString: return "OCTET STRING";
    case ber::kNull: return "NULL";
    case ber::kObjectIdentifier: return "OBJECT IDENTIFIER";
    case ber::kIpAddress: return "IpAddress";
    case ber::kCounter32: return "Counter32";
    case ber::kGauge32: return "Gauge32";
    case ber::kTimeTicks: return "TimeTicks";
    case tag::kOpaque: return "Opaque";
    case ber::kCounter64: return "Counter64";
    default: return "an unknown type";
  }
}

bool writableAccess(const std::string& access) {
  return access == "readwrite" || access == "read-write" || access == "readcreate" || access == "read-create";
}

// "upsTestId.0": the object's name and the instance part of `oid`.
std::string labelOf(const oidtree::Node& object, const OID& oid) {
  // A node's Name carries its own instance ("sysName.0"); BaseName does not.
  const std::string& base = object.BaseName.empty() ? object.Name : object.BaseName;
  if (base.empty() || !oid.HasPrefix(object.ObjectOID)) return oid.String();
  std::string s = base;
  for (size_t i = object.ObjectOID.size(); i < oid.size(); ++i) s += "." + std::to_string(oid[i]);
  return s;
}

// The value as the inspector shows it; text from the network is quoted.
std::string valueText(const oidtree::VarBind& vb) {
  if (const auto* i = std::get_if<int64_t>(&vb.Value)) return std::to_string(*i);
  if (const auto* u = std::get_if<uint64_t>(&vb.Value)) return std::to_string(*u);
  if (const auto* s = std::get_if<std::string>(&vb.Value)) {
    if (vb.Type == ber::kObjectIdentifier) return s->size() > 1 && (*s)[0] == '.' ? s->substr(1) : *s;
    if (vb.Type == ber::kIpAddress) return *s;
    return common::Quote(*s);
  }
  return typeName(vb.Type);
}

// Some instance of the object `oid` would belong to: a node whose object
// OID is a proper prefix of `oid`.
std::optional<oidtree::Node> objectOf(const oidtree::Tree& tree, const OID& oid) {
  for (size_t cut = 1; cut < oid.size() && cut <= 16; ++cut) {
    const OID prefix(oid.ids().data(), oid.size() - cut);
    LookupResult next = tree.GetNext(prefix);
    if (next.Found() && next.Node->ObjectOID == prefix) return std::move(next.Node);
  }
  return std::nullopt;
}

bool withinRanges(const std::vector<oidtree::ValueRange>& ranges, int64_t v) {
  return ranges.empty() ||
         std::any_of(ranges.begin(), ranges.end(), [v](const auto& r) { return r.Min <= v && v <= r.Max; });
}

// "0..63 | 80", as the MIB writes it.
std::string rangesText(const std::vector<oidtree::ValueRange>& ranges) {
  std::string s;
  for (const auto& r : ranges) {
    if (!s.empty()) s += " | ";
    s += std::to_string(r.Min);
    if (r.Max != r.Min) s += ".." + std::to_string(r.Max);
  }
  return s;
}

// Whether a value of this type and value fits the object (RFC 3416 4.2.5
// steps 3 to 6); 0 when it does.
// `badTag`: the tag of a value that did not decode (0: it did).
int32_t checkValue(const oidtree::Node& object, const oidtree::VarBind& vb, uint8_t badTag, std::string& why) {
  const uint8_t want = oidtree::BERTagOf(object.ASNType);
  const uint8_t got = badTag != 0 ? badTag : vb.Type;
  if (got != want) {
    why = "expects " + std::string(typeName(want)) + ", got " + typeName(got);
    return errstatus::kWrongType;
  }
  if (badTag != 0) {
    why = "the value's encoding is invalid";
    return errstatus::kWrongEncoding;
  }
  if (want == ber::kOctetString) {
    const size_t len = std::get<std::string>(vb.Value).size();
    if (!withinRanges(object.Ranges, static_cast<int64_t>(len))) {
      why = "is " + std::to_string(len) + " octets long, SIZE (" + rangesText(object.Ranges) + ")";
      return errstatus::kWrongLength;
    }
    return 0;
  }
  int64_t v = 0;
  if (want == ber::kInteger) {
    v = std::get<int64_t>(vb.Value);
    if (v < INT32_MIN || v > INT32_MAX) {
      why = std::to_string(v) + " is outside Integer32";
      return errstatus::kWrongValue;
    }
    if (!object.Enums.empty() &&
        std::none_of(object.Enums.begin(), object.Enums.end(), [v](const auto& e) { return e.Value == v; })) {
      why = std::to_string(v) + " is none of the enumerated values";
      return errstatus::kWrongValue;
    }
  } else if (want == ber::kCounter32 || want == ber::kGauge32 || want == ber::kTimeTicks) {
    const uint64_t u = std::get<uint64_t>(vb.Value);
    if (u > UINT32_MAX) {
      why = std::to_string(u) + " is outside 32 bits";
      return errstatus::kWrongValue;
    }
    v = static_cast<int64_t>(u);
  } else {
    return 0;
  }
  if (!withinRanges(object.Ranges, v)) {
    why = std::to_string(v) + " is outside " + rangesText(object.Ranges);
    return errstatus::kWrongValue;
  }
  return 0;
}

}  // namespace

void Agent::SetSetHook(SetHook hook) {
  std::unique_lock lock(mu_);
  setHook_ = std::move(hook);
}

Agent::ExecResult Agent::executeSet(Worker& w, int64_t version, const oidtree::Tree& tree) const {
  ExecResult r;
  r.Operation = "SET";
  r.Handled = true;
  w.setDetail.clear();
  decodeRequestVarBinds(w.pdu.VarBindList, w.vbs, &w.badTags);
  const size_t n = w.vbs.size();
  if (n == 0) return r;
  const bool v1 = version == kVersion1;
  auto fail = [&](int32_t status, size_t i, const std::string& why) {
    r.ErrorStatus = v1 ? V1ErrorStatus(status) : status;
    r.ErrorIndex = static_cast<int32_t>(std::min<size_t>(i + 1, INT32_MAX));
    if (w.principal.anyWriter) {
      w.setDetail = "SET refused: " + std::string(ErrorStatusName(status)) + " at " + std::to_string(i + 1);
      if (!why.empty()) w.setDetail += " (" + why + ")";
    }
    return r;
  };

  if (!w.principal.anyWriter) {
    // No write access anywhere: the answer of a read-only agent.
    return fail(v1 ? errstatus::kNoSuchName : errstatus::kNotWritable, 0, "");
  }
  const std::string from = UDPAddrText(w.principal.from);
  const std::string principal = w.principal.who + " from " + from;
  if (!w.principal.mayWrite) return fail(errstatus::kNoAccess, 0, principal + " may not write");

  SetRequest req;
  req.Principal = principal;
  req.From = from.substr(0, from.rfind(':'));
  req.Bindings.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    SetBinding b;
    b.Value = w.vbs.At(i);
    const OID& oid = b.Value.Oid;
    if (engineObjectAt(w.vbs.Name(i))) return fail(errstatus::kNotWritable, i, oid.String() + " is read-only");
    LookupResult found = tree.Get(oid);
    std::optional<oidtree::Node> object = found.Found() ? std::move(found.Node) : objectOf(tree, oid);
    if (!object) return fail(errstatus::kNotWritable, i, oid.String() + " does not exist");
    b.Label = labelOf(*object, oid);
    if (!writableAccess(object->Access)) return fail(errstatus::kNotWritable, i, b.Label + " is read-only");
    std::string why;
    if (int32_t st = checkValue(*object, b.Value, w.badTags[i], why); st != 0) {
      return fail(st, i, b.Label + " " + why);
    }
    // An object this tree has no such instance of: no rows are created.
    if (!found.Found()) return fail(errstatus::kNoCreation, i, b.Label + " does not exist");
    req.Bindings.push_back(std::move(b));
  }

  SetHook hook;
  {
    std::shared_lock lock(mu_);
    hook = setHook_;
  }
  if (!hook) return fail(errstatus::kNotWritable, 0, "nothing on this agent applies a SET");
  SetOutcome out = hook(req);
  if (out.ErrorStatus != 0) {
    const size_t at = out.ErrorIndex >= 1 && static_cast<size_t>(out.ErrorIndex) <= n ? out.ErrorIndex - 1 : 0;
    return fail(out.ErrorStatus, at, out.Reason);
  }
  w.setDetail = "SET";
  for (size_t i = 0; i < req.Bindings.size(); ++i) {
    w.setDetail += (i == 0 ? " " : ", ") + req.Bindings[i].Label + " = " + valueText(req.Bindings[i].Value);
  }
  w.setDetail += " accepted";
  return r;
}

}  // namespace snmpengine
