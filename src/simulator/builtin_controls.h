// The controls every module including RFC 1628 has: UPS-MIB's upsTest and
// upsControl groups, and their copy in RIELLOUPS-MIB. A profile's own
// `controls:` come on top of these.
#pragma once

#include <vector>

#include "mibcontainer/profile.h"

namespace simulator {

const std::vector<mibcontainer::ControlDef>& BuiltinControls();

}  // namespace simulator
