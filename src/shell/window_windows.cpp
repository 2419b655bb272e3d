// Windows without a window of its own yet: the page opens in the default
// browser and the program serves it until Ctrl+C (or the console closes).
#include <objbase.h>
#include <commdlg.h>

#include <mutex>

#include "platform/open_folder.h"
#include "platform/stop_signal.h"
#include "platform/win32.h"
#include "shell/window.h"

namespace shell {

namespace {

std::mutex mu;
std::string pageURL;

}  // namespace

bool DisplayAvailable() { return GetConsoleWindow() != nullptr || GetDesktopWindow() != nullptr; }

common::Status RunWindow(const WindowOptions& o, const std::function<void()>& onClose) {
  {
    std::lock_guard lock(mu);
    pageURL = o.url;
  }
  if (auto st = platform::OpenURL(o.url); !st) return st;
  platform::WaitForStopSignal();
  if (onClose) onClose();
  return common::Ok();
}

void PresentWindow() {
  std::string url;
  {
    std::lock_guard lock(mu);
    url = pageURL;
  }
  if (!url.empty()) (void)platform::OpenURL(url);
}

void CloseWindow() { platform::RequestStop(); }

common::Result<std::string> OpenFileDialog(const std::string& title, const std::string& filterLabel,
                                           const std::vector<std::string>& patterns) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // "Label\0*.a;*.b\0All files\0*.*\0\0"
  std::wstring filter = platform::Widen(filterLabel);
  filter.push_back(L'\0');
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (i) filter += L';';
    filter += platform::Widen(patterns[i]);
  }
  filter.push_back(L'\0');
  filter += L"All files";
  filter.push_back(L'\0');
  filter += L"*.*";
  filter.push_back(L'\0');
  std::wstring file(32768, L'\0');
  const std::wstring wtitle = platform::Widen(title);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFilter = filter.c_str();
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrTitle = wtitle.c_str();
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_EXPLORER | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&ofn)) {
    const DWORD err = CommDlgExtendedError();
    if (err == 0) return std::string();  // cancelled
    return common::Error("open-file dialog failed (code " + std::to_string(err) + ")");
  }
  file.resize(wcslen(file.c_str()));
  return platform::Narrow(file);
}

}  // namespace shell
