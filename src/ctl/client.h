// Calls on a running copy's bridge: one operation at a time, and the event
// stream followed frame by frame.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "ctl/running_copy.h"

namespace ctl {

// Error kind of a call that never reached the copy named by the data folder
// (nothing listening, or a listener that does not know its token): the
// folder has no running copy.
inline constexpr const char* kUnreachable = "unreachable";

class Client {
 public:
  explicit Client(RunningCopy copy) : copy_(std::move(copy)) {}

  // The operation's result; an error is the program's refusal (its text),
  // or of kind kUnreachable.
  common::Result<nlohmann::json> Call(const std::string& op, const nlohmann::json& args) const;

  // Reads the event stream, handing each event's name and data to `onEvent`
  // until it returns false; an error when the stream cannot be opened or
  // ends (the copy stopped).
  common::Status Follow(const std::function<bool(const std::string&, const nlohmann::json&)>& onEvent) const;

 private:
  RunningCopy copy_;
};

}  // namespace ctl
