// The real executable in a temporary data folder: start-up, the single copy
// rule, shut-down, a damaged rack file, and the page bridge.
#include <gtest/gtest.h>

#include "app/app.h"
#include "program_harness.h"

using namespace program_harness;

TEST(Program, LifecycleInATemporaryDataFolder) {
  TempDir tmp;
  const fs::path data = tmp.path / "data";
  int port = 0;
  // A temporary file left by an older build, readable by others: the token
  // must still end up owner-only.
  fs::create_directories(data / "state");
  std::ofstream(data / "state" / "bridge.json.tmp") << "{}";
  fs::permissions(data / "state" / "bridge.json.tmp", fs::perms::owner_read | fs::perms::owner_write |
                                                          fs::perms::group_read | fs::perms::others_read);
  {
    Program p(data);
    Bridge b;
    ASSERT_TRUE(waitBridge(data, p, b)) << slurp(p.err);
    for (const char* d : {"mibs", "mibs/_base", "profiles", "scenarios", "state", "state/certs", "state/webview2"})
      EXPECT_TRUE(fs::is_directory(data / d)) << d;
    EXPECT_TRUE(fs::exists(data / "mibs" / "PowerNet-MIB.mib"));
    EXPECT_EQ(fs::status(data / "state" / "bridge.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(slurp(data / "state" / "instance.lock"), std::to_string(p.pid) + "\n");

    // A second copy on the same folder leaves at once with code 0.
    Program second(data, {"--headless"});
    ASSERT_TRUE(second.WaitExit(60s));
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_NE(slurp(second.out).find("already running"), std::string::npos) << slurp(second.out);
    EXPECT_FALSE(fs::exists(data / "state" / "bridge.json.tmp"));

    // A damaged or foreign bridge.json never stops the second copy from
    // reporting and leaving with code 0; the token goes nowhere but loopback.
    const std::string bridgeText = slurp(data / "state" / "bridge.json");
    for (const char* bad : {"", "[]", "\"x\"", R"({"url": 5, "token": "t"})", R"({"url": "http://127.0.0.1:1"})",
                            R"({"url": "http://192.0.2.10:8161", "token": "leak"})"}) {
      SCOPED_TRACE(bad);
      std::ofstream(data / "state" / "bridge.json", std::ios::trunc) << bad;
      Program again(data, {"--headless"});
      ASSERT_TRUE(again.WaitExit(60s));
      EXPECT_EQ(again.exitCode, 0) << slurp(again.err);
      EXPECT_NE(slurp(again.out).find("already running for"), std::string::npos) << slurp(again.out);
      EXPECT_EQ(slurp(again.out).find("leak"), std::string::npos);
    }
    std::ofstream(data / "state" / "bridge.json", std::ios::trunc) << bridgeText;

    // The default instance exists; a new one on a free port answers SNMP.
    json state = b.Call("GetRackState", json::array());
    ASSERT_EQ(state["instances"].size(), 1u) << state.dump();
    EXPECT_EQ(state["instances"][0]["id"], "ups-01");
    port = freeUDPPort();
    json view = b.Call("AddInstance", json::array({{{"name", "Lab"}, {"mibModule", "XUPS-MIB"}, {"port", port}}}));
    ASSERT_EQ(view["name"], "Lab") << view.dump();
    b.Call("StartInstance", json::array({view["id"]}));
    EXPECT_NE(snmpget(port, "1.3.6.1.2.1.1.2.0").find(".4.1.534"), std::string::npos);

    // A user's edit of a seeded profile.
    std::ofstream(data / "profiles" / "UPS-MIB.yaml", std::ios::app) << "# edited by the user\n";

    p.Stop(SIGTERM);
    EXPECT_EQ(p.exitCode, 0) << slurp(p.err);
    EXPECT_FALSE(fs::exists(data / "state" / "bridge.json"));
    auto rack = json::parse(slurp(data / "state" / "rack.json"), nullptr, false);
    ASSERT_FALSE(rack.is_discarded());
    EXPECT_EQ(rack["instances"].size(), 2u);
  }
  {
    // A second start keeps the rack and the user's edit.
    Program p(data);
    Bridge b;
    ASSERT_TRUE(waitBridge(data, p, b)) << slurp(p.err);
    EXPECT_EQ(b.Call("GetRackState", json::array())["instances"].size(), 2u);
    EXPECT_NE(slurp(data / "profiles" / "UPS-MIB.yaml").find("# edited by the user"), std::string::npos);
    EXPECT_NE(snmpget(port, "1.3.6.1.2.1.1.2.0").find(".4.1.534"), std::string::npos);
    p.Stop(SIGTERM);
    EXPECT_EQ(p.exitCode, 0);
  }
  // A damaged rack file stops the start with exit code 1 and one line on stderr.
  std::ofstream(data / "state" / "rack.json", std::ios::trunc) << "{ not json";
  Program broken(data);
  ASSERT_TRUE(broken.WaitExit(120s));
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_EQ(slurp(broken.err).rfind("failed to initialize Corvane SNMP Simulator backend: ", 0), 0u) << slurp(broken.err);
}

TEST(Program, InstalledCopyKeepsItsDataInTheUserDataHome) {
  TempDir tmp;
  // The install layout: the program in bin/, its scan worker in its helper folder.
  const fs::path bin = tmp.path / "usr" / "bin";
  const fs::path helper = (bin / CORVANE_SCAN_WORKER_FROM_BIN).lexically_normal();
  fs::create_directories(bin);
  fs::create_directories(helper);
  fs::copy_file(kExe, bin / "corvane-sim");
  fs::copy_file(std::string(CORVANE_BINARY_DIR) + "/corvane-mibscan", helper / "corvane-mibscan");
  const fs::path data = tmp.path / "data-home" / "corvane-snmp-simulator";
  // Run as the systemd user unit runs it: standard output is the journal
  // stream that JOURNAL_STREAM names. Started from the project folder, an
  // installed copy still keeps its data with the user.
  const fs::path out = tmp.path / "run.out";
  std::ofstream(out).close();
  struct stat st{};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  const std::string journal = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const fs::path workDir = fs::current_path();
  fs::current_path(CORVANE_SOURCE_DIR);
  Program p((bin / "corvane-sim").string(), tmp.path / "run", {"--headless", "--listen", "127.0.0.1:0"},
            {"XDG_DATA_HOME=" + (tmp.path / "data-home").string(), "HOME=" + (tmp.path / "home").string(),
             "JOURNAL_STREAM=" + journal});
  fs::current_path(workDir);
  Bridge b;
  ASSERT_TRUE(waitBridge(data, p, b)) << slurp(p.err);
  EXPECT_TRUE(fs::exists(data / "mibs" / "_base" / "SNMPv2-SMI.mib"));
  EXPECT_EQ(std::distance(fs::directory_iterator(bin), fs::directory_iterator()), 1) << "nothing written beside the program";
  EXPECT_EQ(b.Call("GetTindelPaths", json::array())["baseDir"], data.string());
  // The worker in the helper folder parsed every vendor module.
  json files = b.Call("GetMIBSnapshot", json::array())["files"];
  ASSERT_GE(files.size(), 6u) << files.dump();
  for (const json& f : files) EXPECT_EQ(f["status"], "OK") << f.dump();
  // The journal gets the page's address at once, without the token that opens it.
  std::string printed = slurp(out);
  for (int i = 0; i < 100 && printed.find(b.url) == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    printed = slurp(out);
  }
  EXPECT_NE(printed.find("serving its page at " + b.url + " (run 'corvane-sim --headless'"), std::string::npos) << printed;
  EXPECT_EQ(printed.find(b.token), std::string::npos) << printed;
  p.Stop(SIGTERM);
  EXPECT_EQ(p.exitCode, 0) << slurp(p.err);
}

TEST(Program, BridgeOperationsAndTicks) {
  TempDir tmp;
  const fs::path data = tmp.path / "data";
  Program p(data);
  Bridge b;
  ASSERT_TRUE(waitBridge(data, p, b)) << slurp(p.err);

  // The catalogue the page loads at start is the snapshot without the modules' objects.
  const json full = b.Call("GetMIBSnapshot", json::array());
  const json summary = b.Call("GetMIBCatalogue", json::array());
  for (const char* key : {"refreshedAt", "files", "profiles", "scenarios"}) EXPECT_EQ(summary[key], full[key]) << key;
  ASSERT_EQ(summary["modules"].size(), full["modules"].size());
  for (const auto& [name, m] : full["modules"].items()) {
    json card = m;
    for (const char* heavy : {"scalars", "columns", "tables", "notifications", "description"}) card.erase(heavy);
    EXPECT_EQ(summary["modules"][name], card) << name;
  }
  EXPECT_LT(summary.dump().size() * 20, full.dump().size());

  // Every operation answers: a wrong argument count or kind is an error, never a crash.
  for (const std::string& op : app::App::Operations()) {
    if (op == "PresentWindow" || op == "OpenCorvaneCloud" || op == "OpenMIBsFolder") continue;  // desktop side effects
    for (const json& args : {json::array({1, 2, 3, 4, 5}), json::array({"ups-01", true, 1.5, nullptr}), json::array({json::object()})}) {
      int status = 0;
      json r = b.Call(op, args, &status);
      EXPECT_TRUE(status == 200 || status == 422) << op << " " << args.dump() << " -> " << status;
      if (status == 422) {
        EXPECT_TRUE(r.contains("error")) << op;
      }
    }
  }
  int status = 0;
  json alarm = b.Call("SetAlarm", json::array({"ups-01", "ON_BATTERY", "yes"}), &status);
  EXPECT_EQ(status, 422);
  EXPECT_EQ(alarm["error"], "argument 3 of SetAlarm must be a boolean");
  EXPECT_EQ(b.Call("GetBranding", json::array())["productName"], "Corvane SNMP Simulator");
  EXPECT_EQ(b.Call("Missing", json::array(), &status)["error"], "unknown operation \"Missing\"");

  // Ticks arrive as "rack:tick" events with the views and the new events.
  std::string stream;
  int ticks = 0;
  httplib::Client c(b.url);
  c.set_read_timeout(20, 0);
  std::thread trigger([&] {
    std::this_thread::sleep_for(600ms);
    b.Call("RenameInstance", json::array({"ups-01", "Renamed"}));
    b.Call("SetInstanceMIB", json::array({"ups-01", "UPS-MIB", 1}));
  });
  c.Get(("/api/events?token=" + b.token).c_str(), [&](const char* d, size_t n) {
    stream.append(d, n);
    ticks = 0;
    for (size_t pos = 0; (pos = stream.find("event: rack:tick\n", pos)) != std::string::npos; ++pos) ++ticks;
    return ticks < 12 && stream.find("switched active MIB") == std::string::npos;
  });
  trigger.join();
  EXPECT_GE(ticks, 3);
  EXPECT_NE(stream.find("\"Renamed\""), std::string::npos);
  EXPECT_NE(stream.find("switched active MIB to UPS-MIB"), std::string::npos);
  p.Stop(SIGTERM);
}

TEST(Program, WindowUnderXvfb) {
  if (system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb missing";
  TempDir tmp;
  // A private X server on a display number of our own.
  const std::string display = ":" + std::to_string(100 + getpid() % 400);
  pid_t xvfb = 0;
  {
    std::vector<std::string> args = {"Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawnp(&xvfb, "Xvfb", &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  std::this_thread::sleep_for(1500ms);
  const fs::path data = tmp.path / "data";
  {
    Program p(data, {}, display.c_str());
    Bridge b;
    ASSERT_TRUE(waitBridge(data, p, b)) << slurp(p.err);
    // The window exists under its title and its page has opened the event stream.
    bool found = false, pageLoaded = false;
    for (int i = 0; i < 600 && !(found && pageLoaded); ++i) {
      found = system(("DISPLAY=" + display + " xdotool search --name '^Corvane SNMP Simulator$' >/dev/null 2>&1").c_str()) == 0;
      pageLoaded = b.Call("GetShellInfo", json::array()).value("eventStreams", 0) >= 1;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(pageLoaded);
    // The window carries the desktop entry's name, so the desktop pairs them.
    EXPECT_EQ(system(("DISPLAY=" + display + " xdotool search --classname '^example\\.corvane\\.SnmpSimulator$' >/dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(b.Call("GetShellInfo", json::array())["nativeDialogs"], true);
    // Closing the window (as SIGTERM does) stops the rack and ends the program.
    p.Stop(SIGTERM);
    EXPECT_EQ(p.exitCode, 0) << slurp(p.err);
  }
  {
    // Asking for a window while a headless copy (the user service) runs
    // shows that copy's page in the browser.
    Program headless(data);
    Bridge b;
    ASSERT_TRUE(waitBridge(data, headless, b)) << slurp(headless.err);
    const fs::path bin = tmp.path / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (tmp.path / "opened").string() << ".tmp\"\n"
                                    << "mv \"" << (tmp.path / "opened").string() << ".tmp\" \"" << (tmp.path / "opened").string() << "\"\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    Program window(kExe, tmp.path / "window", {"--data-dir", data.string()},
                   {"DISPLAY=" + display, "PATH=" + bin.string() + ":" + getenv("PATH")});
    ASSERT_TRUE(window.WaitExit(60s));
    EXPECT_EQ(window.exitCode, 0) << slurp(window.err);
    for (int i = 0; i < 100 && !fs::exists(tmp.path / "opened"); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(slurp(tmp.path / "opened"), b.url + "/#token=" + b.token);
    headless.Stop(SIGTERM);
  }
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
}
