// The values RFC 1628's test and control groups start with, where a module
// serves them: nothing has been tested (upsTestResultsSummary
// noTestsInitiated, upsTestId upsTestNoTestsInitiated), no countdown is
// pending (-1), and upsTestSpinLock starts at 1 (a TestAndIncr moves on from
// its first value). Riello's clone of the groups under 5491.10.1 starts alike.
#pragma once

#include "oidtree/tree.h"

namespace mibcontainer {

void ApplyRFC1628StartingValues(oidtree::Tree& tree);

}  // namespace mibcontainer
