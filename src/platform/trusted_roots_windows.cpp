#include "platform/trusted_roots.h"

#include <windows.h>
#include <wincrypt.h>

#include <openssl/err.h>

#include "platform/win32.h"

namespace platform {

common::Result<std::string> AddSystemTrustedRoots(X509_STORE* store) {
  // The user's view of the ROOT store: the machine's roots, the user's own,
  // and those group policy adds.
  HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
  if (roots == nullptr) return common::Error("open the Windows ROOT certificate store: " + Win32ErrorText(GetLastError()));
  int added = 0;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(roots, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(roots, c)) {
    const unsigned char* der = c->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &der, static_cast<long>(c->cbCertEncoded));
    if (x == nullptr) continue;
    // A root already in the store (the same certificate twice) is no error.
    if (X509_STORE_add_cert(store, x) == 1) ++added;
    X509_free(x);
  }
  ERR_clear_error();
  CertCloseStore(roots, 0);
  if (added == 0) return common::Error("the Windows ROOT certificate store holds no usable certificate");
  return "the Windows ROOT certificate store (" + std::to_string(added) + " certificates)";
}

}  // namespace platform
