// The native window: on Linux a GTK 3 window hosting a WebKitGTK view of the
// page; on Windows the page in an Edge app window (edge.h), or in the default
// browser without Edge, served until Ctrl+C.
// All GTK calls happen on the thread that runs RunWindow; other threads reach
// it through PresentWindow and OpenFileDialog, which hop onto that thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/result.h"

namespace shell {

struct WindowOptions {
  std::string title;
  int width = 1220, height = 680;
  int minWidth = 960, minHeight = 560;
  bool maximised = true;
  double background[4] = {2 / 255.0, 6 / 255.0, 23 / 255.0, 1};
  std::string url;          // the page, with its token in the fragment
  std::string userDataDir;  // the web view's cache and storage
  bool dark = true;
  // The desktop's name for the program: its desktop entry and icon are named
  // so, and the window carries it (WM_CLASS, Wayland app id) so the desktop
  // pairs the two. Empty: the executable's name.
  std::string appID;
};

// True when a display is available and GTK can open it.
bool DisplayAvailable();
// Opens the window and runs until it is closed; `onClose` runs before it goes.
common::Status RunWindow(const WindowOptions& options, const std::function<void()>& onClose);
// Restores and raises the window (any thread; does nothing without a window).
void PresentWindow();
// Closes the window as if the user had (any thread).
void CloseWindow();
// Whether OpenFileDialog can show the system's dialog while the window runs
// (not when the page is in the default browser).
bool NativeDialogs();
// In a second copy, before it asks the running one to present its window:
// Windows gives the foreground only to the program the user just started,
// so this lets the running copy take it.
void AllowRunningCopyToComeForward();
// Shows an open-file dialog on the window's thread and waits for it. An empty
// path means the user cancelled. Fails when no window runs.
common::Result<std::string> OpenFileDialog(const std::string& title, const std::string& filterLabel,
                                           const std::vector<std::string>& patterns);

}  // namespace shell
