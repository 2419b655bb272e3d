/*
 * Checks POSIX platform helpers: the single-instance lock, seen from a forked child, folder
 * validation, secret encryption with a per-user key file and its fallback folder, locating the
 * scan worker, and the XDG data home. Cases work in a fresh folder under /tmp made by TempDir and
 * removed with it. Environment variables are changed for one scope by EnvVar or saved and restored
 * by hand. The secrets cases set XDG_CONFIG_HOME or HOME before each call because those decide
 * where the key file lives.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/instance_lock.h"
#include "platform/open_folder.h"
#include "platform/program_files.h"
#include "platform/secrets.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/platform-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place; path copies the result before tmpl goes out of scope.
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Whether another process can take the lock right now.
bool lockableFromChild(const std::string& path) {
  // The attempt has to come from another process, so the child tries the lock and reports through
  // its exit code. _exit skips the exit handlers copied from the parent.
  const pid_t pid = fork();
  if (pid == 0) {
    auto r = AcquireSingleInstanceLock(path, "t");
    _exit(r.ok() && r->Acquired ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Only a normal exit with code 0 means the child got the lock.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}  // namespace

TEST(InstanceLock, SecondHolderRefusedUntilReleased) {
  TempDir tmp;
  // The state folder does not exist yet; a successful acquire shows the lock creates it.
  const std::string path = (tmp.path / "state" / "instance.lock").string();
  auto first = AcquireSingleInstanceLock(path, "Corvane SNMP Simulator");
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first->Acquired);
  std::ifstream in(path);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  // The lock file holds the holder's pid and a newline.
  EXPECT_EQ(content, std::to_string(getpid()) + "\n");
  EXPECT_FALSE(lockableFromChild(path));
  first->Lock->Release();
  // A second Release must be harmless; after it another process can take the lock.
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
    // rfind at position 0 checks a prefix only, since the tail of the message comes from the
    // system.
    EXPECT_EQ(r.error().Message().rfind(c.want, 0), 0u) << r.error().Message();
  }
  // A trailing "/./" is normalised away, so the folder's own path comes back.
  EXPECT_EQ(*validateFolder(tmp.path.string() + "/./"), tmp.path.string());
}

TEST(Secrets, ProtectedAtRestAndPlainStillRead) {
  TempDir tmp;
  // Sends the key file into the temporary folder.
  setenv("XDG_CONFIG_HOME", tmp.path.c_str(), 1);
  auto enc = ProtectSecret("maplesyrup");
  ASSERT_TRUE(enc.ok()) << enc.error().Message();
  EXPECT_EQ(enc->rfind("enc:v1:", 0), 0u);
  EXPECT_EQ(enc->find("maplesyrup"), std::string::npos);
  // Two encryptions of the same text differ, so equal stored strings never reveal equal passwords.
  EXPECT_NE(*enc, *ProtectSecret("maplesyrup"));  // fresh nonce each time
  EXPECT_EQ(*UnprotectSecret(*enc), "maplesyrup");
  // Text without the prefix passes through as plain text, and an empty secret stays empty.
  EXPECT_EQ(*UnprotectSecret("plain text"), "plain text");
  EXPECT_EQ(*ProtectSecret(""), "");
  // The key file is readable and writable by its owner only (mode 0600).
  EXPECT_EQ(fs::status(SecretKeyPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::string tampered = *enc;
  // Flips one character near the end between A and B, so it always changes; the altered value must
  // fail to decrypt.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(UnprotectSecret(tampered).ok());
  // A prefixed value whose body cannot be decoded is an error, not plain text.
  EXPECT_FALSE(UnprotectSecret("enc:v1:@@@").ok());
}

TEST(ProgramFiles, ScanWorkerBesideTheProgramOrInTheInstallLayout) {
  TempDir tmp;
  const fs::path bin = tmp.path / "bin";
  const fs::path beside = bin / kScanWorkerName;
  // The install-layout path is built from the CORVANE_SCAN_WORKER_FROM_BIN relative path and
  // normalised, so it compares equal to what locateProgramFiles returns.
  const fs::path helper = (bin / CORVANE_SCAN_WORKER_FROM_BIN / kScanWorkerName).lexically_normal();
  auto place = [](const fs::path& p, fs::perms mode) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, mode);
  };
  const auto exec = fs::perms::owner_all;
  const auto plain = fs::perms::owner_read | fs::perms::owner_write;
  const struct {
    const char* what;
    bool besideExists, helperExists;
    fs::perms helperMode;
    bool installed;
  } cases[] = {
      {"build folder", true, false, exec, false},
      {"installed", false, true, exec, true},
      {"both: the build folder's rule first", true, true, exec, false},
      {"helper not executable", false, true, plain, false},
      {"neither", false, false, exec, false},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty bin folder, so no file from the previous case is left behind.
    fs::remove_all(tmp.path);
    fs::create_directories(bin);
    if (c.besideExists) place(beside, exec);
    if (c.helperExists) place(helper, c.helperMode);
    const ProgramFiles f = locateProgramFiles((bin / "corvane-sim").string());
    EXPECT_EQ(f.Installed, c.installed) << c.what;
    // A worker beside the program wins when present; the helper counts only when it exists and is
    // executable. With neither, the beside path is still reported.
    EXPECT_EQ(f.ScanWorker, (c.installed ? helper : beside).string()) << c.what;
    EXPECT_EQ(f.Executable, (bin / "corvane-sim").string()) << c.what;
  }
}

TEST(ProgramFiles, UserDataHomeFollowsTheXDGRules) {
  const std::string savedXDG = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
  const std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", "/home/lab", 1);
  setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(UserDataHome(), "/srv/data");
  // A relative XDG_DATA_HOME is ignored, as the XDG rules require, and HOME/.local/share is used
  // instead.
  setenv("XDG_DATA_HOME", "relative/data", 1);  // ignored: not absolute
  EXPECT_EQ(UserDataHome(), "/home/lab/.local/share");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(UserDataHome(), "/home/lab/.local/share");
  unsetenv("HOME");
  // With neither variable set there is no data home, and the empty string is returned.
  EXPECT_EQ(UserDataHome(), "");
  setenv("HOME", savedHome.c_str(), 1);
  if (!savedXDG.empty()) setenv("XDG_DATA_HOME", savedXDG.c_str(), 1);
}

namespace {

// Sets (or, with nullptr, removes) an environment variable for one scope.
class EnvVar {
 public:
  // name_ keeps the pointer, not a copy, so the name must outlive the object; string literals do.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores the saved value, or removes the variable if it was unset before.
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

// Without a per-user folder that can be made, the key goes to the fallback
// folder, never into a world-writable one such as /tmp.
TEST(Secrets, KeyFallsBackToTheStateFolderWithoutAUserFolder) {
  TempDir tmp;
  const std::string blocker = (tmp.path / "a-file").string();
  std::ofstream(blocker) << "x";
  const struct {
    const char* what;
    std::optional<std::string> xdg, home;
  } cases[] = {
      {"no HOME, no XDG_CONFIG_HOME", std::nullopt, std::nullopt},
      {"HOME is a file", std::nullopt, blocker},
      {"XDG_CONFIG_HOME below a file", blocker + "/config", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The case's index (&c - cases) gives each case its own state folder, so no key carries over
    // between cases.
    const fs::path state = tmp.path / (std::string("state-") + std::to_string(&c - cases));
    fs::create_directories(state);
    SetFallbackKeyFolder(state.string());
    // Declared after SetFallbackKeyFolder, so both variables are restored at the end of each
    // iteration.
    EnvVar xdgVar("XDG_CONFIG_HOME", c.xdg ? c.xdg->c_str() : nullptr);
    EnvVar homeVar("HOME", c.home ? c.home->c_str() : nullptr);
    auto enc = ProtectSecret("service-user-pass");
    ASSERT_TRUE(enc.ok()) << enc.error().Message();
    EXPECT_EQ(*UnprotectSecret(*enc), "service-user-pass");
    // The key ends up as secret.key in the fallback folder, with mode 0600.
    EXPECT_EQ(SecretKeyPath(), (state / "secret.key").string());
    EXPECT_EQ(fs::status(state / "secret.key").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  // With the fallback cleared and both variables unset, no folder is left, and encryption fails
  // with this message.
  SetFallbackKeyFolder("");
  {
    SCOPED_TRACE("no folder at all");
    EnvVar xdgVar("XDG_CONFIG_HOME", nullptr);
    EnvVar homeVar("HOME", nullptr);
    auto enc = ProtectSecret("nowhere");
    ASSERT_FALSE(enc.ok());
    EXPECT_EQ(enc.error().Message(), "no folder for the credential key: neither XDG_CONFIG_HOME nor HOME is set");
  }
}

// A key file that is not this user's own, or that others may read, is
// refused with a clear error and left exactly as it is.
TEST(Secrets, KeyOpenToOthersOrOfAnotherUserIsRefused) {
  TempDir tmp;
  EnvVar xdgVar("XDG_CONFIG_HOME", tmp.path.c_str());
  const fs::path key = tmp.path / "corvane-snmp-simulator" / "secret.key";
  ASSERT_TRUE(ProtectSecret("x").ok());
  std::ifstream in(key, std::ios::binary);
  const std::string original{std::istreambuf_iterator<char>(in), {}};

  // Adding group and others read gives mode 0644, which must be refused with the mode and the
  // chmod hint in the message.
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  auto open = ProtectSecret("x");
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.error().Message(), "credential key " + key.string() +
                                        " is open to other users (mode 0644); allow only its owner (chmod 600)");
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);

  // Changing a file's owner needs root, so the foreign-owner check runs only as root, then gives
  // the file back to root.
  if (geteuid() == 0) {
    ASSERT_EQ(::chown(key.c_str(), 4242, 4242), 0);
    auto foreign = ProtectSecret("x");
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error().Message(), "credential key " + key.string() + " is owned by another user (uid 4242)");
    ASSERT_EQ(::chown(key.c_str(), 0, 0), 0);
  }
  std::ifstream again(key, std::ios::binary);
  // Neither refusal altered the key file; its bytes match the copy read earlier, and with mode
  // 0600 restored it works again.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), original);
  EXPECT_TRUE(ProtectSecret("x").ok());
}

// A passphrase that happens to start with the protected prefix is protected
// and comes back as typed; a stored value that cannot be decrypted is kept.
TEST(Secrets, PrefixLookalikesRoundTripAndForeignValuesAreKept) {
  TempDir tmp;
  EnvVar xdgVar("XDG_CONFIG_HOME", tmp.path.c_str());
  // Plaintexts that already start with the prefix are still encrypted (the output differs) and
  // come back exactly as typed.
  for (const std::string& plain : std::vector<std::string>{"enc:v1:", "enc:v1:hello", "enc:v1:" + std::string(60, 'A')}) {
    SCOPED_TRACE(plain);
    auto enc = ProtectSecret(plain);
    ASSERT_TRUE(enc.ok());
    EXPECT_NE(*enc, plain);
    EXPECT_EQ(*UnprotectSecret(*enc), plain);
  }
  const std::string foreign = "enc:v1:" + std::string(80, 'B');
  EXPECT_FALSE(UnprotectSecret(foreign).ok());
  // A prefixed value that cannot be decrypted is returned unchanged by ProtectSecret, while
  // UnprotectSecret reports it as an error.
  EXPECT_EQ(*ProtectSecret(foreign), foreign);
}
