/*
 * Turns the files embedded at build time into the table the bridge server serves, keyed by URL
 * path with a leading slash. Each ".gz" or ".br" entry is attached to the plain file of the same
 * name, and each file gets a content type from its extension.
 */
#include "app/page_files.h"

namespace app {

namespace {
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string mimeOf(const std::string& path) {
  if (endsWith(path, ".html")) return "text/html; charset=utf-8";
  if (endsWith(path, ".js")) return "text/javascript; charset=utf-8";
  if (endsWith(path, ".css")) return "text/css; charset=utf-8";
  if (endsWith(path, ".svg")) return "image/svg+xml";
  if (endsWith(path, ".png")) return "image/png";
  if (endsWith(path, ".ico")) return "image/x-icon";
  return "application/octet-stream";
}
}  // namespace

std::map<std::string, shell::StaticFile> PageFileMap() {
  std::map<std::string, std::string_view> all;
  for (const tindel::EmbeddedFile& f : PageFiles()) all[std::string("/") + f.path] = f.Data();
  std::map<std::string, shell::StaticFile> out;
  for (const auto& [path, body] : all) {
    // A compressed variant travels with its file instead of being a file of its own.
    if (endsWith(path, ".gz") || endsWith(path, ".br")) continue;
    shell::StaticFile file{mimeOf(path), body};
    // For example "/assets/app.js.gz" becomes the gzip body of "/assets/app.js"; a compressed
    // entry whose plain file is absent is dropped.
    if (auto gz = all.find(path + ".gz"); gz != all.end()) file.gzip = gz->second;
    if (auto br = all.find(path + ".br"); br != all.end()) file.brotli = br->second;
    out[path] = file;
  }
  return out;
}

}  // namespace app
