// The per-user data protection (DPAPI): the key stays with the Windows
// user's profile, so nothing is kept beside the data folder.
#include "platform/win32.h"

#include <wincrypt.h>
#include <dpapi.h>

#include "common/text.h"
#include "platform/secrets.h"
#include "platform/secrets_form.h"

namespace platform {

namespace {

// Keeps protected blobs of this program apart from other programs' blobs.
constexpr char kEntropy[] = "corvane-snmp-simulator credential";

// Wraps a buffer as a DATA_BLOB without copying it; the size is narrowed to DWORD.
DATA_BLOB blobOf(const void* data, size_t n) {
  return DATA_BLOB{static_cast<DWORD>(n), static_cast<BYTE*>(const_cast<void*>(data))};
}

}  // namespace

const char* const kProtectedPrefix = kWindowsProtectedPrefix;

// On Windows there is no key file, so there is no path to report and no fallback folder to keep.
std::string SecretKeyPath() { return {}; }

void SetFallbackKeyFolder(const std::string&) {}

common::Result<std::string> protectNative(const std::string& plain) {
  DATA_BLOB in = blobOf(plain.data(), plain.size());
  // The entropy leaves out the terminating NUL; unprotectNative passes the same bytes, and a blob
  // protected with other entropy fails there as undecryptable.
  DATA_BLOB entropy = blobOf(kEntropy, sizeof kEntropy - 1);
  DATA_BLOB out{};
  // CRYPTPROTECT_UI_FORBIDDEN makes the call fail instead of showing a prompt.
  if (!CryptProtectData(&in, L"Corvane SNMP Simulator credential", &entropy, nullptr, nullptr,
                        CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return common::Error("encrypt credential: " + Win32ErrorText(GetLastError()));
  }
  std::string text = std::string(kProtectedPrefix) + common::Base64Encode(out.pbData, out.cbData);
  // The output buffer is system-allocated and freed with LocalFree once its Base64 is taken.
  LocalFree(out.pbData);
  return text;
}

common::Result<std::string> unprotectNative(std::string_view encoded, bool* undecryptable) {
  auto raw = common::Base64Decode(encoded);
  // There is no fixed header to measure here, so only a non-Base64 or empty text counts as
  // damaged.
  if (!raw || raw->empty()) {
    *undecryptable = true;
    return common::Error("stored credential is damaged");
  }
  DATA_BLOB in = blobOf(raw->data(), raw->size());
  DATA_BLOB entropy = blobOf(kEntropy, sizeof kEntropy - 1);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    *undecryptable = true;
    return common::Error("stored credential cannot be decrypted with this user's key");
  }
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The system's plaintext buffer is wiped before it is freed; only the copy in plain is returned.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return plain;
}

}  // namespace platform
