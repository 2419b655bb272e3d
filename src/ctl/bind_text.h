// The address an agent binds, as the command line writes it ("0.0.0.0",
// "::", "dual", or one IP address), in the agent configuration's terms.
#pragma once

#include <string>
#include <utility>

#include "common/result.h"

namespace ctl {

// The bind mode and IP address; the program checks the address itself.
common::Result<std::pair<std::string, std::string>> BindFromText(const std::string& text);

}  // namespace ctl
