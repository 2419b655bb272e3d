/*
 * Windows forms of the per-OS file calls: paths are widened to UTF-16, the queries share one
 * GetFileAttributesExW helper, and Win32 error codes become errno values, so callers get the same
 * 0-or-minus-one contract as on POSIX. There is no access mode to set, and write access is tested
 * by creating a file.
 */
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files.h"
#include "platform/win32.h"

namespace platform {

const char* const kExecutableSuffix = ".exe";

namespace {

// One attribute read shared by the queries; any failure, a missing path included, gives nothing.
std::optional<WIN32_FILE_ATTRIBUTE_DATA> attributes(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return data;
}

// Maps a Win32 error code to the nearest errno, using EIO for unlisted codes, and returns -1 like
// a failed POSIX call.
int failWith(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: errno = EACCES; break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: errno = EEXIST; break;
    case ERROR_DISK_FULL: errno = ENOSPC; break;
    default: errno = EIO; break;
  }
  return -1;
}

}  // namespace

int MakeDir(const std::string& path) {
  if (CreateDirectoryW(Widen(path).c_str(), nullptr)) return 0;
  return failWith(GetLastError());
}

std::optional<FileInfo> StatFile(const std::string& path) {
  auto a = attributes(path);
  if (!a) return std::nullopt;
  FileInfo f;
  f.IsDir = (a->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Anything that is neither a directory nor a device counts as regular.
  f.IsRegular = (a->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  f.Size = (static_cast<uint64_t>(a->nFileSizeHigh) << 32) | a->nFileSizeLow;
  const uint64_t ticks =
      (static_cast<uint64_t>(a->ftLastWriteTime.dwHighDateTime) << 32) | a->ftLastWriteTime.dwLowDateTime;
  // The write time counts 100-nanosecond ticks since 1601, so 3 ticks become 300 ns.
  f.MTimeNs = static_cast<int64_t>(ticks * 100);
  return f;
}

bool IsDirectory(const std::string& path) {
  auto a = attributes(path);
  return a && (a->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsRegularFile(const std::string& path) {
  auto a = attributes(path);
  return a && (a->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

std::optional<uint64_t> FileSize(const std::string& path) {
  auto a = attributes(path);
  if (!a) return std::nullopt;
  return (static_cast<uint64_t>(a->nFileSizeHigh) << 32) | a->nFileSizeLow;
}

std::optional<std::string> FileStamp(const std::string& path) {
  auto a = attributes(path);
  if (!a) return std::nullopt;
  const uint64_t size = (static_cast<uint64_t>(a->nFileSizeHigh) << 32) | a->nFileSizeLow;
  const uint64_t written =
      (static_cast<uint64_t>(a->ftLastWriteTime.dwHighDateTime) << 32) | a->ftLastWriteTime.dwLowDateTime;
  // Unlike on Linux, the time part is the raw tick count: size 10 and 7 ticks give "10/7".
  return std::to_string(size) + "/" + std::to_string(written);
}

void SetMode(const std::string&, int) {}

bool IsWritableDir(const std::string& path) {
  // Access rights are decided by ACLs: try to create a file.
  const std::wstring probe = Widen(path) + L"\\.corvane-write-test";
  // CREATE_NEW with delete-on-close makes a probe that vanishes when its handle closes, so success
  // shows that the folder accepts new files.
  HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

std::string MakeTempDir(const std::string& prefix) {
  wchar_t dir[MAX_PATH + 1];
  // The temporary path ends with a backslash, so the prefix is appended directly.
  if (GetTempPathW(MAX_PATH, dir) == 0) return {};
  for (int attempt = 0; attempt < 100; ++attempt) {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    const std::wstring path = std::wstring(dir) + Widen(prefix) +
                              std::to_wstring((static_cast<uint64_t>(t.QuadPart) ^ GetCurrentProcessId()) % 1000000007);
    if (CreateDirectoryW(path.c_str(), nullptr)) return Narrow(path);
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

int64_t ProcessID() { return static_cast<int64_t>(GetCurrentProcessId()); }

void UseUtf8Console() { SetConsoleOutputCP(CP_UTF8); }

void UseBinaryStdio() {
  // Descriptors 0 and 1 stop translating line endings.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
}

}  // namespace platform
