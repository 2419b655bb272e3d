// File-system calls whose form differs per OS. Paths are UTF-8 everywhere;
// on Windows they reach the system as UTF-16. Descriptors are C runtime
// ones (read/write/close work on them), opened binary and not inherited by
// child processes; errors are reported as errno values.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// ".exe" on Windows, empty elsewhere.
extern const char* const kExecutableSuffix;

// mkdir(2) with mode 0755; 0, or -1 and errno.
int MakeDir(const std::string& path);
// What stat(2) tells of a path (links followed); nothing when it is missing.
struct FileInfo {
  bool IsDir = false;
  bool IsRegular = false;  // false for FIFOs, sockets, devices
  uint64_t Size = 0;
  int64_t MTimeNs = 0;  // on Windows counted from 1601
};
std::optional<FileInfo> StatFile(const std::string& path);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
std::optional<uint64_t> FileSize(const std::string& path);
// Size and modification time (nanoseconds where the OS keeps them) as text,
// or nothing when the file is missing.
std::optional<std::string> FileStamp(const std::string& path);
bool IsWritableDir(const std::string& path);
// chmod(2); Windows keeps access in ACLs, so nothing happens there.
void SetMode(const std::string& path, int mode);

// A new, empty folder of this user's in the system's temporary folder, named
// `prefix` and a random part; empty when none could be made.
std::string MakeTempDir(const std::string& prefix);

int64_t ProcessID();
// A standard input and output that carry bytes unchanged between processes
// (binary mode; a reader that went away is an error, not a signal).
void UseBinaryStdio();
// A console that shows the program's UTF-8 output as such (Windows: the
// console's output code page; Linux terminals already do).
void UseUtf8Console();

}  // namespace platform
