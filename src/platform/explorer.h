// Opening a folder in Windows Explorer: "explorer.exe" started with the folder
// as its one argument. Explorer reads its command line itself and also splits
// on commas (its own switches look like "/select,<path>"), so the folder goes
// in quotes whenever it holds one. Portable so the text is tested everywhere.
#pragma once

#include <string>

#include "common/result.h"

namespace platform {

// The whole command line: "explorer.exe" and the quoted folder.
std::string ExplorerCommandLine(const std::string& folder);
// The failure of starting Explorer on `folder`, wrapping why.
common::Error ExplorerError(const std::string& folder, const common::Error& cause);
// Windows only: starts the system's Explorer (from the Windows folder, never
// searched for) on `folder`, without waiting; fails with ExplorerError.
common::Status StartExplorer(const std::string& folder);

}  // namespace platform
