/*
 * Keeps a simulated device's instances in one vector of entries sorted by OID. Each entry holds a
 * span into a shared arc array, its value, an override flag and a pointer to interned metadata. A
 * second sorted list of spans, the known object OIDs, lets a failed lookup tell noSuchInstance
 * from noSuchObject. Reads take mu_ shared and writes take it exclusively, and each method named
 * ...Locked expects the caller to hold it. Deletes leave dead arcs behind until compaction, and
 * any change to entries or arcs must keep the objectPrefixes_ spans pointing at valid arcs.
 */
#include "oidtree/tree.h"

#include <algorithm>
#include <mutex>

#include "common/per_thread.h"

namespace oidtree {

using common::Error;
using common::Status;

namespace {

// Fills a missing object OID with the instance's parent, so 1.3.6.1.2.1.1.5.0 gets
// 1.3.6.1.2.1.1.5; a one-arc OID keeps it empty.
void deriveForStorage(Node& n) {
  if (n.ObjectOID.empty() && n.Oid.size() > 1) n.ObjectOID = n.Oid.Parent();
}

LookupResult miss(const OID& query, ExceptionCode code) {
  LookupResult r;
  r.QueryOID = query;
  r.Oid = query;
  r.OIDStr = query.String();
  r.Exception = code;
  return r;
}

Arcs arcsAt(const std::vector<OID>& oids, size_t i) { return oids[i].ids(); }
Arcs arcsAt(const OIDList& oids, size_t i) { return oids[i]; }

bool isPrefixOf(const OID& prefix, const uint32_t* ids, size_t n) {
  return !prefix.empty() && prefix.size() <= n && std::equal(prefix.ids().begin(), prefix.ids().end(), ids);
}

}  // namespace

// ---- storage ----

bool Tree::equalLocked(Span s, Arcs oid) const {
  return s.len == oid.size() && std::equal(oid.begin(), oid.end(), arcsOf(s));
}

Tree::Span Tree::appendArcsLocked(const uint32_t* ids, size_t n) {
  // Arcs are only ever appended, so spans handed out earlier stay valid until compactArcsLocked
  // moves them.
  Span s{static_cast<uint32_t>(arcs_.size()), static_cast<uint32_t>(n)};
  arcs_.insert(arcs_.end(), ids, ids + n);
  return s;
}

namespace {

// Binary search over entries sorted by name, for the first whose name sorts
// after `ids` (`upper`) or not before it. Names in a tree share long
// prefixes: a step compares from the arcs the query is known to share with
// both ends of the range, so most steps look at one or two arcs.
template <bool upper, typename Entries, typename ArcsOf>
size_t boundOf(const Entries& entries, ArcsOf arcsOf, const uint32_t* ids, size_t n) {
  size_t lo = 0, hi = entries.size();
  size_t sharedLo = 0, sharedHi = 0;  // arcs the query shares with entries[lo - 1] and entries[hi]
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const auto span = entries[mid].oid;
    const uint32_t* e = arcsOf(span);
    const size_t m = std::min<size_t>(span.len, n);
    // Entries are sorted, so every entry between entries[lo - 1] and entries[hi] shares at least
    // the smaller of the two counts with the query, and those arcs need no comparison.
    size_t k = std::min(sharedLo, sharedHi);
    while (k < m && e[k] == ids[k]) ++k;
    // Whether entries[mid] belongs before the bound.
    const bool before = k < m ? e[k] < ids[k] : (upper ? span.len <= n : span.len < n);
    if (before) {
      lo = mid + 1;
      sharedLo = k;
    } else {
      hi = mid;
      sharedHi = k;
    }
  }
  return lo;
}

}  // namespace

size_t Tree::lowerBoundLocked(const uint32_t* ids, size_t n) const {
  return boundOf<false>(entries_, [this](Span s) { return arcsOf(s); }, ids, n);
}

size_t Tree::upperBoundLocked(const uint32_t* ids, size_t n) const {
  return boundOf<true>(entries_, [this](Span s) { return arcsOf(s); }, ids, n);
}

// Rebuilds a full Node by copying every metadata field, so each hit allocates; the request path
// uses addVarBindLocked instead.
Node Tree::nodeAtLocked(size_t pos) const {
  const Entry& e = entries_[pos];
  const NodeMeta& m = *e.meta;
  Node n;
  n.Oid = oidOf(e.oid);
  n.OIDStr = n.Oid.String();
  n.ObjectOID = m.ObjectOID;
  n.Name = m.Name;
  n.BaseName = m.BaseName;
  n.Module = m.Module;
  n.ASNType = m.ASNType;
  n.Value = e.value;
  n.Access = m.Access;
  n.Units = m.Units;
  n.Description = m.Description;
  n.Enums = m.Enums;
  n.Ranges = m.Ranges;
  n.TestAndIncr = m.TestAndIncr;
  n.ManualOverride = e.pinned;
  return n;
}

void Tree::addVarBindLocked(size_t pos, VarBindList& out) const {
  const Entry& e = entries_[pos];
  // Uses the tag cached in the metadata, so no type name is compared per answer.
  out.AddStored({arcsOf(e.oid), e.oid.len}, e.meta->Tag, e.value);
}

LookupResult Tree::hitLocked(const OID& query, size_t pos) const {
  LookupResult r;
  r.QueryOID = query;
  r.Node = nodeAtLocked(pos);
  r.Oid = r.Node->Oid;
  r.OIDStr = r.Node->OIDStr;
  return r;
}

void Tree::compactArcsLocked() {
  // Deleted nodes leave their arcs behind; copy the live ones once the dead
  // outweigh them.
  if (deadArcs_ < 64 || deadArcs_ * 2 < arcs_.size()) return;
  std::vector<uint32_t> live;
  live.reserve(arcs_.size() - deadArcs_);
  // Only entry names are copied, and their offsets change, so every span in objectPrefixes_ is
  // stale afterwards; rebuildObjectPrefixesLocked, which calls this, rebuilds that list right
  // after.
  for (Entry& e : entries_) {
    const uint32_t at = static_cast<uint32_t>(live.size());
    live.insert(live.end(), arcsOf(e.oid), arcsOf(e.oid) + e.oid.len);
    e.oid.at = at;
  }
  arcs_.swap(live);
  deadArcs_ = 0;
}

Tree::Span Tree::appendPrefixArcsLocked(const OID& object) {
  // Counts arcs kept only for object OIDs that start no entry's name, so the next rebuild can
  // count them as dead.
  prefixArcs_ += object.size();
  return appendArcsLocked(object.ids().data(), object.size());
}

void Tree::rebuildObjectPrefixesLocked() {
  // Every earlier prefix-only arc becomes dead before the list is rebuilt, since the loop below
  // appends whatever it still needs.
  deadArcs_ += prefixArcs_;
  prefixArcs_ = 0;
  compactArcsLocked();
  objectPrefixes_.clear();
  for (const Entry& e : entries_) {
    const OID& object = e.meta->ObjectOID;
    if (object.empty()) continue;
    // Usually the object's OID is the start of the node's own.
    if (isPrefixOf(object, arcsOf(e.oid), e.oid.len)) {
      // Points at the first arcs of the entry's own name, adding no storage.
      objectPrefixes_.push_back({e.oid.at, static_cast<uint32_t>(object.size())});
    } else {
      objectPrefixes_.push_back(appendPrefixArcsLocked(object));
    }
  }
  auto less = [&](Span a, Span b) { return OID::Compare(arcsOf(a), a.len, arcsOf(b), b.len) < 0; };
  auto equal = [&](Span a, Span b) { return OID::Compare(arcsOf(a), a.len, arcsOf(b), b.len) == 0; };
  std::sort(objectPrefixes_.begin(), objectPrefixes_.end(), less);
  // Sorted and without duplicates, as the binary searches in addObjectPrefixLocked and
  // matchesKnownObjectLocked require.
  objectPrefixes_.erase(std::unique(objectPrefixes_.begin(), objectPrefixes_.end(), equal), objectPrefixes_.end());
}

void Tree::addObjectPrefixLocked(const Entry& e) {
  const OID& object = e.meta->ObjectOID;
  if (object.empty()) return;
  const uint32_t* ids = object.ids().data();
  // The 0 is a dummy search value; the comparator measures each known prefix against this object's
  // OID.
  auto it = std::lower_bound(objectPrefixes_.begin(), objectPrefixes_.end(), 0, [&](Span p, int) {
    return OID::Compare(arcsOf(p), p.len, ids, object.size()) < 0;
  });
  if (it != objectPrefixes_.end() && equalLocked(*it, object)) return;
  const Span s = isPrefixOf(object, arcsOf(e.oid), e.oid.len)
                     ? Span{e.oid.at, static_cast<uint32_t>(object.size())}
                     : appendPrefixArcsLocked(object);
  // Inserting at the lower bound keeps the list sorted, and the check above keeps it free of
  // duplicates.
  objectPrefixes_.insert(it, s);
}

bool Tree::matchesKnownObjectLocked(Arcs oid) const {
  // Some object's OID starts the query: look each leading part of the query
  // up, longest last (a query is short, the list of objects long).
  if (oid.empty() || objectPrefixes_.empty()) return false;
  const uint32_t* ids = oid.data();
  auto first = objectPrefixes_.begin();
  for (size_t len = 1; len <= oid.size() && first != objectPrefixes_.end(); ++len) {
    first = std::lower_bound(first, objectPrefixes_.end(), 0, [&](Span p, int) {
      return OID::Compare(arcsOf(p), p.len, ids, len) < 0;
    });
    if (first != objectPrefixes_.end() && OID::Compare(arcsOf(*first), first->len, ids, len) == 0) return true;
  }
  return false;
}

// ---- reads ----

size_t Tree::Len() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

std::vector<Node> Tree::All() const {
  std::shared_lock lock(mu_);
  std::vector<Node> out;
  out.reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) out.push_back(nodeAtLocked(i));
  return out;
}

std::shared_ptr<Tree> Tree::Clone() const {
  // The copy shares each entry's interned metadata with this tree and copies the arcs, entries and
  // prefix spans, whose offsets refer to the copied arc array.
  auto t = std::make_shared<Tree>();
  std::shared_lock lock(mu_);
  t->arcs_ = arcs_;
  t->deadArcs_ = deadArcs_;
  t->prefixArcs_ = prefixArcs_;
  t->entries_ = entries_;
  t->objectPrefixes_ = objectPrefixes_;
  return t;
}

LookupResult Tree::getLocked(const OID& oid) const {
  const size_t pos = lowerBoundLocked(oid);
  if (foundLocked(pos, oid)) return hitLocked(oid, pos);
  // A known object whose OID starts the query means the object exists but not this instance.
  return miss(oid, matchesKnownObjectLocked(oid) ? ExceptionNoSuchInstance : ExceptionNoSuchObject);
}

LookupResult Tree::Get(const OID& oid) const {
  std::shared_lock lock(mu_);
  return getLocked(oid);
}

LookupResult Tree::GetNext(const OID& oid) const {
  std::shared_lock lock(mu_);
  // The upper bound skips an exact match, giving the first name after the query.
  const size_t pos = upperBoundLocked(oid);
  if (pos < entries_.size()) return hitLocked(oid, pos);
  return miss(oid, ExceptionEndOfMibView);
}

template <typename Names, typename Emit>
void Tree::bulkLocked(const Names& oids, int nonRepeaters, int maxRepetitions, int maxResults, Emit&& emit) const {
  // `emit(name, ended)` appends one result for the cursor `name` and returns
  // the name it landed on, or an empty span at the end of the view.
  const size_t n = std::clamp<size_t>(static_cast<size_t>(std::max(nonRepeaters, 0)), 0, oids.size());
  // A maxResults below 1 caps the answer at 60 results.
  const size_t limit = static_cast<size_t>(maxResults < 1 ? 60 : maxResults);
  const int m = std::max(maxRepetitions, 0);
  // Each non-repeater gets exactly one result, even if these alone exceed the cap.
  for (size_t i = 0; i < n; ++i) emit(arcsAt(oids, i), false);
  const size_t r = oids.size() - n;
  if (r == 0 || m == 0) return;
  // A cursor points at the query's arcs or, once it moved, at the name it
  // landed on (stable while the read lock is held).
  struct Cursor {
    Arcs name;
    bool ended;
  };
  // Kept per thread so that answering a request allocates nothing.
  struct CursorsTag;
  std::vector<Cursor>& cursors = common::PerThread<std::vector<Cursor>, CursorsTag>::Get();
  cursors.clear();
  for (size_t k = n; k < oids.size(); ++k) cursors.push_back({arcsAt(oids, k), false});
  // The cap cuts whole repetitions only, and never the first.
  size_t count = n;
  // count holds the results given so far. Example: with one non-repeater, three repeaters, a cap
  // of 10 and five repetitions, passes run at counts 1, 4 and 7, giving 10 results; a fourth would
  // reach 13, so it is skipped.
  for (int pass = 0; pass < m && (pass == 0 || count + r <= limit); ++pass, count += r) {
    bool progress = false;
    for (Cursor& c : cursors) {
      if (c.ended) {
        // An ended cursor still answers each pass, so every repetition keeps one result per
        // repeater.
        emit(c.name, true);
        continue;
      }
      const Arcs landed = emit(c.name, false);
      if (landed.empty()) {
        c.ended = true;
      } else {
        c.name = landed;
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
  bulkLocked(oids, nonRepeaters, maxRepetitions, maxResults, [&](Arcs name, bool ended) -> Arcs {
    // An ended cursor forces pos past the end, so it gets endOfMibView again without a search.
    const size_t pos = ended ? entries_.size() : upperBoundLocked(name.data(), name.size());
    if (pos < entries_.size()) {
      out.push_back(hitLocked(OID(name.data(), name.size()), pos));
      // The returned arcs live in arcs_, which stays unchanged while the read lock is held.
      return {arcsOf(entries_[pos].oid), entries_[pos].oid.len};
    }
    out.push_back(miss(OID(name.data(), name.size()), ExceptionEndOfMibView));
    return {};
  });
  return out;
}

std::vector<Node> Tree::WalkSubtree(const OID& prefix) const {
  std::vector<Node> out;
  // An empty prefix returns nothing rather than the whole tree.
  if (prefix.empty()) return out;
  std::shared_lock lock(mu_);
  for (size_t i = lowerBoundLocked(prefix); i < entries_.size(); ++i) {
    const Span s = entries_[i].oid;
    // Names under a prefix are contiguous from its lower bound, so the first name that lacks the
    // prefix ends the walk.
    if (!isPrefixOf(prefix, arcsOf(s), s.len)) break;
    out.push_back(nodeAtLocked(i));
  }
  return out;
}

// ---- writes ----

void Tree::ReplaceAll(std::vector<Node> nodes) {
  std::vector<Node> prepared;
  prepared.reserve(nodes.size());
  for (Node& n : nodes) {
    if (n.Oid.empty()) {
      auto parsed = ParseOID(n.OIDStr);
      // A name that does not parse drops the node silently, as does one BER cannot carry below;
      // Upsert returns these as errors.
      if (!parsed) continue;
      n.Oid = std::move(*parsed);
    }
    // A name BER cannot carry would break every walk that reaches it.
    if (!IsBEREncodable(n.Oid)) continue;
    deriveForStorage(n);
    // A value that does not coerce is kept as it is, except where SNMP could
    // not carry it (an OID or address, a number beyond Integer32): such a
    // node holds its type's zero value.
    if (auto v = CoerceValue(n.ASNType, n.Value)) {
      n.Value = std::move(*v);
    } else if (n.ASNType == kObjectIdentifier) {
      n.Value = std::string("0.0");
    } else if (n.ASNType == kIpAddress) {
      n.Value = std::string("0.0.0.0");
    } else if (n.ASNType == kInteger && toInt64(n.Value)) {
      n.Value = int64_t{0};
    }
    prepared.push_back(std::move(n));
  }
  // The stable sort keeps input order among equal OIDs, so the last one in the input is last in
  // its run.
  std::stable_sort(prepared.begin(), prepared.end(), [](const Node& a, const Node& b) { return a.Oid < b.Oid; });
  // Keep the last node of each run of equal OIDs.
  size_t arcCount = 0;
  for (const Node& n : prepared) arcCount += n.Oid.size();
  std::vector<uint32_t> arcs;
  arcs.reserve(arcCount);
  std::vector<Entry> entries;
  entries.reserve(prepared.size());
  for (size_t i = 0; i < prepared.size(); ++i) {
    // Example: the input A(1.3.1), B(1.3.2), C(1.3.1) sorts to A, C, B; A is skipped because C
    // follows with the same OID.
    if (i + 1 < prepared.size() && prepared[i + 1].Oid == prepared[i].Oid) continue;
    Node& n = prepared[i];
    Entry e;
    e.oid = {static_cast<uint32_t>(arcs.size()), static_cast<uint32_t>(n.Oid.size())};
    arcs.insert(arcs.end(), n.Oid.ids().begin(), n.Oid.ids().end());
    e.value = std::move(n.Value);
    e.pinned = n.ManualOverride;
    e.meta = InternNodeMeta(TakeNodeMeta(n));
    entries.push_back(std::move(e));
  }
  // Declared before the lock so that the replaced entries die after it is released: dropping their
  // metadata may free it, and freeing takes the intern pool's own mutex.
  std::vector<Entry> old;
  {
    std::unique_lock lock(mu_);
    old.swap(entries_);
    entries_.swap(entries);
    arcs_.swap(arcs);
    deadArcs_ = 0;
    prefixArcs_ = 0;
    // The object list is rebuilt from scratch, since every old span pointed into the old arcs.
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
  if (auto st = CheckBEREncodable(node.Oid); !st) return st;
  deriveForStorage(node);
  // A node without a type is stored as an OctetString.
  if (node.ASNType.empty()) node.ASNType = kOctetString;
  auto v = CoerceValue(node.ASNType, node.Value);
  if (!v) return v.error();
  const OID oid = std::move(node.Oid);
  Entry e;
  e.value = std::move(*v);
  e.pinned = node.ManualOverride;
  // The metadata is taken outside the lock; only the search, interning and update run under it.
  NodeMeta meta = TakeNodeMeta(node);
  std::unique_lock lock(mu_);
  const size_t pos = lowerBoundLocked(oid);
  if (foundLocked(pos, oid)) {
    Entry& old = entries_[pos];
    const NodeMeta& was = *old.meta;
    // Fields the new node leaves empty inherit from the stored metadata; ASNType, ObjectOID and
    // TestAndIncr come from the new node as they are.
    auto keep = [](std::string& mine, const std::string& theirs) {
      if (mine.empty()) mine = theirs;
    };
    keep(meta.Name, was.Name);
    keep(meta.BaseName, was.BaseName);
    keep(meta.Module, was.Module);
    keep(meta.Access, was.Access);
    keep(meta.Units, was.Units);
    keep(meta.Description, was.Description);
    if (meta.Enums.empty()) meta.Enums = was.Enums;
    if (meta.Ranges.empty()) meta.Ranges = was.Ranges;
    const bool sameObject = meta.ObjectOID == was.ObjectOID;
    // The name is unchanged, so the entry keeps its span in arcs_.
    e.oid = old.oid;
    e.meta = InternNodeMeta(std::move(meta));
    NodeMetaPtr released = std::move(old.meta);  // freed after the lock: the pool takes its own
    old = std::move(e);
    // The known objects decide noSuchInstance over noSuchObject.
    if (!sameObject) rebuildObjectPrefixesLocked();
    lock.unlock();
    return common::Ok();
  }
  // A new name is appended to arcs_ and inserted at its lower bound, which keeps entries sorted.
  e.oid = appendArcsLocked(oid.ids().data(), oid.size());
  e.meta = InternNodeMeta(std::move(meta));
  auto it = entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(e));
  addObjectPrefixLocked(*it);
  return common::Ok();
}

void Tree::insertNewLocked(size_t pos, const OID& oid, const std::string& type, common::Value value, const char* access,
                           bool pinned) {
  NodeMeta m;
  // A node created by a write has no MIB data: its object is the parent OID and its name is the
  // dotted OID.
  m.ObjectOID = oid.Parent();
  m.Name = oid.String();
  m.ASNType = type;
  m.Access = access;
  Entry e;
  e.oid = appendArcsLocked(oid.ids().data(), oid.size());
  e.value = std::move(value);
  e.pinned = pinned;
  e.meta = InternNodeMeta(std::move(m));
  auto it = entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(e));
  addObjectPrefixLocked(*it);
}

namespace {
// The same metadata with another ASN type.
NodeMetaPtr retyped(const NodeMetaPtr& meta, const std::string& type) {
  // A new copy is interned; the shared original, which other entries and trees may use, is not
  // altered.
  NodeMeta m = *meta;
  m.ASNType = type;
  return InternNodeMeta(std::move(m));
}
}  // namespace

Status Tree::SetValue(const OID& oid, const common::Value& value, const std::string& asnType, bool respectOverride) {
  std::unique_lock lock(mu_);
  const size_t pos = lowerBoundLocked(oid);
  if (foundLocked(pos, oid)) {
    Entry& e = entries_[pos];
    // When respectOverride is set, a pinned node ignores the write but still reports success.
    if (respectOverride && e.pinned) return common::Ok();
    const std::string& type = asnType.empty() ? e.meta->ASNType : asnType;
    auto v = CoerceValue(type, value);
    if (!v) return v.error();
    if (type != e.meta->ASNType) e.meta = retyped(e.meta, type);
    e.value = std::move(*v);
    return common::Ok();
  }
  // Creating a node needs a type here, unlike BatchUpdate, which defaults to Integer.
  if (asnType.empty()) return Error("OID " + oid.String() + " not found in tree and ASNType not specified");
  if (auto st = CheckBEREncodable(oid); !st) return st;
  auto v = CoerceValue(asnType, value);
  if (!v) return v.error();
  insertNewLocked(pos, oid, asnType, std::move(*v), "read-write", false);
  return common::Ok();
}

Status Tree::SetManualOverride(const OID& oid, const common::Value& value, bool pinned) {
  std::unique_lock lock(mu_);
  const size_t pos = lowerBoundLocked(oid);
  if (!foundLocked(pos, oid)) return Error("OID " + oid.String() + " does not exist in tree");
  Entry& e = entries_[pos];
  // An absent value changes only the pin flag; a present one must coerce to the node's stored
  // type.
  if (!common::IsAbsent(value)) {
    auto v = CoerceValue(e.meta->ASNType, value);
    if (!v) return v.error();
    e.value = std::move(*v);
  }
  e.pinned = pinned;
  return common::Ok();
}

Status Tree::BatchUpdate(const std::vector<ValueUpdate>& updates, bool respectOverride) {
  std::unique_lock lock(mu_);
  // Updates apply in order under one lock; the first failure returns at once and keeps the updates
  // before it.
  for (const ValueUpdate& u : updates) {
    const size_t pos = lowerBoundLocked(u.Oid);
    if (foundLocked(pos, u.Oid)) {
      Entry& e = entries_[pos];
      if (respectOverride && e.pinned) continue;
      const std::string& type = u.ASNType.empty() ? e.meta->ASNType : u.ASNType;
      auto v = CoerceValue(type, u.Value);
      if (!v) return v.error();
      if (type != e.meta->ASNType) e.meta = retyped(e.meta, type);
      e.value = std::move(*v);
      if (u.ManualOverride) e.pinned = *u.ManualOverride;
      continue;
    }
    if (auto st = CheckBEREncodable(u.Oid); !st) return st;
    const std::string type = u.ASNType.empty() ? std::string(kInteger) : u.ASNType;
    auto v = CoerceValue(type, u.Value);
    if (!v) return v.error();
    // New nodes from a batch are read-only, while SetValue creates read-write ones.
    insertNewLocked(pos, u.Oid, type, std::move(*v), "read-only", u.ManualOverride.value_or(false));
  }
  return common::Ok();
}

std::vector<ValueUpdate> Tree::Pinned() const {
  std::vector<ValueUpdate> out;
  std::shared_lock lock(mu_);
  for (const Entry& e : entries_) {
    // Each pinned entry comes back with ManualOverride set, in the form BatchUpdate takes.
    if (e.pinned) out.push_back({oidOf(e.oid), e.meta->ASNType, e.value, true});
  }
  return out;
}

bool Tree::Delete(const OID& oid) {
  std::unique_lock lock(mu_);
  const size_t pos = lowerBoundLocked(oid);
  if (!foundLocked(pos, oid)) return false;
  // The erased entry's arcs stay in arcs_ as dead ones until compaction.
  deadArcs_ += entries_[pos].oid.len;
  NodeMetaPtr released = std::move(entries_[pos].meta);  // freed after the lock: the pool takes its own
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
  // The removed entry may have been the last of its object, or the one whose arcs held its
  // object's span.
  rebuildObjectPrefixesLocked();
  lock.unlock();
  return true;
}

size_t Tree::StoredArcs() const {
  std::shared_lock lock(mu_);
  return arcs_.size();
}

// ---- request path ----

void Tree::GetVarBinds(const OIDList& oids, VarBindList& out) const {
  std::shared_lock lock(mu_);
  for (size_t i = 0; i < oids.size(); ++i) {
    const Arcs oid = oids[i];
    const size_t pos = lowerBoundLocked(oid.data(), oid.size());
    if (foundLocked(pos, oid)) {
      addVarBindLocked(pos, out);
    } else {
      // A missing name gets an exception in place of a value, in request order.
      out.Add(oid, matchesKnownObjectLocked(oid) ? ExceptionNoSuchInstance : ExceptionNoSuchObject);
    }
  }
}

Arcs Tree::addNextLocked(Arcs oid, bool skipCounter64, ExtraNames extras, VarBindList& out) const {
  size_t pos = upperBoundLocked(oid.data(), oid.size());
  // With skipCounter64, entries that travel as Counter64 are passed over, so the answer is the
  // next name of another type.
  if (skipCounter64) {
    while (pos < entries_.size() && entries_[pos].meta->Tag == ber::kCounter64) ++pos;
  }
  const bool atNode = pos < entries_.size();
  const Arcs node = atNode ? Arcs(arcsOf(entries_[pos].oid), entries_[pos].oid.len) : Arcs();
  // Nearly every node sorts before the first extra name: one comparison.
  if (!extras.empty() && (!atNode || OID::Compare(node.data(), node.size(), extras.front().ids().data(),
                                                  extras.front().size()) >= 0)) {
    // The loop takes extras as sorted ascending: it answers the first extra after the query unless
    // the next node sorts before it, and an extra equal to that node wins. Extras are answered
    // with Null.
    for (const OID& x : extras) {
      if (OID::Compare(oid.data(), oid.size(), x.ids().data(), x.size()) >= 0) continue;
      if (atNode && OID::Compare(node.data(), node.size(), x.ids().data(), x.size()) < 0) break;
      out.Add(x.ids(), ber::kNull);
      return x.ids();
    }
  }
  if (atNode) {
    addVarBindLocked(pos, out);
    return node;
  }
  // No node and no extra follows the query: the answer names the query with endOfMibView and
  // returns an empty span.
  out.Add(oid, ExceptionEndOfMibView);
  return {};
}

void Tree::GetNextVarBinds(const OIDList& oids, bool skipCounter64, ExtraNames extras, VarBindList& out) const {
  std::shared_lock lock(mu_);
  for (size_t i = 0; i < oids.size(); ++i) addNextLocked(oids[i], skipCounter64, extras, out);
}

void Tree::GetBulkVarBinds(const OIDList& oids, int nonRepeaters, int maxRepetitions, int maxResults,
                           ExtraNames extras, VarBindList& out) const {
  if (oids.empty()) return;
  std::shared_lock lock(mu_);
  bulkLocked(oids, nonRepeaters, maxRepetitions, maxResults, [&](Arcs name, bool ended) -> Arcs {
    if (ended) {
      out.Add(name, ExceptionEndOfMibView);
      return {};
    }
    return addNextLocked(name, false, extras, out);
  });
}

void Tree::Contains(const std::vector<OID>& oids, std::vector<bool>& out) const {
  out.clear();
  out.reserve(oids.size());
  std::shared_lock lock(mu_);
  // An exact match sits at the lower bound, so one search answers each name.
  for (const OID& oid : oids) out.push_back(foundLocked(lowerBoundLocked(oid), oid));
}

}  // namespace oidtree
