// The user's request to stop a program serving until closed: SIGINT/SIGTERM
// on Linux; Ctrl+C, Ctrl+Break or closing the console on Windows.
#pragma once

namespace platform {

// Call before any thread starts: from then on a stop request only ends
// WaitForStopSignal (Linux: the signals are blocked in every thread and a
// closed pipe's SIGPIPE is ignored).
void CatchStopSignals();
// Lets a GUI loop that installs its own handlers receive them (Linux).
void ReleaseStopSignals();
// Returns once a stop was requested.
void WaitForStopSignal();
// Requests a stop from inside the program.
void RequestStop();
// Tells that the program has saved and stopped after a stop request
// (Windows: the process may end once the console's close handler returns,
// which it does on this or after Windows' own limit).
void StopFinished();

}  // namespace platform
