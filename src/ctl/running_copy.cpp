/*
 * Locates the bridge file under the data folder's state directory and reads the address and token
 * of the copy that wrote it. Every failure along the way, whether an unreadable or oversized file,
 * invalid JSON, missing or non-text values, or a non-loopback URL, collapses to nullopt.
 */
#include "ctl/running_copy.h"

#include <nlohmann/json.hpp>

#include "common/file_read.h"
#include "shell/bridge_server.h"

namespace ctl {

std::string BridgeFile(const tindel::Paths& p) { return p.StateDir + "/bridge.json"; }

std::optional<RunningCopy> ReadBridgeFile(const tindel::Paths& p) {
  auto text = common::ReadRegularFile(BridgeFile(p), 64 * 1024);
  if (!text) return std::nullopt;
  auto info = nlohmann::json::parse(*text, nullptr, false);
  if (!info.is_object()) return std::nullopt;
  auto url = info.find("url");
  auto token = info.find("token");
  if (url == info.end() || token == info.end() || !url->is_string() || !token->is_string()) return std::nullopt;
  const std::string u = url->get<std::string>();
  if (!shell::IsLoopbackURL(u)) return std::nullopt;
  auto window = info.find("window");
  // window is true unless the file holds an explicit boolean false.
  return RunningCopy{u, token->get<std::string>(), window == info.end() || !window->is_boolean() || window->get<bool>()};
}

}  // namespace ctl
