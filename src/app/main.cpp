// corvane-sim: lays out the data folder, makes sure one copy runs per folder,
// builds the application and serves its page in a window or, headless, to a
// browser.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "app/app.h"
#include "app/branding.h"
#include "app/page_files.h"
#include "ctl/command.h"
#include "ctl/running_copy.h"
#include "common/file_read.h"
#include "common/file_write.h"
#include "common/path_text.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/journal.h"
#include "platform/open_folder.h"
#include "platform/stop_signal.h"
#include "shell/bridge_server.h"
#include "shell/window.h"
#include "tindel/paths.h"

namespace {

constexpr int kDefaultHeadlessPort = 8161;

struct Options {
  bool headless = false;
  std::string listenHost = "127.0.0.1";
  int listenPort = -1;  // -1: the default for the mode
  std::string dataDir;
};

// "ADDR:PORT" (an IPv6 address in brackets) into the options; the reason
// when it is not one.
std::string parseListen(const std::string& v, Options& o) {
  const size_t colon = v.rfind(':');
  if (colon == std::string::npos) return "--listen takes ADDR:PORT, not " + common::Quote(v);
  std::string host = v.substr(0, colon);
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  auto port = common::ParseInt64(v.substr(colon + 1));
  if (!port || *port < 0 || *port > 65535) return "--listen: the port must be 0 to 65535, not " + common::Quote(v.substr(colon + 1));
  o.listenHost = host;
  o.listenPort = static_cast<int>(*port);
  o.headless = true;
  return "";
}

// The page's address as printed for the user: with the session token that
// opens it, except in the journal, which others than the user may read.
std::string shownAddress(const std::string& url, const std::string& token) {
  if (platform::StdoutIsJournal())
    return url + " (run 'corvane-sim --headless' as this user for the address with its session token)";
  return url + "/#token=" + token;
}

// Asks the running copy (through its bridge) to present its window, or, for
// a headless run, prints the address where it serves its page; a window
// asked for while a headless copy runs becomes that copy's page in the browser.
void presentRunningCopy(const tindel::Paths& p, bool headless) {
  const auto bridge = ctl::ReadBridgeFile(p);
  if (!bridge) {
    std::cout << "Corvane SNMP Simulator is already running for " << p.BaseDir << "\n";
    return;
  }
  const auto& [url, token, window] = *bridge;
  if (headless) {
    std::cout << "Corvane SNMP Simulator is already running: " << shownAddress(url, token) << "\n";
    return;
  }
  if (!window) {
    // The running copy has no window (the user service, say): show its page
    // in the browser instead.
    (void)platform::OpenURL(url + "/#token=" + token);
    return;
  }
  shell::AllowRunningCopyToComeForward();
  httplib::Client c(url);
  c.set_connection_timeout(2);
  c.Post("/api/call/PresentWindow", {{shell::kTokenHeader, token}}, "[]", "application/json");
}

// Owner-only, written whole: the token is the key to the bridge. (A leftover
// bridge.json.tmp of an older build is removed; it may carry a wider mode.)
bool writeBridgeFile(const tindel::Paths& p, const shell::BridgeServer& s, bool window) {
  const std::string path = ctl::BridgeFile(p);
  std::error_code ec;
  std::filesystem::remove(common::PathFromUtf8(path + ".tmp"), ec);
  const std::string body = nlohmann::json{{"url", s.URL()}, {"token", s.Token()}, {"window", window}}.dump();
  return common::ReplaceFileAtomic(path, body, 0600).ok();
}

class Shell final : public app::ShellContext {
 public:
  Shell(shell::BridgeServer& server, bool window) : server_(server), window_(window) {}
  void Emit(const std::string& event, const nlohmann::json& data) override { server_.Emit(event, data); }
  bool HasNativeDialogs() const override { return window_ && shell::NativeDialogs(); }
  common::Result<std::string> OpenFileDialog(const std::string& title, const std::string& filterLabel,
                                             const std::vector<std::string>& patterns) override {
    if (!window_) return common::Error("no native file dialog in a browser; choose the file in the page");
    return shell::OpenFileDialog(title, filterLabel, patterns);
  }
  void OpenURL(const std::string& url) override { (void)platform::OpenURL(url); }
  void Present() override {
    if (window_) shell::PresentWindow();
  }
  size_t EventStreams() const override { return server_.StreamCount(); }
  uint64_t EventStreamsOpened() const override { return server_.StreamsOpened(); }

 private:
  shell::BridgeServer& server_;
  bool window_;
};

}  // namespace

int main(int argc, char** argv) {
  // Before any use of OpenSSL: no configuration file is read (see the MQTT
  // client, which says the same for its library).
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  // Under a service manager standard output is a pipe: each line goes out as
  // it is written, so the journal shows it at once.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  platform::UseUtf8Console();
  Options opts;
  CLI::App cli("Simulates a rack of networked UPS devices, each a complete SNMP agent.", "corvane-sim");
  cli.fallthrough();  // the program's options may follow `ctl` and its verbs
  cli.set_version_flag("--version", std::string("corvane-sim ") + branding::kVersion, "show the version");
  cli.add_flag("--headless", opts.headless,
               "serve the page to a browser instead of opening a window (also chosen when no display is available)");
  cli.add_option_function<std::string>(
         "--listen", [&opts](const std::string& v) { (void)parseListen(v, opts); },
         "where the headless page is served (loopback only; default 127.0.0.1:" + std::to_string(kDefaultHeadlessPort) +
             ", port 0 picks a free one)")
      ->type_name("ADDR:PORT")
      ->check([](const std::string& v) {
        Options probe;
        return parseListen(v, probe);
      });
  cli.add_option("--data-dir", opts.dataDir,
                 "data folder (default: beside the executable; for an installed copy "
                 "$XDG_DATA_HOME/corvane-snmp-simulator)")
      ->type_name("DIR");
  std::vector<ctl::Operation> operations;
  for (auto& op : app::App::OperationSignatures()) operations.push_back({op.name, op.args});
  ctl::Command ctlCommand(cli, opts.dataDir, std::move(operations));
  try {
    cli.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return cli.exit(e);  // --help, --version
  } catch (const CLI::ParseError& e) {
    (void)cli.exit(e);
    return ctl::kUsage;
  }
  if (ctlCommand.Chosen()) return ctlCommand.Run();

  // Stop requests are taken by WaitForStopSignal (headless) or the window's
  // loop; caught before any thread starts so every thread leaves them alone.
  platform::CatchStopSignals();

  auto mgr = tindel::NewManager(opts.dataDir);
  if (!mgr) {
    std::cerr << "failed to initialize Tindel paths: " << mgr.error().Message() << "\n";
    return 1;
  }
  const tindel::Paths& paths = mgr->paths();
  if (auto boot = mgr->Bootstrap(); !boot) {
    std::cerr << "failed to bootstrap Tindel directories: " << boot.error().Message() << "\n";
    return 1;
  }

  const bool window = !opts.headless && shell::DisplayAvailable();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::unique_ptr<platform::InstanceLock> lock;
  if (!tindel::isBindingsGenerationRun(argv[0], args)) {
    auto taken = platform::AcquireSingleInstanceLock(paths.StateDir + "/instance.lock", branding::kProductName);
    if (taken && !taken->Acquired) {
      presentRunningCopy(paths, !window);
      return 0;
    }
    if (taken) lock = std::move(taken->Lock);
  }

  auto application = app::App::NewApp(*mgr);
  if (!application) {
    std::cerr << "failed to initialize Corvane SNMP Simulator backend: " << application.error().Message() << "\n";
    return 1;
  }
  app::App& a = **application;

  shell::BridgeServer server([&a](const std::string& op, const nlohmann::json& args) { return a.Call(op, args); },
                             app::PageFileMap());
  const int port = opts.listenPort >= 0 ? opts.listenPort : (window ? 0 : kDefaultHeadlessPort);
  if (auto st = server.Start(opts.listenHost, port); !st) {
    std::cerr << "page server: " << st.error().Message() << "\n";
    return 1;
  }
  writeBridgeFile(paths, server, window);
  Shell shellCtx(server, window);
  const std::string pageURL = server.URL() + "/#token=" + server.Token();

  int rc = 0;
  if (window) {
    a.Startup(&shellCtx);
    shell::WindowOptions wo;
    wo.title = branding::kProductName;
    wo.url = pageURL;
    wo.userDataDir = paths.WebView2Dir;
    wo.appID = branding::kAppID;
    // The window's loop installs its own SIGINT/SIGTERM handlers.
    platform::ReleaseStopSignals();
    auto st = shell::RunWindow(wo, [&a] { a.Shutdown(); });
    if (!st) {
      std::cerr << "GTK/WebKit window: " << st.error().Message() << "\n";
      rc = 1;
    }
    a.Shutdown();
  } else {
    std::cout << "Corvane SNMP Simulator is serving its page at " << shownAddress(server.URL(), server.Token()) << "\n"
              << std::flush;
    a.Startup(&shellCtx);
    platform::WaitForStopSignal();
    a.Shutdown();
  }
  server.Stop();
  std::error_code ec;
  std::filesystem::remove(common::PathFromUtf8(ctl::BridgeFile(paths)), ec);
  if (lock) lock->Release();
  platform::StopFinished();
  return rc;
}
