// The inspector event buffer and the tick payload.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "rack/events.h"
#include "rack/views.h"

namespace {

// Leaves ID and TimestampUTC unset, so Append supplies them; the tests below rely on that for IDs
// and for the time-of-day format.
rack::InspectorEvent ev(const std::string& summary) {
  rack::InspectorEvent e;
  e.Category = "SNMP";
  e.Operation = "GET";
  e.Summary = summary;
  return e;
}

// 501 appends against a bound of 500: the event with ID 1 drops out of both the history and the
// pending list, so both start at ID 2.
TEST(RackEvents, BoundsIDsAndClear) {
  rack::EventRingBuffer buf;
  for (int i = 1; i <= 501; ++i) buf.Append(ev(std::to_string(i)));
  auto history = buf.History();
  ASSERT_EQ(history.size(), 500u);
  EXPECT_EQ(history.front().ID, 2u);  // the first fell out of both lists
  EXPECT_EQ(history.back().ID, 501u);
  auto pending = buf.DrainPending();
  ASSERT_EQ(pending.size(), 500u);
  EXPECT_EQ(pending.front().Summary, "2");
  // A second drain returns nothing: each pending event is handed out once, while History still
  // returns all 500.
  EXPECT_TRUE(buf.DrainPending().empty());
  EXPECT_EQ(buf.History().size(), 500u);  // draining keeps the history

  buf.Clear();
  EXPECT_TRUE(buf.History().empty());
  // Clear empties the history but not the ID counter: 501 events came before, so the next one gets
  // 502.
  EXPECT_EQ(buf.Append(ev("after clear")).ID, 502u);  // IDs are never reused

  // A given time stamp is kept; a missing one is the UTC time of day.
  auto stamped = ev("x");
  stamped.TimestampUTC = "01:02:03.004";
  EXPECT_EQ(buf.Append(stamped).TimestampUTC, "01:02:03.004");
  const auto now = buf.Append(ev("y")).TimestampUTC;
  // The pattern takes hours 00 to 23, minutes and seconds 00 to 59 and exactly three fractional
  // digits, e.g. 14:03:27.045.
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(([01]\d|2[0-3]):[0-5]\d:[0-5]\d\.\d{3})"))) << now;
}

// Four threads append 200 events each; 800 distinct IDs with a largest of 800 mean the IDs are
// exactly 1 to 800, none repeated, while the history still keeps 500.
TEST(RackEvents, ConcurrentAppendsGetUniqueIDs) {
  rack::EventRingBuffer buf;
  std::vector<std::thread> threads;
  std::vector<std::vector<uint64_t>> ids(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) ids[t].push_back(buf.Append(ev("c")).ID);
    });
  }
  std::set<uint64_t> seen;
  for (int t = 0; t < 4; ++t) {
    threads[t].join();
    seen.insert(ids[t].begin(), ids[t].end());
  }
  EXPECT_EQ(seen.size(), 800u);
  EXPECT_EQ(*seen.rbegin(), 800u);
  EXPECT_EQ(buf.History().size(), 500u);
}

TEST(RackEvents, JSONKeys) {
  rack::InspectorEvent e = ev("Served");
  e.ID = 7;
  e.TimestampUTC = "14:03:27.045";
  nlohmann::json j = e;
  // The exact comparison shows that unset version, remoteAddr and primaryOid are left out of the
  // JSON, while empty instance fields are written as "".
  EXPECT_EQ(j, nlohmann::json::parse(R"({"id":7,"timestampUtc":"14:03:27.045","instanceId":"","instanceName":"",
      "category":"SNMP","operation":"GET","summary":"Served"})"));
  e.Version = "v2c";
  e.RemoteAddr = "127.0.0.1:4000";
  e.PrimaryOID = "1.3.6.1.2.1.1.3.0";
  j = e;
  EXPECT_EQ(j["version"], "v2c");
  EXPECT_EQ(j["remoteAddr"], "127.0.0.1:4000");
  EXPECT_EQ(j["primaryOid"], "1.3.6.1.2.1.1.3.0");

  rack::RackTickPayload p;
  p.Instances.resize(1);
  j = p;
  // The payload writes "events" only when Events is non-empty.
  EXPECT_FALSE(j.contains("events"));  // a tick without new events
  EXPECT_EQ(j["instances"].size(), 1u);
  p.Events.push_back(e);
  j = p;
  EXPECT_EQ(j["events"].size(), 1u);
}

}  // namespace
