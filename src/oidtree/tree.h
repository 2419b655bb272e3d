// The ordered, thread-safe store of one simulated device's SNMP data.
#pragma once

#include <memory>
#include <shared_mutex>

#include "common/shared_mutex.h"
#include <vector>

#include "common/result.h"
#include "oidtree/node.h"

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

  // Request-path lookups that produce varbinds directly: same semantics as
  // Get/GetNext/GetBulk, but only the type and value of each node are copied.
  // Each call holds the read lock across all of its OIDs.
  void GetVarBinds(const std::vector<OID>& oids, std::vector<VarBind>& out) const;
  // `skipCounter64` moves past Counter64 nodes (SNMPv1 cannot carry them).
  void GetNextVarBinds(const std::vector<OID>& oids, bool skipCounter64, std::vector<VarBind>& out) const;
  void GetBulkVarBinds(const std::vector<OID>& oids, int nonRepeaters, int maxRepetitions, int maxResults,
                       std::vector<VarBind>& out) const;

 private:
  size_t lowerBoundLocked(const OID& oid) const;
  size_t upperBoundLocked(const OID& oid) const;
  LookupResult getLocked(const OID& oid) const;
  LookupResult getNextLocked(const OID& oid) const;
  bool matchesKnownObjectLocked(const OID& oid) const;
  void rebuildObjectPrefixesLocked();
  void addObjectPrefixLocked(const OID& oid);
  void insertNewLocked(size_t pos, const OID& oid, const std::string& type, common::Value value, const char* access,
                       bool pinned);
  template <typename Emit>
  void bulkLocked(const std::vector<OID>& oids, int nonRepeaters, int maxRepetitions, int maxResults,
                  Emit&& emit) const;

  mutable common::SharedMutex mu_;
  std::vector<Node> nodes_;
  std::vector<OID> objectPrefixes_;
};

}  // namespace oidtree
