#include "shell/edge.h"

#include "common/text.h"
#include "platform/command_line.h"

namespace shell {

namespace {

// %NAME% replaced by the variable's value, as the registry's expandable
// strings are read; an unknown or unterminated name stays as it is.
std::string expandVariables(const std::string& s, const EdgeLookup& lookup) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t open = s.find('%', i);
    const size_t close = open == std::string::npos ? open : s.find('%', open + 1);
    if (close == std::string::npos) break;
    const std::string value = close > open + 1 ? lookup.env(s.substr(open + 1, close - open - 1)) : "";
    out += s.substr(i, open - i);
    if (value.empty()) {
      out += s.substr(open, close - open);
      i = close;  // the closing % may open the next name
    } else {
      out += value;
      i = close + 1;
    }
  }
  return out + s.substr(i);
}

// The registry value as a path: surrounding blanks and quotes removed.
std::string appPathValue(const std::string& raw, const EdgeLookup& lookup) {
  std::string v(common::TrimSpace(raw));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return expandVariables(v, lookup);
}

}  // namespace

std::vector<std::string> EdgeCandidates(const EdgeLookup& lookup) {
  std::vector<std::string> out;
  for (const bool machine : {false, true}) {
    const std::string p = appPathValue(lookup.appPath(machine), lookup);
    if (!p.empty()) out.push_back(p);
  }
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LocalAppData"}) {
    std::string base = lookup.env(var);
    while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
    if (!base.empty()) out.push_back(base + "\\Microsoft\\Edge\\Application\\msedge.exe");
  }
  return out;
}

std::optional<std::string> FindEdge(const EdgeLookup& lookup) {
  for (const auto& c : EdgeCandidates(lookup)) {
    if (lookup.isFile(c)) return c;
  }
  return std::nullopt;
}

std::vector<std::string> EdgeArguments(const WindowOptions& o) {
  // A profile of its own keeps this window apart from the user's browsing
  // (and lets Edge run it as a separate browser process the program can
  // watch); no first-run pages or default-browser questions in it.
  std::vector<std::string> args = {"--app=" + o.url, "--user-data-dir=" + o.userDataDir,
                                   "--window-size=" + std::to_string(o.width) + "," + std::to_string(o.height),
                                   "--no-first-run", "--no-default-browser-check"};
  if (o.maximised) args.push_back("--start-maximized");
  if (o.dark) args.push_back("--force-dark-mode");
  return args;
}

WindowLaunch PlanWindow(const WindowOptions& o, const EdgeLookup& lookup) {
  WindowLaunch w;
  w.url = o.url;
  if (auto edge = FindEdge(lookup)) {
    w.edge = true;
    w.program = *edge;
    w.profile = o.userDataDir;
    std::vector<std::string> line = {*edge};
    for (auto& a : EdgeArguments(o)) line.push_back(std::move(a));
    w.commandLine = platform::WindowsCommandLine(line);
  }
  return w;
}

}  // namespace shell
