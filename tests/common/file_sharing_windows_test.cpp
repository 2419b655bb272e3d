// Windows only: saving while another process holds the file open, as a
// virus scanner, the search indexer or a sync client does, and the
// owner-only protection of files written with mode 0600.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/file_read.h"
#include "common/file_write.h"
#include "common/path_text.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() /
           ("corvane-sharing-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string file(const char* name) const { return common::Utf8FromPath(path / name); }
};

// A handle as the indexer holds one: reading, without delete sharing, so
// the file cannot be replaced while it is open.
HANDLE holdWithoutDeleteSharing(const std::string& path) {
  return CreateFileW(common::PathFromUtf8(path).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

TEST(FileSharing, ReplaceWaitsForAReaderThatLetsGoSoon) {
  TempDir tmp;
  const std::string path = tmp.file("rack.json");
  ASSERT_TRUE(common::ReplaceFileAtomic(path, "old").ok());
  HANDLE held = holdWithoutDeleteSharing(path);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread release([held] {
    Sleep(300);
    CloseHandle(held);
  });
  auto st = common::ReplaceFileAtomic(path, "new");
  release.join();
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_EQ(*common::ReadRegularFile(path, 100), "new");
}

TEST(FileSharing, AReaderThatStaysLeavesTheFileWholeAndNoLeftovers) {
  TempDir tmp;
  const std::string path = tmp.file("rack.json");
  ASSERT_TRUE(common::ReplaceFileAtomic(path, "old").ok());
  HANDLE held = holdWithoutDeleteSharing(path);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto st = common::ReplaceFileAtomic(path, "new");
  CloseHandle(held);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().Message().find("permission denied"), std::string::npos) << st.error().Message();
  EXPECT_EQ(*common::ReadRegularFile(path, 100), "old");
  int entries = 0;
  for (const auto& e : fs::directory_iterator(tmp.path)) entries += e.path().filename() == "rack.json" ? 0 : 1;
  EXPECT_EQ(entries, 0);
}

// bridge.json's token: the user alone, whatever the folder lets others do.
// Wine accepts the descriptor but reports one made from the POSIX mode, so
// there the save itself (which fails when the descriptor is refused) is
// what can be checked.
TEST(FileSharing, Mode0600IsAnOwnerOnlyACL) {
  TempDir tmp;
  const std::string path = tmp.file("bridge.json");
  ASSERT_TRUE(common::ReplaceFileAtomic(path, "{}", 0600).ok());
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine reports file ACLs from the POSIX mode";
  }
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(common::PathFromUtf8(path).wstring().c_str(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
            ERROR_SUCCESS);
  ASSERT_NE(dacl, nullptr);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "the folder's entries are inherited";
  ASSERT_EQ(dacl->AceCount, 1);
  ACCESS_ALLOWED_ACE* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
  EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  unsigned char buf[256];
  DWORD n = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buf, sizeof buf, &n));
  CloseHandle(token);
  EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&ace->SidStart), reinterpret_cast<TOKEN_USER*>(buf)->User.Sid));
  LocalFree(sd);
}
