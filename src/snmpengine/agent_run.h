// Internal to the agent: what one Start..Stop owns. Serving threads and the
// delayed sender hold the Run through a shared reference, so its sockets stay
// open until the last of them is done with them.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "snmpengine/agent.h"
#include "snmpengine/bind.h"

namespace snmpengine {

// How long the serving loop waits after the `errorsInRow`-th receive error in
// a row: not at all after the first (an ICMP report about an earlier answer
// comes once), then 1, 2, 4 ... up to 100 ms, so an error that persists
// cannot make the loop spin.
inline int receiveBackoffMs(int errorsInRow) {
  if (errorsInRow <= 1) return 0;
  return std::min(100, 1 << std::min(errorsInRow - 2, 7));
}

// Sends answers delayed by injected latency, in deadline order, on one thread
// started on first use. Stop discards whatever is still waiting. After each
// send, `onSent` gets the answer's event and the send's error (0 when sent).
class DelayedSender {
 public:
  using Clock = std::chrono::steady_clock;
  using SentCallback = std::function<void(std::optional<PacketEvent>&, int)>;
  explicit DelayedSender(SentCallback onSent = {}) : onSent_(std::move(onSent)) {}
  ~DelayedSender() { Stop(); }
  void Enqueue(const platform::DatagramSocket& socket, const sockaddr* to, socklen_t toLen, const uint8_t* data,
               size_t n, Clock::time_point at, std::optional<PacketEvent> event = std::nullopt);
  void Stop();

 private:
  struct Item {
    Clock::time_point at;
    const platform::DatagramSocket* socket;
    sockaddr_storage to;
    socklen_t toLen;
    std::vector<uint8_t> bytes;
    std::optional<PacketEvent> event;
  };
  void loop();

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
  std::deque<Item> queue_;  // kept sorted by deadline
  SentCallback onSent_;
};

struct Agent::Run {
  explicit Run(DelayedSender::SentCallback onSent) : delayed(std::move(onSent)) {}
  std::vector<UDPSocket> sockets;
  std::unique_ptr<platform::Wakeup> wake;  // ends the serving threads' waits on stop
  std::atomic<bool> stopped{false};
  DelayedSender delayed;

  ~Run();
  void signalStop();
};

}  // namespace snmpengine
