// The ordered, thread-safe store of one simulated device's SNMP data.
#pragma once

#include <memory>
#include <shared_mutex>

#include "common/shared_mutex.h"
#include <vector>

#include "common/result.h"
#include "oidtree/node.h"
#include "oidtree/node_meta.h"
#include "oidtree/varbind_list.h"

namespace oidtree {

class Tree {
 public:
  Tree() = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  size_t Len() const;
  std::vector<Node> All() const;
  std::shared_ptr<Tree> Clone() const;

  LookupResult Get(const OID& oid) const;
  LookupResult GetNext(const OID& oid) const;
  std::vector<LookupResult> GetBulk(const std::vector<OID>& oids, int nonRepeaters, int maxRepetitions,
                                    int maxResults) const;
  std::vector<Node> WalkSubtree(const OID& prefix) const;

  void ReplaceAll(std::vector<Node> nodes);
  common::Status Upsert(Node node);
  common::Status SetValue(const OID& oid, const common::Value& value, const std::string& asnType, bool respectOverride);
  // `value` absent (monostate) changes only the flag.
  common::Status SetManualOverride(const OID& oid, const common::Value& value, bool pinned);
  common::Status BatchUpdate(const std::vector<ValueUpdate>& updates, bool respectOverride);
  // The pinned nodes' OIDs, types and values, in tree order: what a restart
  // must pin again.
  std::vector<ValueUpdate> Pinned() const;
  bool Delete(const OID& oid);

  // Sub-identifiers held in the tree's flat storage, dead ones included: it
  // stays within a small multiple of the live nodes' whatever is deleted
  // and inserted.
  size_t StoredArcs() const;

  // Request-path lookups that append varbinds to `out`: same semantics as
  // Get/GetNext/GetBulk, but only the name, type and value of each node are
  // copied, into the list's reused buffers (no allocation once they have
  // grown). Each call holds the read lock across all of its OIDs, so one
  // answer reads one state of the tree.
  void GetVarBinds(const OIDList& oids, VarBindList& out) const;
  // `skipCounter64` moves past Counter64 nodes (SNMPv1 cannot carry them).
  // `extras` are names served beside the nodes (sorted; a node of the same
  // name is passed over): a walk steps onto them where they sort and appends
  // them as Null, for the caller to fill in.
  void GetNextVarBinds(const OIDList& oids, bool skipCounter64, ExtraNames extras, VarBindList& out) const;
  // GETBULK (RFC 3416 4.2.3): every non-repeater and the first repetition
  // are answered whole; later repetitions only while a whole one still fits
  // `maxResults` varbinds.
  void GetBulkVarBinds(const OIDList& oids, int nonRepeaters, int maxRepetitions, int maxResults,
                       ExtraNames extras, VarBindList& out) const;
  // Whether each OID names a node, without copying any node.
  void Contains(const std::vector<OID>& oids, std::vector<bool>& out) const;

 private:
  // A run of sub-identifiers in arcs_.
  struct Span {
    uint32_t at = 0;
    uint32_t len = 0;
  };
  // One node: its OID as a span of arcs_, its value in place, and the
  // metadata it shares with every other instance of the same object.
  struct Entry {
    NodeMetaPtr meta;
    common::Value value;
    Span oid;
    bool pinned = false;
  };

  const uint32_t* arcsOf(Span s) const { return arcs_.data() + s.at; }
  OID oidOf(Span s) const { return OID(arcsOf(s), s.len); }
  bool equalLocked(Span s, Arcs oid) const;
  Span appendArcsLocked(const uint32_t* ids, size_t n);
  size_t lowerBoundLocked(const uint32_t* ids, size_t n) const;
  size_t upperBoundLocked(const uint32_t* ids, size_t n) const;
  size_t lowerBoundLocked(const OID& oid) const { return lowerBoundLocked(oid.ids().data(), oid.size()); }
  size_t upperBoundLocked(const OID& oid) const { return upperBoundLocked(oid.ids().data(), oid.size()); }
  bool foundLocked(size_t pos, Arcs oid) const { return pos < entries_.size() && equalLocked(entries_[pos].oid, oid); }
  Node nodeAtLocked(size_t pos) const;
  void addVarBindLocked(size_t pos, VarBindList& out) const;
  // Appends the answer to a GETNEXT from `oid`; returns the name it landed
  // on (valid while the lock is held), or an empty span at the end of the view.
  Arcs addNextLocked(Arcs oid, bool skipCounter64, ExtraNames extras, VarBindList& out) const;
  LookupResult hitLocked(const OID& query, size_t pos) const;
  LookupResult getLocked(const OID& oid) const;
  bool matchesKnownObjectLocked(Arcs oid) const;
  void rebuildObjectPrefixesLocked();
  void addObjectPrefixLocked(const Entry& e);
  void compactArcsLocked();
  Span appendPrefixArcsLocked(const OID& object);
  void insertNewLocked(size_t pos, const OID& oid, const std::string& type, common::Value value, const char* access,
                       bool pinned);
  template <typename Names, typename Emit>
  void bulkLocked(const Names& oids, int nonRepeaters, int maxRepetitions, int maxResults,
                  Emit&& emit) const;

  mutable common::SharedMutex mu_;
  // Every OID of the tree (and of its object prefixes) lives in this one
  // array; entries_ is sorted by OID.
  std::vector<uint32_t> arcs_;
  size_t deadArcs_ = 0;
  // Arcs appended for object prefixes that are not the start of a node's
  // own OID; dead once the prefixes are rebuilt.
  size_t prefixArcs_ = 0;
  std::vector<Entry> entries_;
  std::vector<Span> objectPrefixes_;
};

}  // namespace oidtree
