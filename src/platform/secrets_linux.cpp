/*
 * Keeps credentials on Linux as AES-256-GCM text under a 32-byte key file that belongs to the
 * user. protectNative and unprotectNative fetch the key through loadOrCreateKey on every call.
 * Under keyMu, that function reads an existing key file (the per-user folder's first, then the
 * fallback folder's) or creates one; SetFallbackKeyFolder and SecretKeyPath share the same lock
 * and fallback folder. readKey refuses any key whose type, owner, mode or folder would let another
 * user read or swap it. A protected value is kProtectedPrefix followed by the Base64 of nonce,
 * ciphertext and tag.
 */
#include "platform/secrets.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "common/text.h"
#include "platform/secrets_form.h"

namespace platform {

using common::Error;

namespace {

// In bytes: a 32-byte key selects AES-256, 12 bytes is GCM's standard nonce length, and 16 bytes
// is the full GCM tag, so each value grows by 28 bytes before Base64.
constexpr size_t kKeyLen = 32, kNonceLen = 12, kTagLen = 16;
constexpr const char* kKeyFolderName = "corvane-snmp-simulator";
constexpr const char* kKeyFileName = "secret.key";

std::mutex keyMu;
// Empty means no fallback, and then a per-user folder that cannot be had leaves no place for a
// key.
std::string fallbackFolder;  // guarded by keyMu

// strerror's text with its first letter lowered so it reads on inside a longer message: "No such
// file or directory" becomes "no such file or directory".
std::string sysText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// $XDG_CONFIG_HOME/corvane-snmp-simulator, else $HOME/.config/...; empty
// when neither names an absolute folder.
std::string userKeyFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/" + kKeyFolderName;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config/" + kKeyFolderName;
  return {};
}

bool exists(const std::string& path) {
  struct stat st {};
  // lstat, not stat: a symbolic link at the key path counts as existing, so it goes to readKey
  // (whose O_NOFOLLOW refuses it) rather than being replaced by a new key.
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

// An existing key: a regular file of this user that nobody else may read or
// change, in a folder that others cannot write to. Anything else is refused
// and left alone.
common::Result<std::string> readKey(const std::string& path) {
  // O_NOFOLLOW refuses a symbolic link and O_NONBLOCK keeps a FIFO at the path from stalling open;
  // the type, owner and mode are then checked on this same descriptor that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Error("open credential key " + path + ": " + sysText(errno));
  struct stat st {};
  std::string key(kKeyLen, '\0');
  common::Status problem;
  if (::fstat(fd, &st) != 0) {
    problem = Error("stat credential key " + path + ": " + sysText(errno));
  } else if (!S_ISREG(st.st_mode)) {
    problem = Error("credential key " + path + " is not a regular file");
  } else if (st.st_uid != ::geteuid()) {
    problem = Error("credential key " + path + " is owned by another user (uid " + std::to_string(st.st_uid) + ")");
  } else if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    problem = Error("credential key " + path + " is open to other users (mode " + mode +
                    "); allow only its owner (chmod 600)");
  } else if (::read(fd, key.data(), kKeyLen) != static_cast<ssize_t>(kKeyLen)) {
    problem = Error("credential key " + path + " is damaged");
  }
  ::close(fd);
  // The descriptor is already closed on every path; a refused key is only reported, never removed
  // or rewritten.
  if (!problem) return problem.error();
  struct stat dir {};
  const std::string folder = std::filesystem::path(path).parent_path().string();
  // A folder that others can write to would let them rename or replace the key file. Only the
  // others-write bit is checked, and a failing stat skips the check.
  if (::stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_IWOTH) != 0) {
    return Error("credential key folder " + folder + " is writable by other users");
  }
  return key;
}

// Makes the key's own folder (0700) inside an existing or creatable parent.
common::Status makeKeyFolder(const std::string& folder) {
  std::error_code ec;
  // Only the parent chain is made here, with default modes; the key's own folder is made by mkdir
  // below so that it gets 0700, and an existing one is accepted.
  std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ec);
  if (ec) return Error("create credential key folder " + folder + ": " + ec.message());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error("create credential key folder " + folder + ": " + sysText(errno));
  }
  struct stat st {};
  // stat follows links, so an existing folder or a link to one passes as long as it ends at a
  // directory others cannot write to; its mode is not forced to 0700.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Error("create credential key folder " + folder + ": not a directory");
  }
  if ((st.st_mode & S_IWOTH) != 0) return Error("credential key folder " + folder + " is writable by other users");
  return common::Ok();
}

common::Result<std::string> createKey(const std::string& folder) {
  if (auto st = makeKeyFolder(folder); !st) return st.error();
  const std::string path = folder + "/" + kKeyFileName;
  std::string key(kKeyLen, '\0');
  // The key is drawn before any file is touched, so a failing random source leaves nothing on
  // disk.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeyLen) != 1) return Error("no secure random source");
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error("create credential key " + path + ": " + sysText(errno));
  // fchmod sets exactly 0600 whatever the umask or the mode of a left-over .tmp file; fsync puts
  // the key on disk before link makes it visible under its real name.
  const bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, key.data(), kKeyLen) == static_cast<ssize_t>(kKeyLen) &&
                  ::fsync(fd) == 0;
  ::close(fd);
  // link() fails when another process created the key first; then use theirs.
  if (!ok || (::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST)) {
    // errno is saved before unlink can overwrite it.
    const int err = errno;
    ::unlink(tmp.c_str());
    return Error("write credential key " + path + ": " + sysText(err));
  }
  ::unlink(tmp.c_str());
  // Reading the file back means that when link met an existing key, the other process's key is the
  // one used, and that a new key passes the same checks as an old one.
  return readKey(path);
}

// Caller holds keyMu. This makes the same choice as loadOrCreateKey without touching the disk: an
// existing per-user key, then an existing fallback key, else the path where creation is first
// tried; it is empty when neither folder is known.
std::string keyPathLocked() {
  const std::string user = userKeyFolder();
  const std::string userKey = user.empty() ? "" : user + "/" + kKeyFileName;
  const std::string fallbackKey = fallbackFolder.empty() ? "" : fallbackFolder + "/" + kKeyFileName;
  if (exists(userKey)) return userKey;
  if (exists(fallbackKey)) return fallbackKey;
  return userKey.empty() ? fallbackKey : userKey;
}

// The key in use: an existing one (the per-user one first), else a new one in
// the per-user folder, else, when no such folder can be had (no home, a
// read-only home), a new one in the fallback folder.
common::Result<std::string> loadOrCreateKey() {
  // One lock covers the whole check-then-create, so two threads of this process cannot both create
  // a key.
  std::lock_guard lock(keyMu);
  const std::string user = userKeyFolder();
  const std::string userKey = user.empty() ? "" : user + "/" + kKeyFileName;
  const std::string fallbackKey = fallbackFolder.empty() ? "" : fallbackFolder + "/" + kKeyFileName;
  if (exists(userKey)) return readKey(userKey);
  if (exists(fallbackKey)) return readKey(fallbackKey);
  // This error remains the result when there is no per-user folder and no fallback folder.
  common::Result<std::string> made = Error("no folder for the credential key: neither XDG_CONFIG_HOME nor HOME is set");
  if (!user.empty()) made = createKey(user);
  // The fallback is tried only after the per-user folder failed or was unknown; when both fail,
  // the two messages are joined with "; ".
  if (!made && !fallbackFolder.empty()) {
    auto second = createKey(fallbackFolder);
    if (second) return second;
    return Error(made.error().Message() + "; " + second.error().Message());
  }
  return made;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

const char* const kProtectedPrefix = kLinuxProtectedPrefix;

void SetFallbackKeyFolder(const std::string& folder) {
  std::lock_guard lock(keyMu);
  fallbackFolder = folder;
}

std::string SecretKeyPath() {
  std::lock_guard lock(keyMu);
  return keyPathLocked();
}

// The key is fetched, and possibly created, on every call; a fresh random nonce per call makes two
// protections of the same text differ.
common::Result<std::string> protectNative(const std::string& plain) {
  auto key = loadOrCreateKey();
  if (!key) return key.error();
  unsigned char nonce[kNonceLen];
  if (RAND_bytes(nonce, kNonceLen) != 1) return Error("no secure random source");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(reinterpret_cast<char*>(nonce), kNonceLen);
  // Laid out in place as nonce, ciphertext of the text's own length (GCM adds no padding), then
  // tag: a 5-byte text gives 12+5+16 = 33 bytes, which Base64 turns into 44 characters.
  out.resize(kNonceLen + plain.size() + kTagLen);
  auto* ct = reinterpret_cast<unsigned char*>(out.data()) + kNonceLen;
  int len = 0, fin = 0;
  // The IV length is set between the two init calls because the nonce arrives only in the second;
  // the tag is taken after Final and written just past the ciphertext.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key->data()), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), ct, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), ct + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, ct + plain.size()) != 1) {
    return Error("encrypt credential");
  }
  return std::string(kProtectedPrefix) + common::Base64Encode(out.data(), out.size());
}

common::Result<std::string> unprotectNative(std::string_view encoded, bool* undecryptable) {
  auto raw = common::Base64Decode(encoded);
  // Fewer than 28 bytes cannot hold a nonce and a tag, and exactly 28 is an empty text. Damaged
  // input returns before the key is loaded, so it never causes a key to be created.
  if (!raw || raw->size() < kNonceLen + kTagLen) {
    *undecryptable = true;
    return Error("stored credential is damaged");
  }
  auto key = loadOrCreateKey();
  // A key that cannot be read or created leaves undecryptable unset, since the value may still be
  // sound under the right key.
  if (!key) return key.error();
  const auto* p = reinterpret_cast<const unsigned char*>(raw->data());
  const size_t ctLen = raw->size() - kNonceLen - kTagLen;
  std::string plain(ctLen, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0, fin = 0;
  // The last 16 bytes are the tag; it must be set before DecryptFinal, which is where a wrong key
  // or altered bytes are detected.
  std::string tag(raw->substr(kNonceLen + ctLen));
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key->data()), p) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, p + kNonceLen,
                        static_cast<int>(ctLen)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) != 1) {
    *undecryptable = true;
    return Error("stored credential cannot be decrypted with this user's key");
  }
  return plain;
}

}  // namespace platform
