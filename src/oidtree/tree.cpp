#include "oidtree/tree.h"

#include <algorithm>
#include <mutex>

namespace oidtree {

using common::Error;
using common::Status;

namespace {

void deriveForStorage(Node& n) {
  n.OIDStr = n.Oid.String();
  if (n.ObjectOID.empty() && n.Oid.size() > 1) n.ObjectOID = n.Oid.Parent();
}

LookupResult hit(const OID& query, const Node& n) {
  LookupResult r;
  r.QueryOID = query;
  r.Oid = n.Oid;
  r.OIDStr = n.OIDStr;
  r.Node = n.Clone();
  return r;
}

LookupResult miss(const OID& query, ExceptionCode code) {
  LookupResult r;
  r.QueryOID = query;
  r.Oid = query;
  r.OIDStr = query.String();
  r.Exception = code;
  return r;
}

VarBind exceptionVarBind(const OID& oid, ExceptionCode code) {
  VarBind vb;
  vb.Oid = oid;
  vb.Type = code;
  return vb;
}

VarBind nodeVarBind(const Node& n) {
  VarBind vb;
  vb.Oid = n.Oid;
  FillVarBind(n, vb);
  return vb;
}

}  // namespace

size_t Tree::lowerBoundLocked(const OID& oid) const {
  return static_cast<size_t>(
      std::lower_bound(nodes_.begin(), nodes_.end(), oid, [](const Node& n, const OID& o) { return n.Oid < o; }) -
      nodes_.begin());
}

size_t Tree::upperBoundLocked(const OID& oid) const {
  return static_cast<size_t>(
      std::upper_bound(nodes_.begin(), nodes_.end(), oid, [](const OID& o, const Node& n) { return o < n.Oid; }) -
      nodes_.begin());
}

size_t Tree::Len() const {
  std::shared_lock lock(mu_);
  return nodes_.size();
}

std::vector<Node> Tree::All() const {
  std::shared_lock lock(mu_);
  return nodes_;
}

std::shared_ptr<Tree> Tree::Clone() const {
  auto t = std::make_shared<Tree>();
  std::shared_lock lock(mu_);
  t->nodes_ = nodes_;
  t->objectPrefixes_ = objectPrefixes_;
  return t;
}

LookupResult Tree::getLocked(const OID& oid) const {
  const size_t pos = lowerBoundLocked(oid);
  if (pos < nodes_.size() && nodes_[pos].Oid == oid) return hit(oid, nodes_[pos]);
  return miss(oid, matchesKnownObjectLocked(oid) ? ExceptionNoSuchInstance : ExceptionNoSuchObject);
}

LookupResult Tree::getNextLocked(const OID& oid) const {
  const size_t pos = upperBoundLocked(oid);
  if (pos < nodes_.size()) return hit(oid, nodes_[pos]);
  return miss(oid, ExceptionEndOfMibView);
}

bool Tree::matchesKnownObjectLocked(const OID& oid) const {
  if (oid.empty() || objectPrefixes_.empty()) return false;
  auto it = std::upper_bound(objectPrefixes_.begin(), objectPrefixes_.end(), oid);
  while (it != objectPrefixes_.begin()) {
    --it;
    const OID& p = *it;
    if (!p.empty() && p[0] != oid[0]) return false;
    if (p.size() > oid.size()) continue;
    if (oid.HasPrefix(p)) return true;
  }
  return false;
}

void Tree::rebuildObjectPrefixesLocked() {
  objectPrefixes_.clear();
  for (const Node& n : nodes_)
    if (!n.ObjectOID.empty()) objectPrefixes_.push_back(n.ObjectOID);
  std::sort(objectPrefixes_.begin(), objectPrefixes_.end());
  objectPrefixes_.erase(std::unique(objectPrefixes_.begin(), objectPrefixes_.end()), objectPrefixes_.end());
}

void Tree::addObjectPrefixLocked(const OID& oid) {
  if (oid.empty()) return;
  auto it = std::lower_bound(objectPrefixes_.begin(), objectPrefixes_.end(), oid);
  if (it != objectPrefixes_.end() && *it == oid) return;
  objectPrefixes_.insert(it, oid);
}

LookupResult Tree::Get(const OID& oid) const {
  std::shared_lock lock(mu_);
  return getLocked(oid);
}

LookupResult Tree::GetNext(const OID& oid) const {
  std::shared_lock lock(mu_);
  return getNextLocked(oid);
}

template <typename Emit>
void Tree::bulkLocked(const std::vector<OID>& oids, int nonRepeaters, int maxRepetitions, int maxResults,
                      Emit&& emit) const {
  // `emit(cursor, ended)` appends one result for `cursor` and returns the OID
  // it landed on, or nullptr at the end of the view.
  const size_t n = std::clamp<size_t>(static_cast<size_t>(std::max(nonRepeaters, 0)), 0, oids.size());
  const size_t limit = static_cast<size_t>(maxResults < 1 ? 60 : maxResults);
  const int m = std::max(maxRepetitions, 0);
  size_t count = 0;
  for (size_t i = 0; i < n && count < limit; ++i, ++count) emit(oids[i], false);
  const size_t r = oids.size() - n;
  if (r == 0 || m == 0 || count >= limit) return;
  std::vector<OID> cursors(oids.begin() + static_cast<std::ptrdiff_t>(n), oids.end());
  std::vector<bool> ended(r, false);
  for (int pass = 0; pass < m && count < limit; ++pass) {
    bool progress = false;
    for (size_t k = 0; k < r && count < limit; ++k, ++count) {
      if (ended[k]) {
        emit(cursors[k], true);
        continue;
      }
      const OID* next = emit(cursors[k], false);
      if (next == nullptr) {
        ended[k] = true;
      } else {
        cursors[k] = *next;
        progress = true;
      }
    }
    if (!progress) break;
  }
}

std::vector<LookupResult> Tree::GetBulk(const std::vector<OID>& oids, int nonRepeaters, int maxRepetitions,
                                        int maxResults) const {
  std::vector<LookupResult> out;
  if (oids.empty()) return out;
  const size_t n = std::min(static_cast<size_t>(std::max(nonRepeaters, 0)), oids.size());
  const size_t limit = static_cast<size_t>(maxResults < 1 ? 60 : maxResults);
  out.reserve(std::min(limit, n + (oids.size() - n) * static_cast<size_t>(std::max(maxRepetitions, 1))));
  std::shared_lock lock(mu_);
  bulkLocked(oids, nonRepeaters, maxRepetitions, maxResults, [&](const OID& cursor, bool ended) -> const OID* {
    if (ended) {
      out.push_back(miss(cursor, ExceptionEndOfMibView));
      return nullptr;
    }
    out.push_back(getNextLocked(cursor));
    return out.back().Exception == ExceptionEndOfMibView ? nullptr : &out.back().Oid;
  });
  return out;
}

std::vector<Node> Tree::WalkSubtree(const OID& prefix) const {
  std::vector<Node> out;
  if (prefix.empty()) return out;
  std::shared_lock lock(mu_);
  for (size_t i = lowerBoundLocked(prefix); i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    if (n.Oid.size() < prefix.size() || !n.Oid.HasPrefix(prefix)) break;
    out.push_back(n.Clone());
  }
  return out;
}

void Tree::ReplaceAll(std::vector<Node> nodes) {
  std::vector<Node> prepared;
  prepared.reserve(nodes.size());
  for (Node& n : nodes) {
    if (n.Oid.empty()) {
      auto parsed = ParseOID(n.OIDStr);
      if (!parsed) continue;
      n.Oid = std::move(*parsed);
    }
    deriveForStorage(n);
    if (auto v = CoerceValue(n.ASNType, n.Value)) n.Value = std::move(*v);
    prepared.push_back(std::move(n));
  }
  std::stable_sort(prepared.begin(), prepared.end(), [](const Node& a, const Node& b) { return a.Oid < b.Oid; });
  // Keep the last node of each run of equal OIDs.
  std::vector<Node> unique;
  unique.reserve(prepared.size());
  for (size_t i = 0; i < prepared.size(); ++i) {
    if (i + 1 < prepared.size() && prepared[i + 1].Oid == prepared[i].Oid) continue;
    unique.push_back(std::move(prepared[i]));
  }
  std::vector<Node> old;
  {
    std::unique_lock lock(mu_);
    old.swap(nodes_);
    nodes_.swap(unique);
    rebuildObjectPrefixesLocked();
  }
  // `old` is freed here, outside the lock.
}

Status Tree::Upsert(Node node) {
  if (node.Oid.empty()) {
    auto parsed = ParseOID(node.OIDStr);
    if (!parsed) return parsed.error();
    node.Oid = std::move(*parsed);
  }
  deriveForStorage(node);
  if (node.ASNType.empty()) node.ASNType = kOctetString;
  auto v = CoerceValue(node.ASNType, node.Value);
  if (!v) return v.error();
  node.Value = std::move(*v);
  std::unique_lock lock(mu_);
  const size_t pos = lowerBoundLocked(node.Oid);
  if (pos < nodes_.size() && nodes_[pos].Oid == node.Oid) {
    Node& old = nodes_[pos];
    auto keep = [](std::string& mine, std::string& theirs) {
      if (mine.empty()) mine = std::move(theirs);
    };
    keep(node.Name, old.Name);
    keep(node.BaseName, old.BaseName);
    keep(node.Module, old.Module);
    keep(node.Access, old.Access);
    keep(node.Units, old.Units);
    keep(node.Description, old.Description);
    if (node.Enums.empty()) node.Enums = std::move(old.Enums);
    old = std::move(node);
    return common::Ok();
  }
  const OID objectOID = node.ObjectOID;
  nodes_.insert(nodes_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(node));
  addObjectPrefixLocked(objectOID);
  return common::Ok();
}

void Tree::insertNewLocked(size_t pos, const OID& oid, const std::string& type, common::Value value, const char* access,
                           bool pinned) {
  Node n;
  n.Oid = oid;
  n.OIDStr = oid.String();
  n.ObjectOID = oid.Parent();
  n.Name = n.OIDStr;
  n.ASNType = type;
  n.Value = std::move(value);
  n.Access = access;
  n.ManualOverride = pinned;
  const OID objectOID = n.ObjectOID;
  nodes_.insert(nodes_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(n));
  addObjectPrefixLocked(objectOID);
}

Status Tree::SetValue(const OID& oid, const common::Value& value, const std::string& asnType, bool respectOverride) {
  std::unique_lock lock(mu_);
  const size_t pos = lowerBoundLocked(oid);
  if (pos < nodes_.size() && nodes_[pos].Oid == oid) {
    Node& n = nodes_[pos];
    if (respectOverride && n.ManualOverride) return common::Ok();
    const std::string type = asnType.empty() ? n.ASNType : asnType;
    auto v = CoerceValue(type, value);
    if (!v) return v.error();
    n.ASNType = type;
    n.Value = std::move(*v);
    return common::Ok();
  }
  if (asnType.empty()) return Error("OID " + oid.String() + " not found in tree and ASNType not specified");
  auto v = CoerceValue(asnType, value);
  if (!v) return v.error();
  insertNewLocked(pos, oid, asnType, std::move(*v), "read-write", false);
  return common::Ok();
}

Status Tree::SetManualOverride(const OID& oid, const common::Value& value, bool pinned) {
  std::unique_lock lock(mu_);
  const size_t pos = lowerBoundLocked(oid);
  if (pos >= nodes_.size() || !(nodes_[pos].Oid == oid)) return Error("OID " + oid.String() + " does not exist in tree");
  Node& n = nodes_[pos];
  if (!common::IsAbsent(value)) {
    auto v = CoerceValue(n.ASNType, value);
    if (!v) return v.error();
    n.Value = std::move(*v);
  }
  n.ManualOverride = pinned;
  return common::Ok();
}

Status Tree::BatchUpdate(const std::vector<ValueUpdate>& updates, bool respectOverride) {
  std::unique_lock lock(mu_);
  for (const ValueUpdate& u : updates) {
    const size_t pos = lowerBoundLocked(u.Oid);
    if (pos < nodes_.size() && nodes_[pos].Oid == u.Oid) {
      Node& n = nodes_[pos];
      if (respectOverride && n.ManualOverride) continue;
      const std::string& type = u.ASNType.empty() ? n.ASNType : u.ASNType;
      auto v = CoerceValue(type, u.Value);
      if (!v) return v.error();
      if (&type != &n.ASNType) n.ASNType = type;
      n.Value = std::move(*v);
      if (u.ManualOverride) n.ManualOverride = *u.ManualOverride;
      continue;
    }
    const std::string type = u.ASNType.empty() ? std::string(kInteger) : u.ASNType;
    auto v = CoerceValue(type, u.Value);
    if (!v) return v.error();
    insertNewLocked(pos, u.Oid, type, std::move(*v), "read-only", u.ManualOverride.value_or(false));
  }
  return common::Ok();
}

bool Tree::Delete(const OID& oid) {
  std::unique_lock lock(mu_);
  const size_t pos = lowerBoundLocked(oid);
  if (pos >= nodes_.size() || !(nodes_[pos].Oid == oid)) return false;
  nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(pos));
  rebuildObjectPrefixesLocked();
  return true;
}

void Tree::GetVarBinds(const std::vector<OID>& oids, std::vector<VarBind>& out) const {
  std::shared_lock lock(mu_);
  for (const OID& oid : oids) {
    const size_t pos = lowerBoundLocked(oid);
    if (pos < nodes_.size() && nodes_[pos].Oid == oid) {
      out.push_back(nodeVarBind(nodes_[pos]));
    } else {
      out.push_back(
          exceptionVarBind(oid, matchesKnownObjectLocked(oid) ? ExceptionNoSuchInstance : ExceptionNoSuchObject));
    }
  }
}

void Tree::GetNextVarBinds(const std::vector<OID>& oids, bool skipCounter64, std::vector<VarBind>& out) const {
  std::shared_lock lock(mu_);
  for (const OID& oid : oids) {
    size_t pos = upperBoundLocked(oid);
    if (skipCounter64) {
      while (pos < nodes_.size() && nodes_[pos].ASNType == kCounter64) ++pos;
    }
    out.push_back(pos < nodes_.size() ? nodeVarBind(nodes_[pos]) : exceptionVarBind(oid, ExceptionEndOfMibView));
  }
}

void Tree::GetBulkVarBinds(const std::vector<OID>& oids, int nonRepeaters, int maxRepetitions, int maxResults,
                           std::vector<VarBind>& out) const {
  if (oids.empty()) return;
  std::shared_lock lock(mu_);
  bulkLocked(oids, nonRepeaters, maxRepetitions, maxResults, [&](const OID& cursor, bool ended) -> const OID* {
    if (!ended) {
      const size_t pos = upperBoundLocked(cursor);
      if (pos < nodes_.size()) {
        out.push_back(nodeVarBind(nodes_[pos]));
        return &nodes_[pos].Oid;
      }
    }
    out.push_back(exceptionVarBind(cursor, ExceptionEndOfMibView));
    return nullptr;
  });
}

}  // namespace oidtree
