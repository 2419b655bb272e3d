// The page (one HTML document, its script and style sheet) carried inside
// the executable.
#pragma once

#include <map>
#include <span>
#include <string>

#include "shell/bridge_server.h"
#include "tindel/embedded.h"

namespace app {

std::span<const tindel::EmbeddedFile> PageFiles();  // generated at build time
// URL path ("/index.html", "/assets/app.js") to file.
std::map<std::string, shell::StaticFile> PageFileMap();

}  // namespace app
