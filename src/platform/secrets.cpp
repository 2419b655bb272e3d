#include "platform/secrets.h"

#include <cstring>
#include <mutex>
#include <set>

#include "platform/secrets_form.h"

namespace platform {

namespace {

// Stored values that could not be decrypted (another user's key, a damaged
// text, the other OS's form). Saving one again must keep it exactly as it was.
std::mutex keptMu;
std::set<std::string> keptAsStored;

void keepAsStored(const std::string& stored) {
  std::lock_guard lock(keptMu);
  if (keptAsStored.size() < 4096) keptAsStored.insert(stored);
}

bool isKeptAsStored(const std::string& value) {
  std::lock_guard lock(keptMu);
  return keptAsStored.count(value) > 0;
}

bool hasPrefix(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

bool IsProtected(const std::string& stored) {
  return hasPrefix(stored, kLinuxProtectedPrefix) || hasPrefix(stored, kWindowsProtectedPrefix);
}

common::Result<std::string> ProtectSecret(const std::string& plain) {
  if (plain.empty()) return std::string();
  // Only a value read from storage that could not be decrypted is written back
  // as it is; a passphrase that merely starts like a protected value is
  // protected like any other.
  if (isKeptAsStored(plain)) return plain;
  return protectNative(plain);
}

common::Result<std::string> UnprotectSecret(const std::string& stored) {
  if (hasPrefix(stored, kProtectedPrefix)) {
    bool undecryptable = false;
    auto plain = unprotectNative(std::string_view(stored).substr(std::strlen(kProtectedPrefix)), &undecryptable);
    if (!plain && undecryptable) keepAsStored(stored);
    return plain;
  }
  for (const auto& [prefix, os] : {std::pair{kLinuxProtectedPrefix, "Linux"}, std::pair{kWindowsProtectedPrefix, "Windows"}}) {
    if (hasPrefix(stored, prefix)) {
      keepAsStored(stored);
      return common::Error(std::string("stored credential was protected on ") + os +
                           " and cannot be read on this system");
    }
  }
  return stored;
}

}  // namespace platform
