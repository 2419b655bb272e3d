// What the user put into an instance's tree by hand (pinned values, imported
// walks) is served again after a restart until the user clears it; a saved
// walk that is damaged or gone is reported, never fatal.
#include <gtest/gtest.h>

#include "program_harness.h"

using namespace program_harness;

namespace {

constexpr const char* kCharge = "1.3.6.1.2.1.33.1.2.4.0";   // upsEstimatedChargeRemaining
constexpr const char* kContact = "1.3.6.1.2.1.1.4.0";       // sysContact, updated by the walk
constexpr const char* kWalkOnly = "1.3.6.1.4.1.99999.7.0";  // created by the walk

std::string eventsText(const Bridge& b) { return b.Call("GetInspectorEvents", json::array()).dump(); }

struct Running {
  Program p;
  Bridge b;
  explicit Running(const fs::path& data) : p(data) { ok = waitBridge(data, p, b); }
  bool ok = false;
  ~Running() { p.Stop(SIGTERM); }
};

}  // namespace

TEST(Program, OverridesAndWalksSurviveARestartUntilCleared) {
  TempDir tmp;
  const fs::path data = tmp.path / "data";
  const int port = freeUDPPort();
  std::string id;
  {
    Running r(data);
    ASSERT_TRUE(r.ok) << slurp(r.p.err);
    json view = r.b.Call("AddInstance", json::array({{{"name", "Lab"}, {"port", port}}}));
    id = view["id"];
    r.b.Call("StartInstance", json::array({id}));
    ASSERT_EQ(r.b.Call("SetManualOIDOverride", json::array({id, kCharge, 42, true})), json(nullptr));
    json summary = r.b.Call("ImportSNMPWalkText",
                            json::array({id, std::string(".") + kContact + " = STRING: \"walk contact\"\n." +
                                                 kWalkOnly + " = STRING: \"from the walk\"\n"}));
    ASSERT_EQ(summary["importedCount"], 2) << summary.dump();
    EXPECT_EQ(snmpget(port, kCharge), "42");
  }
  ASSERT_TRUE(fs::exists(data / "state" / "walks" / (id + ".snmpwalk")));
  {
    Running r(data);
    ASSERT_TRUE(r.ok) << slurp(r.p.err);
    EXPECT_EQ(snmpget(port, kCharge), "42");
    EXPECT_EQ(snmpget(port, kContact), "\"walk contact\"");
    EXPECT_EQ(snmpget(port, kWalkOnly), "\"from the walk\"");
    // The table marks both as kept.
    json page = r.b.Call("GetOIDTable", json::array({id, kCharge, 0, 0}));
    ASSERT_EQ(page["nodes"].size(), 1u) << page.dump();
    EXPECT_EQ(page["nodes"][0]["manualOverride"], true);
    page = r.b.Call("GetOIDTable", json::array({id, "1.3.6.1.2.1.1.4", 0, 0}));
    EXPECT_EQ(page["walkOids"], json::array({kContact})) << page.dump();
  }

  // A damaged walk file is reported and kept; the pins are still served.
  const fs::path walk = data / "state" / "walks" / (id + ".snmpwalk");
  const std::string saved = slurp(walk);
  std::ofstream(walk, std::ios::trunc) << "this is not a walk\n";
  {
    Running r(data);
    ASSERT_TRUE(r.ok) << slurp(r.p.err);
    EXPECT_EQ(snmpget(port, kCharge), "42");
    EXPECT_NE(eventsText(r.b).find("could not be replayed"), std::string::npos) << eventsText(r.b);
  }
  EXPECT_EQ(slurp(walk), "this is not a walk\n");
  // A missing one too, and the record stops naming it.
  fs::remove(walk);
  {
    Running r(data);
    ASSERT_TRUE(r.ok) << slurp(r.p.err);
    EXPECT_NE(eventsText(r.b).find("is missing"), std::string::npos) << eventsText(r.b);
    EXPECT_EQ(snmpget(port, kCharge), "42");
  }
  std::ofstream(walk, std::ios::trunc) << saved;  // put back for the clear below
  auto rack = json::parse(slurp(data / "state" / "rack.json"));
  for (auto& inst : rack["instances"])
    if (inst["id"] == id) inst["importedWalk"] = true;
  std::ofstream(data / "state" / "rack.json", std::ios::trunc) << rack.dump(2);

  {
    Running r(data);
    ASSERT_TRUE(r.ok) << slurp(r.p.err);
    EXPECT_EQ(snmpget(port, kWalkOnly), "\"from the walk\"");
    json view = r.b.Call("ClearManualOverrides", json::array({id}));
    EXPECT_EQ(view["id"], id) << view.dump();
    view = r.b.Call("ClearImportedWalk", json::array({id}));
    EXPECT_EQ(view["id"], id) << view.dump();
    EXPECT_NE(snmpget(port, kWalkOnly).find("No Such Object"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(walk));
  {
    Running r(data);
    ASSERT_TRUE(r.ok) << slurp(r.p.err);
    EXPECT_EQ(snmpget(port, kCharge), "100");
    EXPECT_NE(snmpget(port, kContact), "\"walk contact\"");
    EXPECT_NE(snmpget(port, kWalkOnly).find("No Such Object"), std::string::npos);
  }
}
