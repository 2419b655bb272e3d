// Internal to the agent: what one Start..Stop owns. Serving threads and the
// delayed sender hold the Run through a shared reference, so its sockets stay
// open until the last of them is done with them.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "snmpengine/agent.h"
#include "snmpengine/bind.h"

namespace snmpengine {

// Sends answers delayed by injected latency, in deadline order, on one thread
// started on first use. Stop discards whatever is still waiting.
class DelayedSender {
 public:
  using Clock = std::chrono::steady_clock;
  ~DelayedSender() { Stop(); }
  void Enqueue(int fd, const sockaddr* to, socklen_t toLen, const uint8_t* data, size_t n, Clock::time_point at);
  void Stop();

 private:
  struct Item {
    Clock::time_point at;
    int fd;
    sockaddr_storage to;
    socklen_t toLen;
    std::vector<uint8_t> bytes;
  };
  void loop();

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
  std::deque<Item> queue_;  // kept sorted by deadline
};

struct Agent::Run {
  std::vector<UDPSocket> sockets;
  int wakeRead = -1;   // becomes readable when the run is stopped
  int wakeWrite = -1;
  std::atomic<bool> stopped{false};
  DelayedSender delayed;

  ~Run();
  void signalStop();
};

}  // namespace snmpengine
