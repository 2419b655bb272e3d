// Verbs that watch: the inspector's events (once, or followed as they come)
// and `wait`, which blocks until a condition on an instance holds.
#include <chrono>
#include <iostream>
#include <thread>

#include "common/text.h"
#include "ctl/command.h"
#include "ctl/condition.h"
#include "ctl/options.h"
#include "ctl/session.h"

namespace ctl {

using nlohmann::json;

namespace {

// One inspector event as a line: time, instance, category and operation,
// then version, remote address and OID where the event has them, then its
// summary.
std::string eventLine(const json& e) {
  std::string line = e.value("timestampUtc", "") + "  " +
                     (e.value("instanceName", "").empty() ? std::string("-") : e.value("instanceName", "")) + "  " +
                     e.value("category", "") + " " + e.value("operation", "");
  for (const char* key : {"version", "remoteAddr", "primaryOid"})
    if (!e.value(key, "").empty()) line += "  " + e.value(key, "");
  return line + "  " + e.value("summary", "");
}

}  // namespace

void Command::addStreamVerbs() {
  Options* o = o_.get();
  CLI::App* v = add("events", "the packet inspector's events, as text lines or (--json) JSON lines", [o](Session& s) {
    std::string only;
    if (!o->eventsInstance.empty()) {
      auto id = s.InstanceID(o->eventsInstance);
      if (!id) return s.Fail(id.error());
      only = *id;
    }
    uint64_t last = 0;
    bool any = false;
    auto print = [&](const json& events) {
      for (const auto& e : events) {
        const uint64_t id = e.value("id", uint64_t{0});
        if (any && id <= last) continue;  // already shown from the history
        if (!only.empty() && e.value("instanceId", "") != only) continue;
        std::cout << (s.JSON() ? e.dump(-1, ' ', false, json::error_handler_t::replace) : eventLine(e)) << "\n";
      }
      for (const auto& e : events) last = std::max(last, e.value("id", uint64_t{0}));
      any = any || !events.empty();
      std::cout << std::flush;
    };
    if (!o->follow) {
      auto history = s.Call("GetInspectorEvents", json::array());
      if (!history) return s.Fail(history.error());
      print(*history);
      return static_cast<int>(kDone);
    }
    // The stream is open before the history is read, so no event falls
    // between the two: the first tick brings the history, later ticks what
    // is new.
    auto client = s.Connect();
    if (!client) return s.Fail(client.error());
    common::Status failed;
    bool first = true;
    auto st = (*client)->Follow([&](const std::string& name, const json& data) {
      if (name != "rack:tick") return true;
      if (first) {
        first = false;
        auto history = s.Call("GetInspectorEvents", json::array());
        if (!history) {
          failed = history.error();
          return false;
        }
        print(*history);
      }
      print(data.value("events", json::array()));
      return true;
    });
    if (!failed) return s.Fail(failed.error());
    return st ? static_cast<int>(kDone) : s.Fail(st.error());
  });
  v->add_flag("-f,--follow", o->follow, "keep printing events as they come, until interrupted");
  v->add_option("--instance", o->eventsInstance, "only this instance's events (name or ID)");

  v = add("wait", "wait until a condition on an instance holds (exit status 4 on time-out)", [o](Session& s) {
    auto cond = ParseCondition(o->condition);
    if (!cond) return s.Usage(cond.error().Message());
    auto id = s.InstanceID(o->instance);
    if (!id) return s.Fail(id.error());
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(static_cast<int64_t>(o->timeout * 1000));
    for (;;) {
      auto view = s.View(*id);
      if (!view) return s.Fail(view.error());
      const Observation seen = Observe(*cond, *view);
      if (seen.holds) {
        if (s.JSON()) return s.Show(json{{"condition", o->condition}, {"met", true}, {"value", seen.seen}});
        return static_cast<int>(kDone);
      }
      if (clock::now() >= deadline) {
        if (s.JSON()) s.Show(json{{"condition", o->condition}, {"met", false}, {"value", seen.seen}});
        std::cerr << "corvane-sim ctl: timed out after " << common::FormatFloat(o->timeout) << " s waiting for "
                  << o->condition << "; last value: " << seen.seen << "\n";
        return static_cast<int>(kTimedOut);
      }
      // The rack's views change with its 250 ms tick at the fastest.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  v->add_option("instance", o->instance, "name or ID")->required();
  v->add_option("condition", o->condition,
                "mode=ON_BATTERY, state=Running, alarm.BATTERY_LOW=on, or a slider compared with =, <, <=, >, >= "
                "(battery-capacity<=20)")
      ->required();
  v->add_option("--timeout", o->timeout, "seconds to wait (default 60)")->check(CLI::NonNegativeNumber);
}

}  // namespace ctl
