// The platform layer's cases that hold on every system: a port belongs to
// one socket, and a file held open by one of our readers can still be
// replaced.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/file_read.h"
#include "common/file_write.h"
#include "common/path_text.h"
#include "platform/datagram_socket.h"
#include "platform/files.h"
#include "platform/net.h"

using namespace platform;

namespace {

sockaddr_in ipv4(const char* addr, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, addr, &a.sin_addr);
  return a;
}

struct TempDir {
  std::string path = MakeTempDir("corvane-platform-test-");
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(common::PathFromUtf8(path), ec);
  }
};

}  // namespace

// UPS-01 on 0.0.0.0:P and UPS-02 on 127.0.0.1:P must not both run: the
// second bind fails, whichever came first.
TEST(DatagramSocket, WildcardAndSpecificBindsNeverSharePort) {
  const struct {
    const char *first, *second;
  } cases[] = {{"0.0.0.0", "127.0.0.1"}, {"127.0.0.1", "0.0.0.0"}, {"127.0.0.1", "127.0.0.1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    auto first = DatagramSocket::Open(AF_INET);
    ASSERT_TRUE(first.ok()) << first.error().Message();
    const sockaddr_in any = ipv4(c.first, 0);
    ASSERT_TRUE(first->Bind(reinterpret_cast<const sockaddr*>(&any), sizeof any).ok());
    const int port = first->LocalPort();
    auto second = DatagramSocket::Open(AF_INET);
    ASSERT_TRUE(second.ok());
    const sockaddr_in same = ipv4(c.second, port);
    auto bound = second->Bind(reinterpret_cast<const sockaddr*>(&same), sizeof same);
    ASSERT_FALSE(bound.ok());
    EXPECT_EQ(bound.error().Message(), "bind: address already in use");
  }
}

// A save that meets one of our own readers (the page reading a file, a
// second copy reading bridge.json) waits for it rather than failing.
TEST(Files, ReplacedWhileOurOwnReaderHoldsIt) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  const std::string path = tmp.path + "/rack.json";
  ASSERT_TRUE(common::ReplaceFileAtomic(path, "old").ok());
  const int reader = common::OpenFile(path, O_RDONLY);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  std::thread done([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::close(reader);
  });
  auto replaced = common::ReplaceFileAtomic(path, "new");
  done.join();
  ASSERT_TRUE(replaced.ok()) << replaced.error().Message();
  EXPECT_EQ(*common::ReadRegularFile(path, 100), "new");
}
