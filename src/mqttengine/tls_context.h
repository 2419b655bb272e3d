// The OpenSSL context of one broker connection, made here rather than by the
// client library so that the minimum protocol version, the trusted roots and
// the host check are exactly the publisher's, and so that a failed handshake
// can say why.
#pragma once

#include <memory>
#include <string>

#include <openssl/ssl.h>

#include "common/result.h"
#include "mqttengine/tls.h"

namespace mqttengine {

// What the handshake callbacks saw during one connection attempt. Written and
// read only on the thread that drives the connection.
struct HandshakeNotes {
  std::string VerifyError;  // why the broker's certificate was refused
  int SocketError = 0;      // the first hard socket error of the attempt
  void Clear() { *this = HandshakeNotes{}; }
};

struct SSLContextFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using SSLContextPtr = std::unique_ptr<SSL_CTX, SSLContextFree>;

struct ClientTLSContext {
  SSLContextPtr Context;
  // How the broker's certificate is checked, in words for the inspector:
  // "checks the broker's certificate against the CA file /x/ca.crt" (or
  // against the system's roots), or "does not check the broker's certificate
  // (verification skipped)".
  std::string Trust;
};

// TLS 1.2 or later; the CA file's certificates as the only trusted roots (the
// platform's roots without one); the broker's certificate checked against
// `host` (a name or an IP address) unless verification is skipped; the client
// certificate when configured. `notes` must outlive the context.
common::Result<ClientTLSContext> newClientTLSContext(const TLSConfig& tls, const std::string& host,
                                                     HandshakeNotes* notes);

// The reason part of an OpenSSL error line ("error:0A000086:SSL
// routines::certificate verify failed" -> "certificate verify failed").
std::string openSSLReason(std::string_view line);

}  // namespace mqttengine
