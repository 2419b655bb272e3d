/*
 * Builds each tick's frame under one lock, so the sequence number, the stored stream count and the
 * previous view list change together.
 */
#include "app/tick_frames.h"

namespace app {

using nlohmann::json;

json TickFrames::Next(const rack::RackTickPayload& tick, uint64_t streamsOpened) {
  json views = tick.Instances;
  json frame = json::object();
  std::lock_guard lock(mu_);
  ++seq_;
  frame["seq"] = seq_;
  // With kKeyFrameEvery at 120, frames 120, 240 and so on are key frames.
  const bool key = last_.is_null() || streamsOpened != streamsOpened_ || seq_ % kKeyFrameEvery == 0;
  streamsOpened_ = streamsOpened;
  if (key) {
    frame["instances"] = views;
  } else {
    frame["patch"] = json::diff(last_, views);
  }
  last_ = std::move(views);
  if (!tick.Events.empty()) frame["events"] = tick.Events;
  return frame;
}

}  // namespace app
