/*
 * Builds the OpenSSL client context for one connection attempt and records why a handshake fails.
 * The caller's HandshakeNotes pointer is stored as the context's app data; the verify and info
 * callbacks find it through the SSL object and write the first certificate refusal and the first
 * hard socket error into it. Setup errors take their text from the last OpenSSL error, trimmed by
 * openSSLReason.
 */
#include "mqttengine/tls_context.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "platform/client_sockets.h"
#include "platform/trusted_roots.h"

namespace mqttengine {

namespace {

HandshakeNotes* notesOf(const SSL* ssl) {
  // Notes hang off the context, not the SSL object, so every connection made from one context
  // shares one HandshakeNotes.
  return static_cast<HandshakeNotes*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
}

// Keeps OpenSSL's decision and remembers the first reason for refusing.
int verifyCallback(int ok, X509_STORE_CTX* store) {
  // Returning ok unchanged leaves OpenSSL's verdict intact; later refusals in the same chain do
  // not overwrite the first.
  if (ok) return ok;
  const auto* ssl = static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  HandshakeNotes* notes = ssl ? notesOf(ssl) : nullptr;
  if (notes && notes->VerifyError.empty()) {
    notes->VerifyError = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
  }
  return ok;
}

// A refused or reset connection surfaces only as a failed handshake step,
// which the client library takes for "try again"; the socket error is
// remembered here so the attempt can end with it.
void infoCallback(const SSL* ssl, int where, int ret) {
  // Read before anything else so no later call can overwrite the socket error.
  const int err = platform::LastSocketError();
  if (!(where & SSL_CB_EXIT) || ret >= 0) return;
  // Only a failing step caused by the underlying I/O matters here; errors that
  // IsTransientSocketError accepts are ignored and the first other one is kept.
  if (SSL_get_error(ssl, ret) != SSL_ERROR_SYSCALL) return;
  HandshakeNotes* notes = notesOf(ssl);
  if (notes && notes->SocketError == 0 && !platform::IsTransientSocketError(err)) notes->SocketError = err;
}

int noPassphrase(char*, int, int, void*) { return -1; }

std::string lastOpenSSLReason() {
  const unsigned long e = ERR_peek_last_error();
  std::string reason;
  if (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    reason = openSSLReason(buf);
  }
  ERR_clear_error();
  // Uses the most recent queued error, then empties the queue; with none queued the text is
  // "unknown error".
  return reason.empty() ? "unknown error" : reason;
}

}  // namespace

std::string openSSLReason(std::string_view line) {
  // error:CODE:LIBRARY:FUNCTION:REASON
  size_t pos = 0;
  for (int field = 0; field < 4; ++field) {
    const size_t colon = line.find(':', pos);
    // With fewer than four colons the line is returned whole, e.g. "a:b:c"; an empty field between
    // adjacent colons still counts as one.
    if (colon == std::string_view::npos) return std::string(line);
    pos = colon + 1;
  }
  return std::string(line.substr(pos));
}

common::Result<ClientTLSContext> newClientTLSContext(const TLSConfig& tls, const std::string& host,
                                                     HandshakeNotes* notes) {
  ERR_clear_error();
  SSLContextPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return common::Error("create TLS context: " + lastOpenSSLReason());
  SSL_CTX_set_app_data(ctx.get(), notes);
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_default_passwd_cb(ctx.get(), noPassphrase);
  SSL_CTX_set_info_callback(ctx.get(), infoCallback);

  std::string trust;
  if (tls.InsecureSkipVerify) {
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    trust = "does not check the broker's certificate (verification skipped)";
  } else {
    if (tls.CAFile.empty()) {
      auto roots = platform::AddSystemTrustedRoots(SSL_CTX_get_cert_store(ctx.get()));
      if (!roots) return common::Error::Wrap("load trusted certificates", roots.error());
      trust = "checks the broker's certificate against " + *roots;
    } else if (SSL_CTX_load_verify_file(ctx.get(), tls.CAFile.c_str()) != 1) {
      return common::Error("load trusted certificates: " + lastOpenSSLReason());
    } else {
      trust = "checks the broker's certificate against the CA file " + tls.CAFile;
    }
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx.get());
    // An IP address is matched against the certificate's IP entries, a name
    // against its DNS names.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
      ERR_clear_error();
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) {
        return common::Error("set the expected broker name: " + lastOpenSSLReason());
      }
    }
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, verifyCallback);
  }

  if (!tls.ClientCertFile.empty()) {
    // All three steps must succeed; the last one checks that the loaded key matches the loaded
    // certificate.
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), tls.ClientCertFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), tls.ClientKeyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1) {
      return common::Error("load mTLS client certificate/key: " + lastOpenSSLReason());
    }
  }
  ERR_clear_error();
  return ClientTLSContext{std::move(ctx), std::move(trust)};
}

}  // namespace mqttengine
