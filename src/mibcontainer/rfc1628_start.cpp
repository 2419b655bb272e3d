#include "mibcontainer/rfc1628_start.h"

#include <string>

#include "oidtree/value.h"

namespace mibcontainer {

void ApplyRFC1628StartingValues(oidtree::Tree& tree) {
  // upsObjects of RFC 1628 and of RIELLOUPS-MIB.
  const std::string bases[] = {"1.3.6.1.2.1.33.1", "1.3.6.1.4.1.5491.10.1"};
  for (const std::string& b : bases) {
    const struct {
      std::string oid;
      common::Value value;
    } starts[] = {
        {b + ".7.1.0", b + ".7.7.1"},  // upsTestId = upsTestNoTestsInitiated
        {b + ".7.2.0", int64_t{1}},    // upsTestSpinLock
        {b + ".7.3.0", int64_t{6}},    // upsTestResultsSummary = noTestsInitiated
        {b + ".8.2.0", int64_t{-1}},   // upsShutdownAfterDelay
        {b + ".8.3.0", int64_t{-1}},   // upsStartupAfterDelay
        {b + ".8.4.0", int64_t{-1}},   // upsRebootWithDuration
    };
    for (const auto& s : starts) {
      const auto oid = *oidtree::ParseOID(s.oid);
      // Only where the module has the object; its own type is kept.
      if (tree.Get(oid).Found()) (void)tree.SetValue(oid, s.value, "", false);
    }
  }
}

}  // namespace mibcontainer
