// Profiles and scenarios are files the user edits (and may damage): any bytes
// must parse into a profile or scenario, or give an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mibcontainer/profile.h"
#include "mibcontainer/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto profile = mibcontainer::ParseProfileYAML(text);
  if (profile.ok()) {
    // What the profile editor saves must read back.
    auto saved = mibcontainer::MarshalProfileYAML(*profile);
    if (saved.ok() && !mibcontainer::ParseProfileYAML(*saved).ok()) __builtin_trap();
  }
  (void)mibcontainer::ParseScenarioYAML(text);
  return 0;
}
