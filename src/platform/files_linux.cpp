/*
 * POSIX forms of the per-OS file calls: each query runs stat(2) on the path, following links, and
 * reports a missing or unreadable path as nothing or false rather than as an error.
 */
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include "platform/files.h"

namespace platform {

const char* const kExecutableSuffix = "";

int MakeDir(const std::string& path) { return ::mkdir(path.c_str(), 0755); }

std::optional<FileInfo> StatFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // The modification time becomes one nanosecond count: 2 s and 5 ns give 2000000005.
  return FileInfo{S_ISDIR(st.st_mode), S_ISREG(st.st_mode), static_cast<uint64_t>(st.st_size),
                  static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<uint64_t> FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::optional<std::string> FileStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // The text is size/seconds.nanoseconds, with the nanoseconds not zero-padded; it changes when
  // either the size or the write time does.
  return std::to_string(st.st_size) + "/" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

void SetMode(const std::string& path, int mode) { ::chmod(path.c_str(), static_cast<mode_t>(mode)); }

bool IsWritableDir(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

std::string MakeTempDir(const std::string& prefix) {
  // mkdtemp replaces the six X's with a unique part and creates the folder with mode 0700; on
  // failure the result is empty.
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

int64_t ProcessID() { return ::getpid(); }


void UseUtf8Console() {}

// Ignoring SIGPIPE makes a write to a closed pipe fail with EPIPE instead of ending the process.
void UseBinaryStdio() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
