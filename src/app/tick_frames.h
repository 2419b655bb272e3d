// The rack's 250 ms ticks as the page receives them. With a full rack a
// tick's instance views are tens of kilobytes, almost all of it unchanged
// from the tick before, so most frames carry only the change:
//
//   key frame:   {"seq": n, "instances": [view...], "events": [...]}
//   delta frame: {"seq": n, "patch": [JSON Patch (RFC 6902) operations
//                 turning frame n-1's view list into frame n's], "events": [...]}
//
// "events" holds the tick's new inspector events in both (left out when
// none). A page applies a delta only on top of frame n-1; one that missed a
// frame or joined late reopens its event stream, and a key frame follows on
// the next tick because a stream was opened. A key frame also goes out every
// kKeyFrameEvery frames.
#pragma once

#include <cstdint>
#include <mutex>

#include <nlohmann/json.hpp>

#include "rack/views.h"

namespace app {

class TickFrames {
 public:
  static constexpr uint64_t kKeyFrameEvery = 120;  // 30 s of ticks

  // The frame for one tick; `streamsOpened` counts the event streams opened
  // so far (a change asks for a key frame).
  nlohmann::json Next(const rack::RackTickPayload& tick, uint64_t streamsOpened);

 private:
  std::mutex mu_;
  uint64_t seq_ = 0;
  uint64_t streamsOpened_ = 0;
  nlohmann::json last_;  // the view list of the previous frame; null before the first
};

}  // namespace app
