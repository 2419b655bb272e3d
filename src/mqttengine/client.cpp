#include "mqttengine/client.h"

#include <mqtt/async_client.h>

namespace mqttengine {

namespace {

constexpr auto kKeepAlive = std::chrono::seconds(30);
constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kMinRetry = std::chrono::seconds(1);
constexpr auto kMaxRetry = std::chrono::minutes(10);
constexpr auto kWaitSlice = std::chrono::milliseconds(50);

std::string exceptionText(const mqtt::exception& e) {
  std::string msg = e.get_message();
  return msg.empty() ? std::string(e.what()) : msg;
}

template <typename Tok>
WaitResult waitToken(const Tok& tok, std::chrono::milliseconds limit, const Client::AbortCheck& abort) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  try {
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return {WaitOutcome::TimedOut, {}};
      if (abort && abort()) return {WaitOutcome::Aborted, {}};
      const auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, kWaitSlice);
      if (tok->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(slice) +
                        std::chrono::milliseconds(1))) {
        return {WaitOutcome::Done, {}};
      }
    }
  } catch (const mqtt::exception& e) {
    return {WaitOutcome::Failed, exceptionText(e)};
  } catch (const std::exception& e) {
    return {WaitOutcome::Failed, e.what()};
  }
}

}  // namespace

common::Result<std::unique_ptr<Client>> Client::Create(const ClientOptions& opts, ConnectedHandler onConnected,
                                                       LostHandler onLost) {
  std::unique_ptr<Client> c(new Client());
  c->opts_ = opts;
  try {
    c->cli_ = std::make_unique<mqtt::async_client>(opts.ServerURI, opts.ClientID);
  } catch (const mqtt::exception& e) {
    return common::Error(exceptionText(e));
  } catch (const std::exception& e) {
    return common::Error(e.what());
  }
  c->cli_->set_connected_handler([cb = std::move(onConnected)](const std::string&) {
    if (cb) cb();
  });
  c->cli_->set_connection_lost_handler([cb = std::move(onLost)](const std::string& cause) {
    if (cb) cb(cause);
  });
  return c;
}

Client::~Client() = default;

WaitResult Client::Connect(std::chrono::milliseconds limit, const AbortCheck& abort) {
  mqtt::ssl_options ssl;
  // A no-op with OpenSSL 3 (whose policy already refuses anything older than
  // TLS 1.2); set so the intent survives a library that honours it.
  ssl.set_ssl_version(MQTT_SSL_VERSION_TLS_1_2);
  ssl.set_enable_server_cert_auth(!opts_.TLS.InsecureSkipVerify);
  ssl.set_verify(!opts_.TLS.InsecureSkipVerify);
  if (!opts_.TLS.CAFile.empty()) ssl.set_trust_store(opts_.TLS.CAFile);
  if (!opts_.TLS.ClientCertFile.empty()) {
    ssl.set_key_store(opts_.TLS.ClientCertFile);
    ssl.set_private_key(opts_.TLS.ClientKeyFile);
  }
  // No TLS error handler: in this client library version the handler's
  // context points at a copy of the options that no longer exists by the
  // time a handshake fails, so the client's generic text is all we get.

  mqtt::connect_options co;
  co.set_keep_alive_interval(kKeepAlive);
  co.set_connect_timeout(kConnectTimeout);
  co.set_clean_session(true);
  co.set_automatic_reconnect(kMinRetry, kMaxRetry);
  co.set_mqtt_version(MQTTVERSION_3_1_1);
  co.set_ssl(std::move(ssl));
  if (opts_.Credentials) {
    co.set_user_name(opts_.Credentials->first);
    co.set_password(opts_.Credentials->second);
  }

  mqtt::token_ptr tok;
  try {
    tok = cli_->connect(co);
  } catch (const mqtt::exception& e) {
    return {WaitOutcome::Failed, exceptionText(e)};
  } catch (const std::exception& e) {
    return {WaitOutcome::Failed, e.what()};
  }
  return waitToken(tok, limit, abort);
}

bool Client::IsConnected() const {
  try {
    return cli_->is_connected();
  } catch (...) {
    return false;
  }
}

WaitResult Client::Publish(const std::string& topic, const std::string& payload, std::chrono::milliseconds limit,
                           const AbortCheck& abort) {
  mqtt::delivery_token_ptr tok;
  try {
    tok = cli_->publish(mqtt::make_message(topic, payload, 1, false));
  } catch (const mqtt::exception& e) {
    return {WaitOutcome::Failed, exceptionText(e)};
  } catch (const std::exception& e) {
    return {WaitOutcome::Failed, e.what()};
  }
  return waitToken(tok, limit, abort);
}

void Client::Disconnect(std::chrono::milliseconds quiesce) {
  try {
    auto tok = cli_->disconnect(static_cast<int>(quiesce.count()));
    waitToken(tok, quiesce + std::chrono::milliseconds(250), {});
  } catch (...) {
    // Closing is best effort; the client is destroyed next anyway.
  }
}

}  // namespace mqttengine
