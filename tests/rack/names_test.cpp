// Names and endpoints of new instances, and the name repair of a loaded rack.
#include <gtest/gtest.h>

#include "rack/names.h"

namespace {

using rack::Endpoint;

// parseUPSIndex must read the number after a "UPS-" prefix in any letter case, allowing outer
// spaces, a space after the dash and a leading plus ("  Ups- 12 " gives 12, "UPS-+4" gives 4). It
// must return 0 for a minus sign, non-digits, no digits, a prefix not at the start, or digits too
// large for int64.
TEST(RackNames, UPSIndex) {
  // The expected index 0 stands both for "UPS-0" and for every name that has no usable index.
  const struct {
    const char* name;
    int64_t index;
  } cases[] = {
      {"UPS-07", 7}, {"ups-07", 7}, {"  Ups- 12 ", 12}, {"UPS-100", 100}, {"UPS-0", 0},  {"UPS--3", 0},
      {"UPS-x", 0},  {"Rack 1", 0}, {"UPS-", 0},        {"UPS-+4", 4},    {"XUPS-5", 0}, {"UPS-99999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(rack::parseUPSIndex(c.name), c.index) << c.name;
}

// The expected names are consistent with starting from the larger of the name count and the
// highest index, plus one. For example, {"A", "UPS-03"} gives max(2, 3) + 1 = 4, so "UPS-04".
// Numbers are padded to two digits, and "UPS-99" goes on to "UPS-100".
TEST(RackNames, NextSequentialAndCloneNames) {
  const struct {
    std::vector<std::string> names;
    std::string next;
  } sequential[] = {
      {{}, "UPS-01"},
      {{"UPS-01", "UPS-05"}, "UPS-06"},
      {{"A", "B", "C"}, "UPS-04"},
      {{"A", "UPS-03"}, "UPS-04"},
      {{"UPS-99"}, "UPS-100"},
      // The count wins over lower indexes; a taken candidate is skipped.
      {{"ups-02", "B"}, "UPS-03"},
      // A counter at the top of the range goes on from 1 instead of overflowing.
      {{"UPS-9223372036854775807"}, "UPS-01"},
      {{"UPS-01", "UPS-9223372036854775807"}, "UPS-02"},
  };
  // Printing the whole vector identifies the failing case, because the tables hold no labels.
  for (const auto& c : sequential) EXPECT_EQ(rack::nextSequentialName(c.names), c.next) << testing::PrintToString(c.names);

  // The name comparison ignores outer spaces and letter case.
  EXPECT_TRUE(rack::isNameUsed({"UPS-01"}, " ups-01 "));
  // A blank candidate never counts as used, even when a stored name is empty.
  EXPECT_FALSE(rack::isNameUsed({"UPS-01", ""}, "   "));

  // A clone first gets " (Clone)", then " (Clone N)" from 2 upward, skipping suffixes already
  // taken in any case. Cloning a clone appends another suffix. A blank source falls back to the
  // next sequential name: two names give "UPS-03".
  const struct {
    std::vector<std::string> names;
    std::string source;
    std::string clone;
  } clones[] = {
      {{"Pump Room"}, "Pump Room", "Pump Room (Clone)"},
      {{"Pump Room", "Pump Room (Clone)"}, "Pump Room", "Pump Room (Clone 2)"},
      {{"Pump Room", "pump room (clone)", "Pump Room (Clone 2)"}, "Pump Room", "Pump Room (Clone 3)"},
      {{"Pump Room", "Pump Room (Clone)"}, "Pump Room (Clone)", "Pump Room (Clone) (Clone)"},
      {{"  ", "UPS-02"}, "  ", "UPS-03"},
  };
  for (const auto& c : clones) EXPECT_EQ(rack::nextUniqueCloneName(c.names, c.source), c.clone) << c.source;
}

// Only the bind mode, IP and port are set; all other Config fields keep their defaults.
snmpengine::Config at(const char* mode, const char* ip, int64_t port) {
  snmpengine::Config c;
  c.BindMode = mode;
  c.BindIP = ip;
  c.Port = port;
  return c;
}

TEST(RackNames, NextEndpoint) {
  const char* v4 = snmpengine::kBindSpecificIPv4;
  const char* any = snmpengine::kBindIPv4Any;
  const struct {
    const char* what;
    std::vector<snmpengine::Config> configs;
    Endpoint next;
  } cases[] = {
      {"empty rack", {}, {any, "127.0.0.1", 1161}},
      {"ports 1161 and 1163", {at(any, "127.0.0.1", 1161), at(any, "127.0.0.1", 1163)}, {any, "127.0.0.1", 1164}},
      {"65535 and 161 are ignored",
       {at(any, "127.0.0.1", 65535), at(any, "127.0.0.1", 161), at(any, "127.0.0.1", 1170)},
       {any, "127.0.0.1", 1171}},
      {"loopback fleet continues",
       {at(v4, "127.0.0.1", 161), at(v4, "127.0.0.3", 161), at(v4, "127.0.0.2", 161)},
       {v4, "127.0.0.4", 161}},
      {"one instance elsewhere ends the fleet", {at(v4, "127.0.0.1", 161), at(any, "127.0.0.1", 1300)},
       {any, "127.0.0.1", 1301}},
      {"127.0.0.254 ends the fleet", {at(v4, "127.0.0.1", 161), at(v4, "127.0.0.254", 161)}, {any, "127.0.0.1", 1161}},
      {"127.0.0.253 continues to .254", {at(v4, "127.0.0.253", 161)}, {v4, "127.0.0.254", 161}},
      {"another mode on port 161", {at(snmpengine::kBindSpecificIP, "127.0.0.1", 161)}, {any, "127.0.0.1", 1161}},
      {"not a loopback address", {at(v4, "10.0.0.1", 161)}, {any, "127.0.0.1", 1161}},
  };
  for (const auto& c : cases) EXPECT_EQ(rack::nextSequentialEndpoint(c.configs), c.next) << c.what;
}

// repairNames edits the list in place and reports whether anything changed. The first of two names
// that differ only by case or outer spaces is kept as stored. Blanks and later repeats get new
// UPS-NN names.
TEST(RackNames, RepairAtLoad) {
  const struct {
    std::vector<std::string> stored;
    std::vector<std::string> repaired;
    bool changed;
  } cases[] = {
      {{"UPS-01", "ups-01", ""}, {"UPS-01", "UPS-02", "UPS-03"}, true},
      {{"UPS-07", "UPS-07"}, {"UPS-07", "UPS-08"}, true},
      {{" Lab ", "lab", "UPS-02"}, {" Lab ", "UPS-03", "UPS-02"}, true},
      {{"A", "  ", "B"}, {"A", "UPS-01", "B"}, true},
      // New names count on from the highest index, even one stored further down.
      {{"", "UPS-01"}, {"UPS-02", "UPS-01"}, true},
      {{" Kept as stored ", "UPS-03"}, {" Kept as stored ", "UPS-03"}, false},
      {{"UPS-9223372036854775807", "", "UPS-01"}, {"UPS-9223372036854775807", "UPS-01", "UPS-02"}, true},
  };
  for (const auto& c : cases) {
    // The list is copied because repairNames rewrites its argument, and the table is const.
    auto names = c.stored;
    EXPECT_EQ(rack::repairNames(names), c.changed) << testing::PrintToString(c.stored);
    EXPECT_EQ(names, c.repaired) << testing::PrintToString(c.stored);
  }
}

}  // namespace
