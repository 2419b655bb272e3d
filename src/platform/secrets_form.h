// Internal to the credential protection: the shared half (secrets.cpp) tells
// the forms apart and remembers undecryptable values; each OS's file holds
// its own cipher.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace platform {

// This OS's protected form of a non-empty text.
common::Result<std::string> protectNative(const std::string& plain);

// Decrypts the Base64 text after this OS's prefix. `undecryptable` is set
// when the text itself cannot be decrypted (damaged, another user's key), as
// opposed to the key being unavailable.
common::Result<std::string> unprotectNative(std::string_view encoded, bool* undecryptable);

}  // namespace platform
