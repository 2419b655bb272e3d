#include "app/page_files.h"

namespace app {

namespace {
std::string mimeOf(const std::string& path) {
  auto ends = [&](const char* ext) {
    const std::string e(ext);
    return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".ico")) return "image/x-icon";
  return "application/octet-stream";
}
}  // namespace

std::map<std::string, shell::StaticFile> PageFileMap() {
  std::map<std::string, shell::StaticFile> out;
  for (const tindel::EmbeddedFile& f : PageFiles()) {
    const std::string path = std::string("/") + f.path;
    out[path] = shell::StaticFile{mimeOf(path), f.Data()};
  }
  return out;
}

}  // namespace app
