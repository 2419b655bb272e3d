#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/instance_lock.h"
#include "platform/open_folder.h"
#include "platform/secrets.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/platform-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Whether another process can take the lock right now.
bool lockableFromChild(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    auto r = AcquireSingleInstanceLock(path, "t");
    _exit(r.ok() && r->Acquired ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}  // namespace

TEST(InstanceLock, SecondHolderRefusedUntilReleased) {
  TempDir tmp;
  const std::string path = (tmp.path / "state" / "instance.lock").string();
  auto first = AcquireSingleInstanceLock(path, "Corvane SNMP Simulator");
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first->Acquired);
  std::ifstream in(path);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, std::to_string(getpid()) + "\n");
  EXPECT_FALSE(lockableFromChild(path));
  first->Lock->Release();
  first->Lock->Release();
  EXPECT_TRUE(lockableFromChild(path));
}

TEST(OpenFolder, RejectsWhatIsNotAFolder) {
  TempDir tmp;
  std::ofstream(tmp.path / "file") << "x";
  const struct {
    std::string in, want;
  } cases[] = {
      {"  ", "target folder does not exist or is not a directory: empty path"},
      {(tmp.path / "file").string(), "target folder does not exist or is not a directory: " + (tmp.path / "file").string() + " is a file"},
      {(tmp.path / "nope" / "..//nope").string(), "target folder does not exist or is not a directory (" + (tmp.path / "nope").string() + "): "},
  };
  for (const auto& c : cases) {
    auto r = validateFolder(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().Message().rfind(c.want, 0), 0u) << r.error().Message();
  }
  EXPECT_EQ(*validateFolder(tmp.path.string() + "/./"), tmp.path.string());
}

TEST(Secrets, ProtectedAtRestAndPlainStillRead) {
  TempDir tmp;
  setenv("XDG_CONFIG_HOME", tmp.path.c_str(), 1);
  auto enc = ProtectSecret("maplesyrup");
  ASSERT_TRUE(enc.ok()) << enc.error().Message();
  EXPECT_EQ(enc->rfind("enc:v1:", 0), 0u);
  EXPECT_EQ(enc->find("maplesyrup"), std::string::npos);
  EXPECT_NE(*enc, *ProtectSecret("maplesyrup"));  // fresh nonce each time
  EXPECT_EQ(*UnprotectSecret(*enc), "maplesyrup");
  EXPECT_EQ(*UnprotectSecret("plain text"), "plain text");
  EXPECT_EQ(*ProtectSecret(""), "");
  EXPECT_EQ(fs::status(SecretKeyPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::string tampered = *enc;
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(UnprotectSecret(tampered).ok());
  EXPECT_FALSE(UnprotectSecret("enc:v1:@@@").ok());
}
