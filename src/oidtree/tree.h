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
  bool Delete(const OID& oid);

  // Request-path lookups that append varbinds to `out`: same semantics as
  // Get/GetNext/GetBulk, but only the name, type and value of each node are
  // copied, into the list's reused buffers (no allocation once they have
  // grown). Each call holds the read lock across all of its OIDs.
  void GetVarBinds(const OIDList& oids, VarBindList& out) const;
  // `skipCounter64` moves past Counter64 nodes (SNMPv1 cannot carry them).
  void GetNextVarBinds(const OIDList& oids, bool skipCounter64, VarBindList& out) const;
  void GetNextVarBind(Arcs oid, bool skipCounter64, VarBindList& out) const;
  void GetBulkVarBinds(const OIDList& oids, int nonRepeaters, int maxRepetitions, int maxResults,
                       VarBindList& out) const;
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
  void addNextLocked(Arcs oid, bool skipCounter64, VarBindList& out) const;
  LookupResult hitLocked(const OID& query, size_t pos) const;
  LookupResult getLocked(const OID& oid) const;
  bool matchesKnownObjectLocked(Arcs oid) const;
  void rebuildObjectPrefixesLocked();
  void addObjectPrefixLocked(const Entry& e);
  void compactArcsLocked();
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
  std::vector<Entry> entries_;
  std::vector<Span> objectPrefixes_;
};

}  // namespace oidtree
