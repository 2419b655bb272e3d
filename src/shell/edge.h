// The window on Windows: the page in a Microsoft Edge app window (its own
// profile in the data folder), or in the default browser where Edge is not
// installed. This part decides which and builds Edge's command line; what it
// reads from the system comes in through EdgeLookup, so the decision is the
// same code on every build and tested everywhere.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/window.h"

namespace shell {

struct EdgeLookup {
  // An environment variable's value; empty when unset.
  std::function<std::string(const std::string& name)> env;
  // The default value of ...\CurrentVersion\App Paths\msedge.exe under
  // HKEY_LOCAL_MACHINE (machine) or HKEY_CURRENT_USER, as stored (it may be
  // quoted or hold %variables%); empty when absent.
  std::function<std::string(bool machine)> appPath;
  std::function<bool(const std::string& path)> isFile;
};

// Where msedge.exe may be, in the order asked: the App Paths entries (the
// user's, then the machine's) as the shell itself finds programs, then where
// the installers put it (both Program Files folders, then a per-user install).
std::vector<std::string> EdgeCandidates(const EdgeLookup& lookup);
// The first candidate that is a file.
std::optional<std::string> FindEdge(const EdgeLookup& lookup);
// Edge's arguments (after the program) for an app window showing the page.
std::vector<std::string> EdgeArguments(const WindowOptions& options);

struct WindowLaunch {
  bool edge = false;        // an Edge app window; otherwise the default browser
  std::string program;      // msedge.exe (Edge)
  std::string commandLine;  // Edge's whole command line (Edge)
  std::string profile;      // Edge's user-data folder (Edge)
  std::string url;          // the page
};
WindowLaunch PlanWindow(const WindowOptions& options, const EdgeLookup& lookup);

}  // namespace shell
