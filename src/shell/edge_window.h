// The window on Windows when Edge is installed: the page in an Edge app
// window started by this program (see edge.h). A thread of its own watches
// the Edge process, owns a hidden top-level window through which log-off and
// shut-down reach the program (a program that uses user32 gets no console
// event for them), and shows the open-file dialog, so the dialog always runs
// on a thread with a message loop and a single-threaded COM apartment.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "shell/edge.h"

namespace shell {

// This machine's answers for finding Edge: the process environment, the App
// Paths registry values (64-bit view first, then the 32-bit one) and files.
EdgeLookup SystemEdgeLookup();

// Starts Edge as `launch` says (launch.edge must be true) and blocks until the
// window is gone: Edge's window closed (whether or not Edge's process stays),
// the started process ended without a window appearing for a grace period
// (found by the process, or by `title` when it handed the page to another
// Edge), CloseEdgeWindow was called, or the user's session ends. `onClose` runs once before it returns; at a session
// end it runs at once, since Windows ends the process soon after.
common::Status RunEdgeWindow(const WindowLaunch& launch, const std::string& title,
                             const std::function<void()>& onClose);
// Restores and raises Edge's window, or opens a new one when the user closed
// it while Edge kept running (any thread; nothing without a running window).
void PresentEdgeWindow();
// Asks Edge's window to close and ends RunEdgeWindow (any thread); called
// before RunEdgeWindow, that run ends at once without starting Edge.
void CloseEdgeWindow();
// Shows the open-file dialog over Edge's window and waits for it (any
// thread). An empty path means the user cancelled. Fails when the window's
// thread does not take the request up within seconds.
common::Result<std::string> EdgeOpenFileDialog(const std::string& title, const std::string& filterLabel,
                                               const std::vector<std::string>& patterns);
// Whether RunEdgeWindow runs.
bool EdgeWindowRunning();

}  // namespace shell
