/*
 * Points the store at OpenSSL's default certificate file and folder and returns a fixed
 * description on success.
 */
#include "platform/trusted_roots.h"

namespace platform {

common::Result<std::string> AddSystemTrustedRoots(X509_STORE* store) {
  if (X509_STORE_set_default_paths(store) != 1) return common::Error("load the system's trusted certificates");
  return std::string("the system's trusted certificates");
}

}  // namespace platform
