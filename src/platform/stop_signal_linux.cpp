/*
 * Turns SIGINT and SIGTERM into a request that one thread waits for: blocked in each thread
 * started after CatchStopSignals, they stay pending until sigwait takes one, and RequestStop sends
 * SIGTERM to the process itself.
 */
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "platform/stop_signal.h"

namespace platform {

namespace {

sigset_t stopSignals() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  return s;
}

}  // namespace

void CatchStopSignals() {
  const sigset_t s = stopSignals();
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void ReleaseStopSignals() {
  const sigset_t s = stopSignals();
  pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
}

void WaitForStopSignal() {
  const sigset_t s = stopSignals();
  int sig = 0;
  sigwait(&s, &sig);
}

void RequestStop() { ::kill(::getpid(), SIGTERM); }

void StopFinished() {}

}  // namespace platform
