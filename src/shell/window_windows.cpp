// Windows: the page in an Edge app window where Edge is installed
// (edge_window.h); otherwise in the default browser, served until Ctrl+C (or
// the console closes).
#include <mutex>
#include <thread>

#include "platform/open_folder.h"
#include "platform/stop_signal.h"
#include "platform/win32.h"
#include "shell/edge.h"
#include "shell/edge_window.h"
#include "shell/window.h"

namespace shell {

namespace {

std::mutex mu;
std::string pageURL;

}  // namespace

// Services and SSH logins run in session 0, whose desktop no user sees, or
// on a window station that is not shown: an Edge started there would be an
// invisible window keeping the program alive, so they serve the page
// headless as on Linux without a display.
bool DisplayAvailable() {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session) || session == 0) return false;
  USEROBJECTFLAGS flags{};
  HWINSTA station = GetProcessWindowStation();
  return station != nullptr &&
         GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
         (flags.dwFlags & WSF_VISIBLE) != 0;
}

common::Status RunWindow(const WindowOptions& o, const std::function<void()>& onClose) {
  {
    std::lock_guard lock(mu);
    pageURL = o.url;
  }
  const WindowLaunch launch = PlanWindow(o, SystemEdgeLookup());
  if (launch.edge) {
    // Ctrl+C or closing the console closes the window as the user would. The
    // waiter stays blocked when the window closes first; the process ends
    // with it.
    std::thread([] {
      platform::WaitForStopSignal();
      CloseEdgeWindow();
    }).detach();
    return RunEdgeWindow(launch, o.title, onClose);
  }
  if (auto st = platform::OpenURL(o.url); !st) return st;
  platform::WaitForStopSignal();
  if (onClose) onClose();
  return common::Ok();
}

void PresentWindow() {
  if (EdgeWindowRunning()) {
    PresentEdgeWindow();
    return;
  }
  std::string url;
  {
    std::lock_guard lock(mu);
    url = pageURL;
  }
  if (!url.empty()) (void)platform::OpenURL(url);
}

void CloseWindow() {
  CloseEdgeWindow();
  platform::RequestStop();
}

bool NativeDialogs() { return EdgeWindowRunning(); }

void AllowRunningCopyToComeForward() { AllowSetForegroundWindow(ASFW_ANY); }

common::Result<std::string> OpenFileDialog(const std::string& title, const std::string& filterLabel,
                                           const std::vector<std::string>& patterns) {
  // In the default browser the page uses the browser's own file picker.
  if (!EdgeWindowRunning()) return common::Error("no native file dialog in a browser; choose the file in the page");
  return EdgeOpenFileDialog(title, filterLabel, patterns);
}

}  // namespace shell
