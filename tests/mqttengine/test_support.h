// Real peers for the publisher's tests: a throw-away PKI made with the openssl
// command, a mosquitto broker on a free loopback port, mosquitto_sub as the
// subscriber, and a TCP listener that accepts and never answers. Every
// process started here is stopped by its PID.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mqttengine/engine.h"

namespace mqtt_test {

namespace fs = std::filesystem;

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Polls `pred` until it holds or `limit` passes; generous limits keep the
// tests reliable on a loaded machine and under sanitizers.
inline bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/corvane-mqtt-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string FindProgram(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/bin", "/usr/local/sbin"}) {
    std::string p = std::string(dir) + "/" + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return name;
}

// A child process with stdout and stderr sent to files; killed with SIGKILL
// should the test process die first.
class Process {
 public:
  Process() = default;
  Process(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile) {
    std::vector<std::string> args = argv;
    args[0] = FindProgram(args[0]);
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      // A child holding a copy of one of the test's sockets would keep a
      // connection open after the test closed it.
      if (::close_range(3, ~0U, 0) != 0) {
        for (int fd = 3; fd < 4096; ++fd) ::close(fd);
      }
      ::execv(cargv[0], cargv.data());
      ::_exit(127);
    }
  }
  ~Process() { Stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  Process(Process&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
  Process& operator=(Process&& o) noexcept {
    if (this != &o) {
      Stop();
      pid_ = o.pid_;
      o.pid_ = -1;
    }
    return *this;
  }

  pid_t pid() const { return pid_; }
  bool Running() const { return pid_ > 0; }
  void Signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  // True once the process has ended (it is then reaped).
  bool Exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    return false;
  }
  // Exit status once ended (-1 while running or when killed by a signal).
  int Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);  // a paused process cannot act on SIGTERM
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    Wait();
  }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    Wait();
  }

 private:
  pid_t pid_ = -1;
};

// Runs a command to completion; its output goes to `log`.
inline int Run(const std::vector<std::string>& argv, const std::string& log) {
  Process p(argv, log, log + ".err");
  return p.Wait();
}

// A CA, a server certificate for 127.0.0.1 and localhost, a client
// certificate, and an unrelated second CA, all as PEM files in `dir`.
struct PKI {
  std::string dir, caCrt, caKey, serverCrt, serverKey, clientCrt, clientKey, otherCaCrt, otherCaKey;
};

inline PKI MakePKI(const std::string& dir) {
  PKI k;
  k.dir = dir;
  auto f = [&](const std::string& n) { return dir + "/" + n; };
  k.caCrt = f("ca.crt");
  k.caKey = f("ca.key");
  k.serverCrt = f("server.crt");
  k.serverKey = f("server.key");
  k.clientCrt = f("client.crt");
  k.clientKey = f("client.key");
  k.otherCaCrt = f("other-ca.crt");
  k.otherCaKey = f("other-ca.key");
  const std::string log = f("openssl.log");
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto run = [&](std::vector<std::string> argv) {
    if (Run(argv, log) != 0) throw std::runtime_error("openssl failed: " + ReadAll(log + ".err"));
  };
  auto makeCA = [&](const std::string& crt, const std::string& key, const std::string& cn) {
    std::vector<std::string> a = {"openssl", "req", "-x509"};
    a.insert(a.end(), ec.begin(), ec.end());
    a.insert(a.end(), {"-keyout", key, "-out", crt, "-days", "2", "-subj", "/CN=" + cn, "-addext",
                       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    run(a);
  };
  auto makeLeaf = [&](const std::string& crt, const std::string& key, const std::string& cn, const std::string& ext) {
    const std::string csr = crt + ".csr", extFile = crt + ".ext";
    WriteAll(extFile, ext + "\n");
    std::vector<std::string> a = {"openssl", "req"};
    a.insert(a.end(), ec.begin(), ec.end());
    a.insert(a.end(), {"-keyout", key, "-out", csr, "-subj", "/CN=" + cn});
    run(a);
    run({"openssl", "x509", "-req", "-in", csr, "-CA", k.caCrt, "-CAkey", k.caKey, "-CAcreateserial", "-out", crt,
         "-days", "2", "-extfile", extFile});
  };
  makeCA(k.caCrt, k.caKey, "Corvane Test CA");
  makeCA(k.otherCaCrt, k.otherCaKey, "Unrelated Test CA");
  makeLeaf(k.serverCrt, k.serverKey, "localhost", "subjectAltName=IP:127.0.0.1,DNS:localhost");
  makeLeaf(k.clientCrt, k.clientKey, "publisher", "extendedKeyUsage=clientAuth");
  return k;
}

// A loopback port nobody listens on at the moment of asking, never the same
// one twice in this process (the kernel may offer a just-released port again
// before the first taker has bound it).
inline int FreePort() {
  static std::mutex mu;
  static std::set<int> handedOut;
  std::lock_guard<std::mutex> g(mu);
  for (;;) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    const int port = ntohs(a.sin_port);
    if (handedOut.insert(port).second) return port;
  }
}

inline bool PortAccepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// mosquitto with one TLS listener on 127.0.0.1 (TLS 1.2 or later), optionally
// requiring client certificates.
class Broker {
 public:
  Broker(const PKI& pki, const std::string& dir, bool requireClientCert)
      : pki_(pki), dir_(dir), requireClientCert_(requireClientCert), port_(FreePort()) {}

  int port() const { return port_; }
  std::string url() const { return "mqtts://127.0.0.1:" + std::to_string(port_); }
  pid_t pid() const { return proc_.pid(); }

  // Starts mosquitto and waits until it reports itself running. On the first
  // start a port taken meanwhile by someone else is replaced by a fresh one;
  // a restart keeps the port.
  bool Start() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (launch()) {
        started_ = true;
        return true;
      }
      proc_.Stop();
      if (started_) return false;
      port_ = FreePort();
    }
    return false;
  }
  void Kill() { proc_.Kill(); }
  void Pause() const { proc_.Signal(SIGSTOP); }
  void Resume() const { proc_.Signal(SIGCONT); }
  void Stop() { proc_.Stop(); }

 private:
  bool launch() {
    std::ostringstream conf;
    conf << "per_listener_settings true\n";
    if (::geteuid() == 0) conf << "user root\n";
    conf << "persistence false\n"
         << "log_dest stderr\n"
         << "listener " << port_ << " 127.0.0.1\n"
         << "allow_anonymous true\n"
         << "cafile " << pki_.caCrt << "\n"
         << "certfile " << pki_.serverCrt << "\n"
         << "keyfile " << pki_.serverKey << "\n"
         << "tls_version tlsv1.2\n";
    if (requireClientCert_) conf << "require_certificate true\n";
    const std::string base = dir_ + "/mosquitto-" + std::to_string(port_) + "-" + std::to_string(++launches_);
    WriteAll(base + ".conf", conf.str());
    const std::string log = base + ".log";
    proc_ = Process({"mosquitto", "-c", base + ".conf"}, base + ".out", log);
    // stderr is unbuffered, so "running" shows as soon as the listener is open.
    const bool up = WaitFor([&] { return ReadAll(log).find(" running") != std::string::npos || proc_.Exited(); },
                            std::chrono::seconds(15));
    return up && proc_.Running() && ReadAll(log).find(" running") != std::string::npos && PortAccepts(port_);
  }

  PKI pki_;
  std::string dir_;
  bool requireClientCert_;
  int port_;
  bool started_ = false;
  int launches_ = 0;
  Process proc_;
};

struct Message {
  std::string topic;
  std::string payload;
};

// mosquitto_sub on "<prefix>/#", QoS 1, printing "MSG <topic> <payload>" lines.
class Subscriber {
 public:
  Subscriber(const Broker& b, const PKI& pki, const std::string& dir, const std::string& filter,
             bool withClientCert) {
    out_ = dir + "/sub-" + std::to_string(b.port()) + ".out";
    std::vector<std::string> argv = {"mosquitto_sub", "-h",  "127.0.0.1", "-p", std::to_string(b.port()),
                                     "--cafile",      pki.caCrt, "-t",    filter, "-q", "1",
                                     "-F",            "MSG %t %p"};
    if (withClientCert) argv.insert(argv.end(), {"--cert", pki.clientCrt, "--key", pki.clientKey});
    proc_ = Process(argv, out_, out_ + ".err");
  }
  std::vector<Message> Messages() const {
    std::vector<Message> out;
    std::istringstream in(ReadAll(out_));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("MSG ", 0) != 0) continue;
      const size_t sp = line.find(' ', 4);
      if (sp == std::string::npos) continue;
      out.push_back({line.substr(4, sp - 4), line.substr(sp + 1)});
    }
    return out;
  }
  std::vector<Message> On(const std::string& topic) const {
    std::vector<Message> out;
    for (auto& m : Messages())
      if (m.topic == topic) out.push_back(m);
    return out;
  }
  std::string Errors() const { return ReadAll(out_ + ".err"); }

 private:
  std::string out_;
  Process proc_;
};

// A TLS server (openssl s_server) that speaks TLS 1.1 and nothing newer.
class LegacyTLSServer {
 public:
  LegacyTLSServer(const PKI& pki, const std::string& dir) : port_(FreePort()) {
    proc_ = Process({"openssl", "s_server", "-www", "-accept", "127.0.0.1:" + std::to_string(port_), "-tls1_1",
                     "-cipher", "ALL:@SECLEVEL=0", "-cert", pki.serverCrt, "-key", pki.serverKey},
                    dir + "/s_server.out", dir + "/s_server.err");
  }
  bool Ready() {
    return WaitFor([&] { return PortAccepts(port_) || proc_.Exited(); }, std::chrono::seconds(15)) &&
           !proc_.Exited();
  }
  int port() const { return port_; }

 private:
  int port_;
  Process proc_;
};

// Accepts TCP connections on a loopback port and never sends a byte.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
          const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (c >= 0) accepted_.push_back(c);
        }
      }
    });
  }
  ~SilentListener() {
    stop_ = true;
    thread_.join();
    for (int c : accepted_) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> accepted_;
  std::thread thread_;
};

// This process's sockets that a child process would inherit (no
// close-on-exec), as descriptor numbers.
inline std::vector<int> InheritableSockets() {
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(e.path().filename().c_str());
    struct stat st {};
    if (fd <= 2 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) out.push_back(fd);
  }
  return out;
}

// Collects the publisher's log lines.
class LogRecorder {
 public:
  struct Line {
    std::string op, broker, topic, message;
  };
  mqttengine::LogCallback Callback() {
    return [this](const std::string& op, const std::string& broker, const std::string& topic,
                  const std::string& msg) {
      std::lock_guard<std::mutex> g(mu_);
      lines_.push_back({op, broker, topic, msg});
    };
  }
  std::vector<Line> Lines() const {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }
  std::vector<Line> With(const std::string& op) const {
    std::vector<Line> out;
    for (auto& l : Lines())
      if (l.op == op) out.push_back(l);
    return out;
  }
  size_t Count(const std::string& op) const { return With(op).size(); }
  // Every field of every line, for "never contains" checks.
  std::string AllText() const {
    std::string s;
    for (auto& l : Lines()) s += l.op + "\n" + l.broker + "\n" + l.topic + "\n" + l.message + "\n";
    return s;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Line> lines_;
};

}  // namespace mqtt_test
