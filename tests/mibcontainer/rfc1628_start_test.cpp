// Every shipped module's tree starts RFC 1628's test and control groups as
// the RFC says (no test run yet, no countdown pending, a spin lock of 1),
// and so does Riello's clone of those groups.
#include <gtest/gtest.h>

#include "catalogue_test_util.h"
#include "oidtree/tree.h"

namespace {

using catalogue_test::ShippedCatalogue;

common::Value valueAt(const oidtree::Tree& tree, const std::string& oid) {
  auto r = tree.Get(*oidtree::ParseOID(oid));
  return r.Found() ? r.Node->Value : common::Value{};
}

TEST(RFC1628Start, EveryModuleStartsWithNothingTestedAndNothingPending) {
  const struct {
    const char* module;
    const char* base;  // upsObjects of the groups checked
  } cases[] = {
      {"UPS-MIB", "1.3.6.1.2.1.33.1"},        {"XUPS-MIB", "1.3.6.1.2.1.33.1"},
      {"PowerNet-MIB", "1.3.6.1.2.1.33.1"},   {"CPS-MIB", "1.3.6.1.2.1.33.1"},
      {"SOCOMECUPS-MIB", "1.3.6.1.2.1.33.1"}, {"RIELLOUPS-MIB", "1.3.6.1.2.1.33.1"},
      {"RIELLOUPS-MIB", "1.3.6.1.4.1.5491.10.1"},
  };
  for (const auto& c : cases) {
    auto tree = ShippedCatalogue().BuildTree(c.module, 1);
    ASSERT_TRUE(tree.ok()) << c.module << ": " << tree.error().Message();
    const std::string b = c.base;
    const oidtree::Tree& t = **tree;
    EXPECT_EQ(valueAt(t, b + ".7.1.0"), common::Value(b + ".7.7.1")) << c.module << " upsTestId";
    EXPECT_EQ(valueAt(t, b + ".7.2.0"), common::Value(int64_t{1})) << c.module << " upsTestSpinLock";
    EXPECT_EQ(valueAt(t, b + ".7.3.0"), common::Value(int64_t{6})) << c.module << " upsTestResultsSummary";
    for (const char* delay : {".8.2.0", ".8.3.0", ".8.4.0"}) {
      EXPECT_EQ(valueAt(t, b + delay), common::Value(int64_t{-1})) << c.module << " " << delay;
    }
  }
}

}  // namespace
