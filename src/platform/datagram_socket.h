// A UDP socket for the agent's serving loop and trap sender: batched,
// non-blocking receive, batched replies, and a wait that a Wakeup ends.
// One implementation per OS (recvmmsg/sendmmsg/poll on Linux, Winsock with
// an event per socket on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/result.h"
#include "platform/net.h"

namespace platform {

// Ends DatagramSocket::WaitReadable on every socket waiting with it.
class Wakeup {
 public:
  static common::Result<std::unique_ptr<Wakeup>> New();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  void Signal();
  // Returns after `ms` milliseconds, or sooner once signalled.
  void WaitFor(int ms) const;

 private:
  friend class DatagramSocket;
  Wakeup() = default;
  intptr_t a_ = -1, b_ = -1;  // pipe ends (Linux), event handle (Windows)
};

// Datagrams in, and the replies to them out, of one batched system call
// where the OS has one. Receive buffers are allocated once and left
// uninitialised, so only the pages datagrams land in are touched.
struct DatagramBatch {
  static constexpr size_t kSize = 16;
  static constexpr size_t kMaxDatagram = 65535;

  std::unique_ptr<uint8_t[]> bufs{new uint8_t[kSize * kMaxDatagram]};
  size_t lens[kSize];
  sockaddr_storage from[kSize];
  socklen_t fromLens[kSize];
  // Reply `slot` goes to the sender of datagram replyTo[slot].
  const uint8_t* replyData[kSize];
  size_t replyLens[kSize];
  size_t replyTo[kSize];
  int replyErr[kSize];  // after SendReplies: 0 or the errno of a failed send

  uint8_t* buf(size_t i) { return bufs.get() + i * kMaxDatagram; }
  const sockaddr* sender(size_t i) const { return reinterpret_cast<const sockaddr*>(&from[i]); }
  void setReply(size_t slot, size_t to, const uint8_t* data, size_t n) {
    replyTo[slot] = to;
    replyData[slot] = data;
    replyLens[slot] = n;
  }
};

class DatagramSocket {
 public:
  DatagramSocket() = default;
  ~DatagramSocket() { Close(); }
  DatagramSocket(DatagramSocket&& o) noexcept;
  DatagramSocket& operator=(DatagramSocket&& o) noexcept;
  DatagramSocket(const DatagramSocket&) = delete;
  DatagramSocket& operator=(const DatagramSocket&) = delete;

  // A non-blocking UDP socket of `family` that child processes do not
  // inherit; IPv6 sockets are IPv6-only. Fails with "socket: <text>" or
  // "setsockopt: <text>", the errno kept.
  static common::Result<DatagramSocket> Open(int family);
  // Fails with "bind: <text>" ("bind: address already in use"), errno kept.
  common::Status Bind(const sockaddr* addr, socklen_t len);
  int LocalPort() const;
  bool IsOpen() const { return handle_ != kNoSocket; }
  void Close();

  // Datagrams received without waiting: a count > 0, 0 when none is waiting,
  // or -errno.
  int Receive(DatagramBatch& batch) const;
  // Sends replies 0..count-1; a reply that cannot go out is skipped and its
  // replyErr set.
  void SendReplies(DatagramBatch& batch, size_t count) const;
  // One datagram; 0, kShortWrite, or the errno of the failure.
  // `timeoutSeconds` > 0 bounds a send that would block.
  static constexpr int kShortWrite = -1;
  int SendTo(const uint8_t* data, size_t n, const sockaddr* to, socklen_t toLen, int timeoutSeconds = 0) const;
  // Returns when a datagram may be waiting or `wake` was signalled.
  void WaitReadable(const Wakeup& wake) const;

 private:
  SocketHandle handle_ = kNoSocket;
  intptr_t event_ = 0;  // Windows: the event FD_READ signals
};

}  // namespace platform
