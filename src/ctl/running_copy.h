// Where a data folder's running copy serves its bridge: state/bridge.json,
// written by that copy while it runs (owner-only; the token is the key to
// the bridge).
#pragma once

#include <optional>
#include <string>

#include "tindel/paths.h"

namespace ctl {

struct RunningCopy {
  std::string url, token;
  bool window = true;  // the copy shows a window (not headless)
};

std::string BridgeFile(const tindel::Paths& p);

// The address and token when the file holds them as written (text values, a
// loopback http address); a missing, damaged or foreign file gives nothing,
// so the token never goes anywhere but this machine's loopback.
std::optional<RunningCopy> ReadBridgeFile(const tindel::Paths& p);

}  // namespace ctl
