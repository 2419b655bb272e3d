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

// A clone takes the source's pins and imported walk along, and so does an
// exported rack re-imported into another data folder.
TEST(Program, ClonesAndExportedRacksCarryPinsAndWalks) {
  TempDir tmp;
  std::vector<int> ports = {freeUDPPort(), freeUDPPort()};
  while (ports[1] == ports[0]) ports[1] = freeUDPPort();
  const std::string walkText =
      std::string(".") + kContact + " = STRING: \"walk contact\"\n." + kWalkOnly + " = STRING: \"from the walk\"\n";
  std::string exported;
  {
    Running r(tmp.path / "a");
    ASSERT_TRUE(r.ok) << slurp(r.p.err);
    json view = r.b.Call("AddInstance", json::array({{{"name", "Lab"}, {"port", ports[0]}}}));
    const std::string id = view["id"];
    ASSERT_EQ(r.b.Call("SetManualOIDOverride", json::array({id, kCharge, 42, true})), json(nullptr));
    ASSERT_EQ(r.b.Call("ImportSNMPWalkText", json::array({id, walkText}))["importedCount"], 2);

    json clone = r.b.Call("CloneInstance", json::array({id}));
    const std::string cloneID = clone["id"];
    EXPECT_EQ(slurp(tmp.path / "a" / "state" / "walks" / (cloneID + ".snmpwalk")), walkText);
    json cfg = clone["snmpConfig"];
    cfg["port"] = ports[1];
    r.b.Call("UpdateNetworkConfig", json::array({cloneID, cfg}));
    r.b.Call("StartInstance", json::array({cloneID}));
    EXPECT_EQ(snmpget(ports[1], kCharge), "42");
    EXPECT_EQ(snmpget(ports[1], kWalkOnly), "\"from the walk\"");
    // The clone's walk is its own: clearing the source's leaves it.
    r.b.Call("ClearImportedWalk", json::array({id}));
    EXPECT_EQ(snmpget(ports[1], kContact), "\"walk contact\"");
    r.b.Call("DeleteInstance", json::array({cloneID}));
    r.b.Call("ImportSNMPWalkText", json::array({id, walkText}));

    exported = r.b.Call("ExportRack", json::array({true})).get<std::string>();
  }
  EXPECT_EQ(json::parse(exported)["instances"][1].value("walkText", ""), walkText);
  {
    Running r(tmp.path / "b");
    ASSERT_TRUE(r.ok) << slurp(r.p.err);
    json rack = r.b.Call("ImportRack", json::array({exported, true}));
    ASSERT_EQ(rack["instances"].size(), 2u) << rack.dump();
    std::string id;
    for (const auto& inst : rack["instances"])
      if (inst["name"] == "Lab") id = inst["id"];
    ASSERT_FALSE(id.empty()) << rack.dump();
    r.b.Call("StartInstance", json::array({id}));
    EXPECT_EQ(snmpget(ports[0], kCharge), "42");
    EXPECT_EQ(snmpget(ports[0], kWalkOnly), "\"from the walk\"");
    EXPECT_EQ(slurp(tmp.path / "b" / "state" / "walks" / (id + ".snmpwalk")), walkText);
    // rack.json names the walk and leaves its text to the walk file.
    const std::string saved = slurp(tmp.path / "b" / "state" / "rack.json");
    EXPECT_EQ(saved.find("walkText"), std::string::npos);
    EXPECT_NE(saved.find("\"importedWalk\": true"), std::string::npos) << saved;
  }
}
