/*
 * POSIX forms of folder and URL opening: a path is trimmed, normalised and checked to be a
 * directory, then xdg-open is started through posix_spawnp with no shell, and a detached thread
 * waits for it. Every validation failure carries the same not-a-folder error as its cause.
 */
#include "platform/open_folder.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "common/text.h"

extern char** environ;

namespace platform {

using common::Error;

namespace {

const Error kNotAFolder("target folder does not exist or is not a directory");

// Runs `argv` detached: the child is reaped by a thread so no zombie stays behind.
common::Status spawnDetached(const std::vector<std::string>& args) {
  // The argv pointers point into args, which outlives the spawn call.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  // posix_spawnp returns its error number instead of setting errno.
  if (rc != 0) return Error(std::strerror(rc), "syscall", rc);
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return common::Ok();
}

}  // namespace

common::Result<std::string> validateFolder(const std::string& path) {
  const std::string trimmed(common::TrimSpace(path));
  if (trimmed.empty()) return Error::WithCause(kNotAFolder.Message() + ": empty path", kNotAFolder);
  std::string cleaned = std::filesystem::path(trimmed).lexically_normal().string();
  // A single trailing slash is dropped except on the root: " /srv/x/../data/ " becomes
  // "/srv/data".
  if (cleaned.size() > 1 && cleaned.back() == '/') cleaned.pop_back();
  struct stat st{};
  if (::stat(cleaned.c_str(), &st) != 0) {
    const std::string why = "stat " + cleaned + ": " + std::strerror(errno);
    return Error::WithCause(kNotAFolder.Message() + " (" + cleaned + "): " + why, kNotAFolder);
  }
  if (!S_ISDIR(st.st_mode)) return Error::WithCause(kNotAFolder.Message() + ": " + cleaned + " is a file", kNotAFolder);
  return cleaned;
}

common::Status OpenFolder(const std::string& path) {
  auto dir = validateFolder(path);
  if (!dir) return dir.error();
  // xdg-open is found through PATH.
  if (auto st = spawnDetached({"xdg-open", *dir}); !st) {
    return Error::WithCause("open folder in file manager (" + *dir + "): " + st.error().Message(), st.error());
  }
  return common::Ok();
}

common::Status OpenURL(const std::string& url) {
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return Error("refusing to open " + common::Quote(url));
  if (auto st = spawnDetached({"xdg-open", url}); !st) return Error::Wrap("open " + url, st.error());
  return common::Ok();
}

}  // namespace platform
