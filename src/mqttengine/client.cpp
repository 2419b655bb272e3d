/*
 * Drives an MQTT connection from one thread per client: Connect, Publish and Disconnect record a
 * wish or queue a request in fields guarded by `mu`, wake that thread through `cv`, and wait with
 * waitBounded until the thread writes an outcome back. The thread's `run` loop takes queued
 * requests, starts a graceful close when asked, and then acts on its phase: Idle, then Handshake,
 * then Up. A failure before the first Up ends in Closed. Later failures go to Waiting and retry
 * with a doubling delay. Each publish carries a Ticket that the library's acknowledgement callback
 * completes, looked up by message id.
 */
#include "mqttengine/client.h"

#include <mosquitto.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stop_token>

#include "mqttengine/tls_context.h"
#include "platform/client_sockets.h"

namespace mqttengine {

namespace {

using Clock = std::chrono::steady_clock;

// Passed to mosquitto_connect_async; the library pings the broker when the link is quiet this
// long.
constexpr int kKeepAliveSec = 30;
// Limit on one handshake, checked by checkHandshake against `deadline`.
constexpr auto kConnectTimeout = std::chrono::seconds(5);
// Retry delays double from 1 s and stop growing at 10 minutes: 1, 2, 4 … 512 s, then 600 s for
// every later attempt, until a connection succeeds and resets the delay to 1 s.
constexpr auto kMinRetry = std::chrono::seconds(1);
constexpr auto kMaxRetry = std::chrono::minutes(10);
// The longest a request waits for the client's thread to pick it up, and the
// longest that thread takes to notice it should end.
constexpr int kLoopSliceMs = 20;
// Longest a caller sleeps between two calls of its abort check in waitBounded.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);
// Caps both `inFlight` (checked in send) and the library's own in-flight limit set in Create.
constexpr size_t kMaxUnacknowledged = 20;
// How long the thread waits for the socket to close after sending DISCONNECT before it gives up
// and marks the session closed.
constexpr auto kCloseGrace = std::chrono::milliseconds(250);
// Idle polling period; `cv` wakes the thread earlier when a request or wish arrives.
constexpr auto kIdleWait = std::chrono::seconds(1);

// Called by every Create; the function-local static runs its initialiser once, even when clients
// are created on several threads at once.
void initLibrary() {
  // Once per process and never undone: clients may exist until exit.
  // OpenSSL first, told to read no configuration file: the library would
  // otherwise load openssl.cnf from a folder fixed at OpenSSL's build, which
  // on Windows another local user may be able to create, and a planted
  // file can load any module into the program.
  static const int rc = (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr), mosquitto_lib_init());
  (void)rc;
}

// The library's messages as part of ours: "The connection was lost." ->
// "the connection was lost".
std::string asClause(std::string s) {
  // Only one trailing period goes, and only an ASCII capital is lowered; an empty text comes back
  // unchanged.
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// Waits for `done` (checked under `lk`) until `limit` passes or `abort` holds.
template <typename Pred>
WaitOutcome waitBounded(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lk,
                        std::chrono::milliseconds limit, const Client::AbortCheck& abort, Pred done) {
  // The deadline is fixed once, so wake-ups and abort checks do not stretch the total wait beyond
  // `limit`.
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (done()) return WaitOutcome::Done;
    const auto now = Clock::now();
    if (now >= deadline) return WaitOutcome::TimedOut;
    if (abort) {
      // The abort check runs without `mu`, so the client's thread is not held up while the
      // caller's check, which may take other locks, runs.
      lk.unlock();
      const bool stop = abort();
      lk.lock();
      if (stop) return WaitOutcome::Aborted;
      // The client's thread may have finished while the lock was released, so `done` is checked
      // again before sleeping.
      if (done()) return WaitOutcome::Done;
    }
    // Each sleep lasts at most 50 ms, so abort is polled about 120 times in a 6 s wait.
    cv.wait_until(lk, std::min(deadline, Clock::now() + kWaitSlice));
  }
}

}  // namespace

// Shared state of one client; `mu` guards the block marked as shared, and the rest is touched only
// by the thread running `run`.
struct Client::Session {
  // Idle until Connect is called; Handshake while connecting; Up once the broker accepts; Waiting
  // between retries; Closing while DISCONNECT is pending; Closed for good.
  enum class Phase { Idle, Handshake, Up, Waiting, Closing, Closed };
  // Outcome of one Publish, shared by the waiting caller and the client's thread; written under
  // `mu`.
  struct Ticket {
    bool done = false;
    WaitResult result;
  };
  struct Request {
    std::string topic, payload;
    std::shared_ptr<Ticket> ticket;
  };

  ClientOptions opts;
  ConnectedHandler onConnected;
  LostHandler onLost;
  HandshakeNotes notes;
  SSLContextPtr tls;
  mosquitto* mosq = nullptr;

  // Shared with the callers, under mu.
  std::mutex mu;
  // A condition_variable_any, because idleUntil waits with a stop_token, which only that type
  // accepts.
  std::condition_variable_any cv;
  // Set by Connect and never cleared, so a Connect that timed out or was aborted still lets the
  // thread go on with its attempt.
  bool connectWanted = false;
  // Written once, by the outcome of the first attempt; reconnections later never change it.
  std::optional<WaitResult> firstConnect;
  bool closeWanted = false;
  Clock::time_point quiesceUntil;
  bool closed = false;
  std::deque<Request> requests;
  // Atomic so that IsConnected can read it without `mu`.
  std::atomic<bool> up{false};

  // The client's thread only, including the library's callbacks (which run
  // inside mosquitto_loop on that thread).
  Phase phase = Phase::Idle;
  // Chooses between retrying (true) and closing for good (false) in attemptFailed.
  bool everUp = false;
  bool disconnectSent = false;
  Clock::time_point deadline;  // of the handshake, the pause before retrying, or closing
  std::chrono::seconds retryDelay = kMinRetry;
  // Message id from mosquitto_publish to the ticket that waits for its acknowledgement.
  std::map<int, std::shared_ptr<Ticket>> inFlight;
  std::string tlsError;        // the first TLS error the library reported in this attempt
  std::optional<int> connack;  // the broker's answer in this attempt

  ~Session() {
    if (mosq) mosquitto_destroy(mosq);  // before the TLS context it uses
  }

  void run(const std::stop_token& st);
  void idleUntil(const std::stop_token& st, Clock::time_point until);
  void startAttempt();
  void attemptFailed(WaitOutcome outcome, const std::string& why);
  void checkHandshake(int rc, int err);
  void checkUp(int rc, int err);
  void beginClose();
  void finishClose();
  void send(Request& r);
  void complete(const std::shared_ptr<Ticket>& t, WaitOutcome outcome, std::string error);
  // What went wrong, or "" when nothing more is known than the return code says.
  std::string reason(int rc, int err) const;
  std::string failureText(int rc, int err) const;

  // Only the first OpenSSL error line of an attempt is kept; `tlsError` is cleared again in
  // startAttempt. The text after the first ": " is passed on, or the whole line when that
  // separator is missing.
  void onLog(const char* line) {
    static constexpr std::string_view kTLS = "OpenSSL Error[";
    const std::string_view s(line ? line : "");
    if (tlsError.empty() && s.substr(0, kTLS.size()) == kTLS) {
      const size_t colon = s.find(": ");
      tlsError = openSSLReason(colon == std::string_view::npos ? s : s.substr(colon + 2));
    }
  }
  // Runs inside mosquitto_loop when the broker acknowledges a message; ids not in `inFlight` are
  // ignored.
  void onPublished(int mid) {
    auto it = inFlight.find(mid);
    if (it == inFlight.end()) return;
    complete(it->second, WaitOutcome::Done, {});
    inFlight.erase(it);
  }
};

// Each round takes the whole request queue while holding `mu` and then works without the lock, so
// callers can keep queuing while the library is busy.
void Client::Session::run(const std::stop_token& st) {
  while (!st.stop_requested()) {
    std::deque<Request> fresh;
    bool wantConnect = false;
    bool wantClose = false;
    {
      std::lock_guard<std::mutex> g(mu);
      fresh.swap(requests);
      wantConnect = connectWanted;
      wantClose = closeWanted;
    }
    // Requests are sent before a close begins, so a publish queued just ahead of Disconnect still
    // goes out while the phase is Up. In any other phase it fails at once with "not connected".
    for (auto& r : fresh) send(r);
    if (wantClose && phase != Phase::Closing && phase != Phase::Closed) beginClose();

    switch (phase) {
      case Phase::Idle:
        if (wantConnect) {
          startAttempt();
        } else {
          idleUntil(st, Clock::now() + kIdleWait);
        }
        break;
      case Phase::Waiting:
        if (Clock::now() >= deadline) {
          startAttempt();
        } else {
          idleUntil(st, deadline);
        }
        break;
      case Phase::Closed:
        idleUntil(st, Clock::now() + kIdleWait);
        break;
      case Phase::Handshake:
      case Phase::Up:
      case Phase::Closing: {
        // One slice of network work, handling at most one packet. The socket error is read right
        // away, before any other call can overwrite it.
        const int rc = mosquitto_loop(mosq, kLoopSliceMs, 1);
        const int err = platform::LastSocketError();
        // Only the phase current before the loop slice is checked: checkHandshake may move it to
        // Up, and checkUp to Waiting.
        if (phase == Phase::Handshake) checkHandshake(rc, err);
        else if (phase == Phase::Up) checkUp(rc, err);
        if (phase == Phase::Closing) {
          // DISCONNECT goes out once every message is acknowledged or the quiesce time has passed.
          // For example, Disconnect(150 ms) with three messages unacknowledged sends it at the
          // last acknowledgement or at 150 ms, whichever comes first. The session then closes when
          // the socket is gone or 250 ms after that.
          if (!disconnectSent && (inFlight.empty() || Clock::now() >= quiesceUntil)) {
            mosquitto_disconnect(mosq);
            disconnectSent = true;
            deadline = Clock::now() + kCloseGrace;
          }
          if (mosquitto_socket(mosq) < 0 || (disconnectSent && Clock::now() >= deadline)) finishClose();
        }
        break;
      }
    }
  }
  up = false;
}

// Returns when the time is up, when a stop is requested, or when there is something to do: a
// queued request, a first connect wish while Idle, or a close wish before Closed.
void Client::Session::idleUntil(const std::stop_token& st, Clock::time_point until) {
  std::unique_lock<std::mutex> lk(mu);
  cv.wait_until(lk, st, until, [&] {
    return !requests.empty() || (phase == Phase::Idle && connectWanted) ||
           (closeWanted && phase != Phase::Closed);
  });
}

// Per-attempt findings are cleared first, so the reasons given come only from this attempt.
// mosquitto_connect_async returns before TCP and TLS complete; the handshake is then followed by
// checkHandshake, run by the loop.
void Client::Session::startAttempt() {
  notes.Clear();
  tlsError.clear();
  connack.reset();
  int rc = MOSQ_ERR_SUCCESS;
  int err = 0;
  {
    // The library's socket is opened without close-on-exec.
    platform::SocketInheritanceGuard keepFromChildren;
    rc = mosquitto_connect_async(mosq, opts.Broker.Host.c_str(), opts.Broker.Port, kKeepAliveSec);
    err = platform::LastSocketError();
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    attemptFailed(WaitOutcome::Failed, failureText(rc, err));
    return;
  }
  phase = Phase::Handshake;
  deadline = Clock::now() + kConnectTimeout;
}

// Most specific first: a TLS error reported by the library (with the certificate check's error
// when there is one), then a socket error noted by the TLS layer, then the return code with the
// socket error.
std::string Client::Session::reason(int rc, int err) const {
  if (!tlsError.empty()) {
    return notes.VerifyError.empty() ? tlsError : tlsError + " (" + notes.VerifyError + ")";
  }
  if (notes.SocketError != 0) return platform::SocketErrorText(notes.SocketError);
  switch (rc) {
    case MOSQ_ERR_ERRNO:
      // The library reports every TLS failure it has no text for as EPROTO.
      if (err == EPROTO && opts.Broker.TLS) return "the broker closed the TLS connection";
      // A transient error gives "", so failureText falls back to its generic text.
      return platform::IsTransientSocketError(err) ? "" : platform::SocketErrorText(err);
    case MOSQ_ERR_EAI:
      return "look up " + opts.Broker.Host + ": " + platform::LookupErrorText(err);
    case MOSQ_ERR_KEEPALIVE:
      return "the broker did not answer the keep-alive";
    case MOSQ_ERR_SUCCESS:
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_NO_CONN:
      return "";
    default:
      return asClause(mosquitto_strerror(rc));
  }
}

// For example, a TLS error text X gives "TLS handshake failed: X"; MOSQ_ERR_CONN_LOST with nothing
// else known gives "connection closed by the broker".
std::string Client::Session::failureText(int rc, int err) const {
  const std::string why = reason(rc, err);
  if (!tlsError.empty()) return "TLS handshake failed: " + why;
  if (rc == MOSQ_ERR_TLS && why.empty()) return "TLS handshake failed";
  return why.empty() ? "connection closed by the broker" : why;
}

// The connect callback only stores the broker's answer; this decides on it in the next loop round.
// 0 means accepted; any other value is a refusal.
void Client::Session::checkHandshake(int rc, int err) {
  if (connack) {
    if (*connack == 0) {
      phase = Phase::Up;
      retryDelay = kMinRetry;
      up = true;
      const bool first = !everUp;
      everUp = true;
      if (first) {
        std::lock_guard<std::mutex> g(mu);
        // Only the first success is recorded for Connect; `everUp` makes later reconnections skip
        // this.
        firstConnect = WaitResult{WaitOutcome::Done, {}};
      }
      cv.notify_all();
      // Called after `mu` is released, on the client's thread, for every successful connection,
      // including reconnections.
      if (onConnected) onConnected();
      return;
    }
    attemptFailed(WaitOutcome::Failed, "broker refused the connection: " + asClause(mosquitto_connack_string(*connack)));
    return;
  }
  // Either the loop reported an error or the library has no socket left.
  if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq) < 0) {
    attemptFailed(WaitOutcome::Failed, failureText(rc, err));
  } else if (notes.SocketError != 0) {
    // A refused or reset connection: the library would keep trying the
    // handshake on a dead socket until the time-out.
    attemptFailed(WaitOutcome::Failed, failureText(rc, err));
  } else if (Clock::now() >= deadline) {
    attemptFailed(WaitOutcome::TimedOut, "connection timeout");
  }
}

// Before any success, the session closes for good and Connect receives the reason. After one, it
// waits `retryDelay` and doubles it for the next time. For example, delays of 4 s then 8 s, capped
// at 600 s.
void Client::Session::attemptFailed(WaitOutcome outcome, const std::string& why) {
  if (!everUp) {
    // The first connection is not retried; the owner decides what follows.
    phase = Phase::Closed;
    {
      std::lock_guard<std::mutex> g(mu);
      firstConnect = WaitResult{outcome, why};
      closed = true;
    }
    cv.notify_all();
    return;
  }
  phase = Phase::Waiting;
  deadline = Clock::now() + retryDelay;
  retryDelay = std::min<std::chrono::seconds>(retryDelay * 2, kMaxRetry);
}

void Client::Session::checkUp(int rc, int err) {
  // Nothing went wrong in this slice; stay Up.
  if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(mosq) >= 0) return;
  up = false;
  const std::string why = reason(rc, err);
  const std::string cause = why.empty() ? "connection lost" : "connection lost: " + why;
  phase = Phase::Waiting;
  deadline = Clock::now() + retryDelay;
  retryDelay = std::min<std::chrono::seconds>(retryDelay * 2, kMaxRetry);
  // Called on the client's thread after the retry has been scheduled, without `mu` held.
  if (onLost) onLost(cause);
}

// Only an established connection closes gracefully; in every other phase the session closes at
// once, without sending DISCONNECT.
void Client::Session::beginClose() {
  if (phase == Phase::Up) {
    phase = Phase::Closing;
    disconnectSent = false;
    return;
  }
  finishClose();
}

// `closed` is set under `mu` and notified, which is what ends Disconnect's wait.
void Client::Session::finishClose() {
  phase = Phase::Closed;
  up = false;
  {
    std::lock_guard<std::mutex> g(mu);
    closed = true;
  }
  cv.notify_all();
}

// Publishes at QoS 1, not retained. A success leaves the ticket open until onPublished completes
// it, or until the caller's own limit ends its wait.
void Client::Session::send(Request& r) {
  if (phase != Phase::Up) {
    complete(r.ticket, WaitOutcome::Failed, "not connected");
    return;
  }
  // Unacknowledged messages stay with the library until the broker answers;
  // a broker that stops answering must not make them pile up.
  if (inFlight.size() >= kMaxUnacknowledged) {
    complete(r.ticket, WaitOutcome::Failed, "too many messages awaiting acknowledgement");
    return;
  }
  int mid = 0;
  // The library fills `mid`, and onPublished later receives the same id.
  const int rc = mosquitto_publish(mosq, &mid, r.topic.c_str(), static_cast<int>(r.payload.size()),
                                   r.payload.data(), 1, false);
  if (rc != MOSQ_ERR_SUCCESS) {
    complete(r.ticket, WaitOutcome::Failed, asClause(mosquitto_strerror(rc)));
    return;
  }
  inFlight[mid] = r.ticket;
}

// The ticket is written under `mu` before the notify, so a waiter's predicate sees `done` and
// `result` together.
void Client::Session::complete(const std::shared_ptr<Ticket>& t, WaitOutcome outcome, std::string error) {
  {
    std::lock_guard<std::mutex> g(mu);
    t->done = true;
    t->result = WaitResult{outcome, std::move(error)};
  }
  cv.notify_all();
}

// Everything is configured before the thread starts, so the library handle is only touched by one
// thread at a time. An error returned here discards the session, and its destructor frees the
// handle.
common::Result<std::unique_ptr<Client>> Client::Create(const ClientOptions& opts, ConnectedHandler onConnected,
                                                       LostHandler onLost) {
  initLibrary();
  auto s = std::make_shared<Session>();
  s->opts = opts;
  s->onConnected = std::move(onConnected);
  s->onLost = std::move(onLost);
  {
    // The library opens an internal socket pair here.
    platform::SocketInheritanceGuard keepFromChildren;
    // The session pointer is the library's user data; each callback below casts it back. `true`
    // asks for a clean session.
    s->mosq = mosquitto_new(opts.ClientID.c_str(), true, s.get());
  }
  if (!s->mosq) return common::Error("create client: out of memory");
  mosquitto* m = s->mosq;
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_max_inflight_messages_set(m, kMaxUnacknowledged);
  if (opts.Credentials) {
    const int rc = mosquitto_username_pw_set(m, opts.Credentials->first.c_str(), opts.Credentials->second.c_str());
    if (rc != MOSQ_ERR_SUCCESS) return common::Error("set credentials: " + asClause(mosquitto_strerror(rc)));
  }
  std::string trust;
  if (opts.Broker.TLS) {
    auto ctx = newClientTLSContext(opts.TLS, opts.Broker.Host, &s->notes);
    if (!ctx) return ctx.error();
    // The session keeps the TLS context alive for as long as the handle that uses it.
    s->tls = std::move(ctx->Context);
    trust = std::move(ctx->Trust);
    // Turned off, so the library adds no settings of its own to the context made by
    // newClientTLSContext.
    mosquitto_int_option(m, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    const int rc = mosquitto_void_option(m, MOSQ_OPT_SSL_CTX, s->tls.get());
    if (rc != MOSQ_ERR_SUCCESS) return common::Error("use TLS: " + asClause(mosquitto_strerror(rc)));
  }
  mosquitto_connect_callback_set(m, [](mosquitto*, void* self, int rc) { static_cast<Session*>(self)->connack = rc; });
  mosquitto_publish_callback_set(m, [](mosquitto*, void* self, int mid) { static_cast<Session*>(self)->onPublished(mid); });
  mosquitto_log_callback_set(m, [](mosquitto*, void* self, int, const char* line) {
    static_cast<Session*>(self)->onLog(line);
  });

  std::unique_ptr<Client> c(new Client());
  c->session_ = s;
  c->trust_ = std::move(trust);
  // The thread holds its own reference to the session, so the session lives while the thread runs,
  // even if the Client is gone.
  c->loop_ = std::jthread([s](std::stop_token st) { s->run(st); });
  return c;
}

// Stopping only ends the run loop; no DISCONNECT is sent. Joining from the client's own thread
// would deadlock, so that case detaches.
Client::~Client() {
  if (!loop_.joinable()) return;
  loop_.request_stop();
  if (loop_.get_id() == std::this_thread::get_id()) {
    loop_.detach();  // let go of from a handler; the thread ends when it returns
  } else {
    loop_.join();
  }
}

// A second call returns the stored first result at once. A TimedOut or Aborted result leaves the
// attempt running on the client's thread.
WaitResult Client::Connect(std::chrono::milliseconds limit, const AbortCheck& abort) {
  Session& s = *session_;
  std::unique_lock<std::mutex> lk(s.mu);
  s.connectWanted = true;
  s.cv.notify_all();
  const WaitOutcome o = waitBounded(s.cv, lk, limit, abort, [&] { return s.firstConnect.has_value(); });
  if (o != WaitOutcome::Done) return WaitResult{o, {}};
  return *s.firstConnect;
}

bool Client::IsConnected() const { return session_->up.load(); }

// On TimedOut or Aborted the request may still be sent later; its result is then dropped with the
// ticket.
WaitResult Client::Publish(const std::string& topic, const std::string& payload, std::chrono::milliseconds limit,
                           const AbortCheck& abort) {
  Session& s = *session_;
  auto ticket = std::make_shared<Session::Ticket>();
  std::unique_lock<std::mutex> lk(s.mu);
  s.requests.push_back(Session::Request{topic, payload, ticket});
  s.cv.notify_all();
  const WaitOutcome o = waitBounded(s.cv, lk, limit, abort, [&] { return ticket->done; });
  if (o != WaitOutcome::Done) return WaitResult{o, {}};
  return ticket->result;
}

// Only the first call sets the quiesce deadline. The wait covers quiesce, grace and two loop
// slices: 150 ms of quiesce gives 150 + 250 + 40 = 440 ms. It has no abort check, and it returns
// at the limit even if the session is not closed yet.
void Client::Disconnect(std::chrono::milliseconds quiesce) {
  Session& s = *session_;
  std::unique_lock<std::mutex> lk(s.mu);
  if (!s.closeWanted) {
    s.closeWanted = true;
    s.quiesceUntil = Clock::now() + quiesce;
  }
  s.cv.notify_all();
  const auto limit = quiesce + kCloseGrace + std::chrono::milliseconds(2 * kLoopSliceMs);
  waitBounded(s.cv, lk, std::chrono::duration_cast<std::chrono::milliseconds>(limit), {}, [&] { return s.closed; });
}

}  // namespace mqttengine
