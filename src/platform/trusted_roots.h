// The system's trusted root certificates for a TLS client. OpenSSL reads the
// distribution's bundle on Linux by itself, but never the Windows
// certificate store, where the roots every broker's chain ends in live.
#pragma once

#include <openssl/x509.h>

#include <string>

#include "common/result.h"

namespace platform {

// Adds the system's roots to `store`; the words that name where they came
// from ("the Windows ROOT certificate store (N certificates)").
common::Result<std::string> AddSystemTrustedRoots(X509_STORE* store);

}  // namespace platform
