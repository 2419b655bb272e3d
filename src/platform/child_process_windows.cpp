// CreateProcessW without a shell. The child inherits exactly its three
// standard handles (a handle list), its input comes from a temporary file
// deleted when the last handle closes, and its output pipe is polled with
// PeekNamedPipe, since anonymous pipes have no waitable reads.
#include <algorithm>
#include <cstdio>
#include <thread>

#include "platform/child_process.h"
#include "platform/command_line.h"
#include "platform/win32.h"

namespace platform {

using common::Error;
using common::Result;

namespace {

// Builds an Error from what plus the system's text for code, keeping the code as the error number.
// The default argument calls GetLastError at each call, so no other system call may come between
// the failing call and this one.
Error win32Error(const std::string& what, DWORD code = GetLastError()) {
  return Error(what + ": " + Win32ErrorText(code), "", static_cast<int>(code));
}

// Closes its handle when it leaves scope and treats both null and INVALID_HANDLE_VALUE as no
// handle, since different Win32 calls report failure with one or the other. Setting h to nullptr
// hands ownership elsewhere.
struct HandleGuard {
  HANDLE h = nullptr;
  ~HandleGuard() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const std::string& exe, const std::vector<std::string>& args,
                                                          const std::string& input) {
  // Every handle made with these attributes is inheritable; the handle list set up below still
  // limits what the child actually receives.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

  wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
  // With a unique value of 0, GetTempFileNameW makes a fresh name and creates the empty file,
  // which CreateFileW then reopens with CREATE_ALWAYS.
  if (GetTempPathW(MAX_PATH, dir) == 0 || GetTempFileNameW(dir, L"cvn", 0, name) == 0) {
    return win32Error("create worker input");
  }
  // Because of FILE_FLAG_DELETE_ON_CLOSE, the file disappears once the last handle is closed: this
  // guard's copy and the child's inherited copy.
  HandleGuard in{CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr)};
  if (in.h == INVALID_HANDLE_VALUE) return win32Error("create worker input");
  DWORD written = 0;
  // Empty input skips the write, so the child's standard input reads as end of file straight away.
  if (!input.empty() &&
      (!WriteFile(in.h, input.data(), static_cast<DWORD>(input.size()), &written, nullptr) || written != input.size())) {
    return win32Error("write worker input");
  }
  // Rewinds to the start so the child reads the input from the beginning. The inherited handle
  // shares this file position.
  if (SetFilePointer(in.h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return win32Error("write worker input");

  HandleGuard readEnd, writeEnd;
  // The last argument asks for a pipe buffer of 65536 bytes.
  if (!CreatePipe(&readEnd.h, &writeEnd.h, &inherit, 1 << 16)) return win32Error("create worker pipe");
  // Only the write end belongs to the child; the parent's read end must not be inherited.
  SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0);
  // Standard error goes to NUL, so the child's diagnostics cannot fill a pipe that nobody reads.
  HandleGuard nul{CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                              nullptr)};
  if (nul.h == INVALID_HANDLE_VALUE) return win32Error("open NUL");

  // These three must be the same handles as the ones in StartupInfo. The handle list lets the
  // child inherit only these, and no other inheritable handle this process holds.
  HANDLE handles[3] = {in.h, writeEnd.h, nul.h};
  SIZE_T attrSize = 0;
  // This first call only reports the size the list needs, so its failure is expected and ignored.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::string attrBuf(attrSize, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) ||
      !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr,
                                 nullptr)) {
    return win32Error("start " + exe);
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.h;
  si.StartupInfo.hStdOutput = writeEnd.h;
  si.StartupInfo.hStdError = nul.h;
  si.lpAttributeList = attrs;

  const std::wstring wexe = Widen(exe);
  std::vector<std::string> line = {exe};
  line.insert(line.end(), args.begin(), args.end());
  std::wstring cmd = Widen(WindowsCommandLine(line));
  PROCESS_INFORMATION pi{};
  // The application name picks the program without a path search. cmd carries exe again as
  // argv[0], quoted so the child's parser splits the line back into the original arguments.
  const BOOL ok = CreateProcessW(wexe.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                 &si.StartupInfo, &pi);
  // The error code is saved before DeleteProcThreadAttributeList runs, since that call could
  // overwrite it.
  const DWORD err = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  if (!ok) return win32Error("start " + exe, err);
  CloseHandle(pi.hThread);

  std::unique_ptr<ChildProcess> p(new ChildProcess());
  p->pid_ = pi.dwProcessId;
  p->process_ = reinterpret_cast<intptr_t>(pi.hProcess);
  p->out_ = reinterpret_cast<intptr_t>(readEnd.h);
  // Clearing the guard keeps the read end open for the object. On return, the remaining guards
  // close the parent's copies of the input, the write end and NUL. The child then holds the only
  // write end, so the pipe breaks when the child exits.
  readEnd.h = nullptr;
  return p;
}

// A child that has not been reaped is first terminated and waited for, so the process has ended
// before its handles are closed.
ChildProcess::~ChildProcess() {
  if (!reaped_) {
    Kill();
    Wait();
  }
  if (out_ != -1) CloseHandle(reinterpret_cast<HANDLE>(out_));
  if (process_ != -1) CloseHandle(reinterpret_cast<HANDLE>(process_));
}

// Returns a line that is already buffered, without its newline or a trailing \r. After end of
// pipe, it returns any unterminated remainder as one last Line, then End. For example, "a\r\nb"
// followed by end of pipe gives Line "a", then Line "b", then End.
ChildProcess::Read ChildProcess::ReadLine(std::string& line, Clock::time_point deadline) {
  const HANDLE out = reinterpret_cast<HANDLE>(out_);
  for (;;) {
    if (auto nl = buf_.find('\n'); nl != std::string::npos) {
      line.assign(buf_, 0, nl);
      buf_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return Read::Line;
    }
    if (eof_) {
      if (!buf_.empty()) {
        line = std::move(buf_);
        buf_.clear();
        return Read::Line;
      }
      return Read::End;
    }
    DWORD avail = 0;
    if (!PeekNamedPipe(out, nullptr, 0, nullptr, &avail, nullptr)) {
      eof_ = true;  // the child closed its end (or the pipe broke; treated alike)
      continue;
    }
    // The deadline is checked only while no data is waiting, so data that is ready is still read
    // after the deadline. Polling happens every 2 ms.
    if (avail == 0) {
      if (Clock::now() >= deadline) return Read::Timeout;
      Sleep(2);
      continue;
    }
    char chunk[65536];
    DWORD n = 0;
    // Reads no more than PeekNamedPipe reported, capped at the chunk size, so ReadFile does not
    // block.
    if (!ReadFile(out, chunk, std::min<DWORD>(avail, sizeof chunk), &n, nullptr) || n == 0) {
      eof_ = true;
      continue;
    }
    buf_.append(chunk, n);
  }
}

void ChildProcess::Kill() {
  // The child is terminated with exit code 137, which Wait then reports like any other exit.
  if (!reaped_ && process_ != -1) TerminateProcess(reinterpret_cast<HANDLE>(process_), 137);
}

// Waits for the exit and caches the status only once; later calls just format the cached value.
// Codes at or above 0xC0000000 are NTSTATUS values of error severity and are also shown in hex.
// For example, 3221225477 gives "exited with status 3221225477 (exception 0xC0000005)".
std::string ChildProcess::Wait() {
  if (!reaped_ && process_ != -1) {
    WaitForSingleObject(reinterpret_cast<HANDLE>(process_), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(reinterpret_cast<HANDLE>(process_), &code);
    status_ = static_cast<int>(code);
    reaped_ = true;
  }
  const auto code = static_cast<DWORD>(status_);
  if (code >= 0xC0000000u) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    return "exited with status " + std::to_string(code) + " (exception " + hex + ")";
  }
  return "exited with status " + std::to_string(code);
}

}  // namespace platform
