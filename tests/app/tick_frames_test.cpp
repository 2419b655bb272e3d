#include <gtest/gtest.h>

#include "app/tick_frames.h"

using app::TickFrames;
using nlohmann::json;

namespace {

rack::InstanceView view(const std::string& id, double volts) {
  rack::InstanceView v;
  v.ID = id;
  v.Name = id;
  v.SNMPState = "Running";
  v.Snapshot.Telemetry.InputVoltageV = volts;
  return v;
}

// The page's side: keeps the last view list and applies deltas on top of the
// frame they follow; anything else waits for a key frame.
struct Page {
  json views;
  uint64_t seq = 0;
  bool synced = false;
  // False when the frame could not be applied (a key frame is needed).
  bool Take(const json& frame) {
    const uint64_t n = frame["seq"].get<uint64_t>();
    if (frame.contains("instances")) {
      views = frame["instances"];
    } else if (synced && n == seq + 1) {
      views = views.patch(frame["patch"]);
    } else {
      synced = false;
      return false;
    }
    seq = n;
    synced = true;
    return true;
  }
};

}  // namespace

TEST(TickFrames, DeltasRebuildExactlyTheFullViewsAndStaySmall) {
  TickFrames frames;
  Page page;
  std::vector<rack::InstanceView> rack;
  for (int i = 0; i < 32; ++i) rack.push_back(view("ups-" + std::to_string(i), 230));
  const uint64_t opened = 1;
  size_t fullBytes = 0, sentBytes = 0;
  for (int t = 0; t < 60; ++t) {
    // One value changes on most ticks; now and then instances come and go or are renamed.
    rack[t % 32].Snapshot.Telemetry.InputVoltageV = 200 + t;
    if (t == 20) rack.erase(rack.begin() + 5);
    if (t == 30) rack.push_back(view("ups-new", 231));
    if (t == 40) rack[0].Name = "Renamed/with~slash";
    if (t == 45) rack[1].SNMPError = "bind: address in use";
    if (t == 50) rack[1].SNMPError.clear();
    rack::RackTickPayload tick{rack, {}};
    if (t == 10) {
      rack::InspectorEvent e;
      e.ID = 7;
      e.Summary = "GET";
      tick.Events.push_back(e);
    }
    const json frame = frames.Next(tick, opened);
    ASSERT_TRUE(page.Take(frame)) << "tick " << t;
    EXPECT_EQ(page.views, json(rack)) << "tick " << t;
    EXPECT_EQ(frame.contains("events"), t == 10);
    EXPECT_EQ(frame.contains("instances"), t == 0) << "tick " << t;
    fullBytes += json(tick).dump().size();
    sentBytes += frame.dump().size();
  }
  EXPECT_LT(sentBytes * 10, fullBytes) << sentBytes << " of " << fullBytes;
}

TEST(TickFrames, KeyFrameWhenAStreamOpensAndPeriodically) {
  TickFrames frames;
  std::vector<rack::InstanceView> rack{view("ups-01", 230)};
  auto next = [&](uint64_t opened) { return frames.Next(rack::RackTickPayload{rack, {}}, opened); };
  EXPECT_TRUE(next(1).contains("instances"));
  EXPECT_TRUE(next(1).contains("patch"));

  // A page that missed a frame cannot apply the next delta; it reopens its
  // stream and the following frame is a key frame.
  Page late;
  EXPECT_FALSE(late.Take(next(1)));
  const json key = next(2);
  EXPECT_TRUE(late.Take(key));
  EXPECT_EQ(late.views, json(rack));
  EXPECT_TRUE(next(2).contains("patch"));

  uint64_t keys = 0;
  for (uint64_t i = 0; i < 2 * TickFrames::kKeyFrameEvery; ++i) keys += next(2).contains("instances");
  EXPECT_EQ(keys, 2u);
}
