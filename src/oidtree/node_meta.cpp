#include "oidtree/node_meta.h"

#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace oidtree {

namespace {

size_t combine(size_t seed, size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

size_t hashOf(const NodeMeta& m) {
  const std::hash<std::string_view> hs;
  size_t h = m.ObjectOID.size();
  for (uint32_t id : m.ObjectOID.ids()) h = combine(h, id);
  for (const std::string* s : {&m.Name, &m.BaseName, &m.Module, &m.ASNType, &m.Access, &m.Units, &m.Description})
    h = combine(h, hs(*s));
  for (const EnumOption& e : m.Enums) h = combine(combine(h, hs(e.Label)), static_cast<size_t>(e.Value));
  for (const ValueRange& r : m.Ranges) h = combine(combine(h, static_cast<size_t>(r.Min)), static_cast<size_t>(r.Max));
  return h;
}

// Content-addressed weak references to every live NodeMeta. An entry leaves
// when its object is freed; a lookup that finds an expired entry (freed but
// not yet erased) replaces it.
class Pool {
 public:
  NodeMetaPtr Intern(NodeMeta meta) {
    meta.Tag = BERTagOf(meta.ASNType);
    const size_t h = hashOf(meta);
    // Entries of the same hash with other content, seen alive: one of them
    // may be freed when dropped, and freeing takes the pool's mutex, so they
    // are dropped after it is released. Declared before the lock for that.
    std::vector<NodeMetaPtr> others;
    std::lock_guard lock(mu_);
    auto [first, last] = slots_.equal_range(h);
    for (auto it = first; it != last; ++it) {
      NodeMetaPtr live = it->second.weak.lock();
      if (!live) continue;
      if (*live == meta) return live;
      others.push_back(std::move(live));
    }
    auto* raw = new NodeMeta(std::move(meta));
    NodeMetaPtr p(raw, [this, h](const NodeMeta* m) { release(h, m); });
    slots_.emplace(h, Slot{raw, p});
    return p;
  }

 private:
  struct Slot {
    const NodeMeta* raw;
    std::weak_ptr<const NodeMeta> weak;
  };

  void release(size_t h, const NodeMeta* m) {
    {
      std::lock_guard lock(mu_);
      auto [first, last] = slots_.equal_range(h);
      for (auto it = first; it != last; ++it) {
        if (it->second.raw == m) {
          slots_.erase(it);
          break;
        }
      }
    }
    delete m;
  }

  std::mutex mu_;
  std::unordered_multimap<size_t, Slot> slots_;
};

Pool& pool() {
  // Never destroyed: trees freed during static destruction still release into it.
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

NodeMetaPtr InternNodeMeta(NodeMeta meta) { return pool().Intern(std::move(meta)); }

NodeMeta TakeNodeMeta(Node& n) {
  NodeMeta m;
  m.ObjectOID = std::move(n.ObjectOID);
  m.Name = std::move(n.Name);
  m.BaseName = std::move(n.BaseName);
  m.Module = std::move(n.Module);
  m.ASNType = std::move(n.ASNType);
  m.Access = std::move(n.Access);
  m.Units = std::move(n.Units);
  m.Description = std::move(n.Description);
  m.Enums = std::move(n.Enums);
  m.Ranges = std::move(n.Ranges);
  m.TestAndIncr = n.TestAndIncr;
  return m;
}

uint8_t BERTagOf(const std::string& t) {
  if (t == kInteger) return ber::kInteger;
  if (t == kCounter32) return ber::kCounter32;
  if (t == kGauge32) return ber::kGauge32;
  if (t == kTimeTicks) return ber::kTimeTicks;
  if (t == kCounter64) return ber::kCounter64;
  if (t == kObjectIdentifier) return ber::kObjectIdentifier;
  if (t == kIpAddress) return ber::kIpAddress;
  // OctetString and every unsupported type travel as bytes.
  return ber::kOctetString;
}

}  // namespace oidtree
