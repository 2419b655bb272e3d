// Opening a folder in the desktop's file manager.
#pragma once

#include <string>

#include "common/result.h"

namespace platform {

// Cleans `path` and checks that it names an existing folder.
common::Result<std::string> validateFolder(const std::string& path);
// Starts the desktop's opener on the folder (xdg-open, Windows Explorer), without a
// shell and without waiting.
common::Status OpenFolder(const std::string& path);
// Starts the desktop's opener on a URL (http/https only): the default browser.
common::Status OpenURL(const std::string& url);

}  // namespace platform
