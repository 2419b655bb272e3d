/*
 * Linux side of ChildProcess, built on posix_spawn. Start writes the input to a temporary file,
 * wires it and a pipe to the child's standard input and output, and keeps the pipe's read end,
 * non-blocking, in out_. ReadLine buffers that output in buf_ and hands out lines until end of
 * output. Kill and Wait send SIGKILL and reap, and reaped_ stops both from acting once the pid has
 * been reaped.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace platform {

using common::Error;
using common::Result;

namespace {

std::string sysError(const std::string& what, int err) { return what + ": " + std::strerror(err); }

int readFd(intptr_t fd) { return static_cast<int>(fd); }

// Closes a descriptor when the scope ends.
struct FdGuard {
  int fd = -1;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const std::string& exe, const std::vector<std::string>& args,
                                                            const std::string& input) {
  // The input goes through an unlinked temporary file rather than a pipe, so
  // a worker that dies before reading cannot make this process write into a
  // closed pipe.
  FILE* tmp = std::tmpfile();
  if (!tmp) return Error(sysError("create worker input", errno));
  // The duplicate keeps the unlinked file open after fclose. It shares the file offset, so the
  // offset is rewound to 0 before the child inherits it.
  FdGuard in{::dup(::fileno(tmp))};
  const bool written = std::fwrite(input.data(), 1, input.size(), tmp) == input.size() && std::fflush(tmp) == 0;
  std::fclose(tmp);
  if (in.fd < 0 || !written || ::lseek(in.fd, 0, SEEK_SET) != 0) return Error(sysError("write worker input", errno));

  int pipeFds[2];
  // O_CLOEXEC keeps both ends out of the child, except where dup2 places the write end on standard
  // output.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return Error(sysError("create worker pipe", errno));
  FdGuard readEnd{pipeFds[0]};
  FdGuard writeEnd{pipeFds[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Closes every descriptor from 3 up in the child, so only the three standard ones survive.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  // The child starts with no signal blocked and every signal at its default action, whatever this
  // process has blocked or ignored.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn does not search PATH, so exe must be a path. It returns an error number rather
  // than setting errno.
  const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error(sysError("start " + exe, rc), "", rc);

  // On return, the guards close this process's copies of the input file and the pipe's write end;
  // if the write end stayed open, reads would never see end of output.
  std::unique_ptr<ChildProcess> p(new ChildProcess());
  p->pid_ = pid;
  p->out_ = readEnd.fd;
  // Ownership of the read end moves to p, and clearing the guard keeps it from closing. The next
  // line makes reads non-blocking, so ReadLine's drain loop stops on EAGAIN.
  readEnd.fd = -1;
  ::fcntl(readFd(p->out_), F_SETFL, ::fcntl(readFd(p->out_), F_GETFL) | O_NONBLOCK);
  return p;
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    Kill();
    Wait();
  }
  if (out_ >= 0) ::close(readFd(out_));
}

ChildProcess::Read ChildProcess::ReadLine(std::string& line, Clock::time_point deadline) {
  for (;;) {
    if (auto nl = buf_.find('\n'); nl != std::string::npos) {
      line.assign(buf_, 0, nl);
      buf_.erase(0, nl + 1);
      return Read::Line;
    }
    if (eof_) {
      // A last line without a line break is returned before End.
      if (!buf_.empty()) {
        line = std::move(buf_);
        buf_.clear();
        return Read::Line;
      }
      return Read::End;
    }
    const auto now = Clock::now();
    if (now >= deadline) return Read::Timeout;
    // The extra millisecond rounds up, so poll does not wake just short of the deadline. Each poll
    // waits at most 1000 ms: with 2.5 s left, it waits 1000, 1000, then about 501.
    const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    pollfd pfd{readFd(out_), POLLIN, 0};
    const int pr = ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(waitMs, 1000)));
    if (pr < 0) {
      if (errno == EINTR) continue;
      // A poll failure other than EINTR is treated as end of output.
      eof_ = true;
      continue;
    }
    // Nothing arrived within this poll, so the loop re-checks the deadline.
    if (pr == 0) continue;
    char chunk[65536];
    // Reads until the pipe is empty (EAGAIN), so one wakeup takes all the output available.
    for (;;) {
      const ssize_t n = ::read(readFd(out_), chunk, sizeof chunk);
      if (n > 0) {
        buf_.append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      eof_ = true;  // end of output (or a read error, treated alike)
      break;
    }
  }
}

void ChildProcess::Kill() {
  // After reaping, the pid may belong to another process, so no signal is sent.
  if (!reaped_ && pid_ > 0) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

std::string ChildProcess::Wait() {
  if (!reaped_ && pid_ > 0) {
    // Retried on EINTR. Later calls skip the wait and describe the same stored status.
    while (::waitpid(static_cast<pid_t>(pid_), &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  if (WIFSIGNALED(status_)) {
    const int sig = WTERMSIG(status_);
    return "was killed by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
  }
  if (WIFEXITED(status_)) return "exited with status " + std::to_string(WEXITSTATUS(status_));
  return "ended";
}

}  // namespace platform
