#include "platform/secrets.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "common/text.h"

namespace platform {

using common::Error;

namespace {

constexpr size_t kKeyLen = 32, kNonceLen = 12, kTagLen = 16;
std::mutex keyMu;

common::Result<std::string> loadOrCreateKey() {
  std::lock_guard lock(keyMu);
  const std::string path = SecretKeyPath();
  std::string key(kKeyLen, '\0');
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t n = ::read(fd, key.data(), kKeyLen);
    ::close(fd);
    if (n != static_cast<ssize_t>(kKeyLen)) return Error("credential key " + path + " is damaged");
    return key;
  }
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) return Error("create credential key folder: " + ec.message());
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeyLen) != 1) return Error("no secure random source");
  const std::string tmp = path + ".tmp";
  fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Error(std::string("create credential key: ") + std::strerror(errno));
  const bool ok = ::write(fd, key.data(), kKeyLen) == static_cast<ssize_t>(kKeyLen) && ::fsync(fd) == 0;
  ::close(fd);
  // link() fails when another process created the key first; then use theirs.
  if (!ok || (::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST)) {
    ::unlink(tmp.c_str());
    return Error("write credential key " + path);
  }
  ::unlink(tmp.c_str());
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::read(fd, key.data(), kKeyLen) != static_cast<ssize_t>(kKeyLen)) {
    if (fd >= 0) ::close(fd);
    return Error("read credential key " + path);
  }
  ::close(fd);
  return key;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

std::string SecretKeyPath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.config";
  }
  return base + "/corvane-snmp-simulator/secret.key";
}

bool IsProtected(const std::string& stored) { return stored.rfind(kProtectedPrefix, 0) == 0; }

common::Result<std::string> ProtectSecret(const std::string& plain) {
  if (plain.empty()) return std::string();
  auto key = loadOrCreateKey();
  if (!key) return key.error();
  unsigned char nonce[kNonceLen];
  if (RAND_bytes(nonce, kNonceLen) != 1) return Error("no secure random source");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(reinterpret_cast<char*>(nonce), kNonceLen);
  out.resize(kNonceLen + plain.size() + kTagLen);
  auto* ct = reinterpret_cast<unsigned char*>(out.data()) + kNonceLen;
  int len = 0, fin = 0;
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

common::Result<std::string> UnprotectSecret(const std::string& stored) {
  if (!IsProtected(stored)) return stored;
  auto raw = common::Base64Decode(std::string_view(stored).substr(std::strlen(kProtectedPrefix)));
  if (!raw || raw->size() < kNonceLen + kTagLen) return Error("stored credential is damaged");
  auto key = loadOrCreateKey();
  if (!key) return key.error();
  const auto* p = reinterpret_cast<const unsigned char*>(raw->data());
  const size_t ctLen = raw->size() - kNonceLen - kTagLen;
  std::string plain(ctLen, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0, fin = 0;
  std::string tag(raw->substr(kNonceLen + ctLen));
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key->data()), p) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, p + kNonceLen,
                        static_cast<int>(ctLen)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) != 1) {
    return Error("stored credential cannot be decrypted with this user's key");
  }
  return plain;
}

}  // namespace platform
