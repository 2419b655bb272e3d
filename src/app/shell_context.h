// What the application object needs from the shell it runs in: the event
// bus to the page, the open-file dialog and the system browser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace app {

class ShellContext {
 public:
  virtual ~ShellContext() = default;
  virtual void Emit(const std::string& event, const nlohmann::json& data) = 0;
  // Whether OpenFileDialog can show a native dialog (false in a browser).
  virtual bool HasNativeDialogs() const = 0;
  // Empty path: the user cancelled.
  virtual common::Result<std::string> OpenFileDialog(const std::string& title, const std::string& filterLabel,
                                                     const std::vector<std::string>& patterns) = 0;
  virtual void OpenURL(const std::string& url) = 0;
  // Brings the window to the front (a second copy asked for it).
  virtual void Present() = 0;
  // Event streams the page holds open (a loaded page holds one).
  virtual size_t EventStreams() const = 0;
  // Event streams opened since the start: a change means a page (re)joined.
  virtual uint64_t EventStreamsOpened() const = 0;
};

}  // namespace app
