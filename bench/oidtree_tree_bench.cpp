// Lookups and batch writes on a tree the size of a large vendor MIB instance.
#include <benchmark/benchmark.h>

#include "oidtree/tree.h"

using namespace oidtree;

namespace {

// The tree holds 5,000 leaf nodes, so at(i) is only valid for i below this.
constexpr uint32_t kNodes = 5000;

std::shared_ptr<Tree> makeTree() {
  auto t = std::make_shared<Tree>();
  std::vector<Node> nodes;
  nodes.reserve(kNodes);
  for (uint32_t i = 0; i < kNodes; ++i) {
    Node n;
    // Node i sits at column group i / 50 and row i % 50; for example, i = 2500 gives
    // ...318.1.1.50.1.0.0. Nodes are produced in ascending OID order.
    n.Oid = OID{1, 3, 6, 1, 4, 1, 318, 1, 1, i / 50, 1, i % 50, 0};
    // Every third node, where i % 3 == 0, is an OctetString carrying text; the rest are Gauge32
    // holding i.
    n.ASNType = i % 3 ? "Gauge32" : "OctetString";
    n.Value = i % 3 ? common::Value{i} : common::Value{std::string("value text ") + std::to_string(i)};
    n.Name = "object" + std::to_string(i) + ".0";
    n.Description = std::string(200, 'd');
    nodes.push_back(std::move(n));
  }
  t->ReplaceAll(std::move(nodes));
  return t;
}

// Must use the same formula as makeTree so that lookups land on existing nodes; at(2500) lies in
// the middle of the tree.
OID at(uint32_t i) { return OID{1, 3, 6, 1, 4, 1, 318, 1, 1, i / 50, 1, i % 50, 0}; }

void BM_Get(benchmark::State& s) {
  auto t = makeTree();
  OIDList q;
  q.Add(at(2500));
  VarBindList out;
  for (auto _ : s) {
    out.clear();
    t->GetVarBinds(q, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Get);

void BM_GetNode(benchmark::State& s) {
  auto t = makeTree();
  const OID q = at(2500);
  for (auto _ : s) benchmark::DoNotOptimize(t->Get(q));
}
BENCHMARK(BM_GetNode);

void BM_GetNext(benchmark::State& s) {
  auto t = makeTree();
  OIDList q;
  q.Add(at(2500));
  VarBindList out;
  for (auto _ : s) {
    out.clear();
    t->GetNextVarBinds(q, false, {}, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_GetNext);

void BM_GetBulk20(benchmark::State& s) {
  auto t = makeTree();
  OIDList q;
  q.Add(at(2500));
  VarBindList out;
  for (auto _ : s) {
    out.clear();
    t->GetBulkVarBinds(q, 0, 20, 60, {}, out);
    benchmark::DoNotOptimize(out);
  }
  // Each call is counted as 20 items, so the report shows items per second.
  s.SetItemsProcessed(s.iterations() * 20);
}
BENCHMARK(BM_GetBulk20);

void BM_BatchUpdate60(benchmark::State& s) {
  auto t = makeTree();
  std::vector<ValueUpdate> ups;
  // Indices i * 80 + 1 run from 1 to 4721, spreading the 60 writes across the tree; for example, i
  // = 59 gives group 94, row 21.
  for (uint32_t i = 0; i < 60; ++i) ups.push_back({at(i * 80 + 1), "", uint32_t{i}, std::nullopt});
  for (auto _ : s) benchmark::DoNotOptimize(t->BatchUpdate(ups, true).ok());
}
BENCHMARK(BM_BatchUpdate60);

}  // namespace
