// The container: snapshots and their JSON, refresh failures, the type
// mapping as the real parser feeds it, and the scan cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <nlohmann/json.hpp>

#include "catalogue_test_util.h"
#include "oidtree/tree.h"

using namespace mibcontainer;
using namespace catalogue_test;
using common::Value;
using nlohmann::json;

namespace {

// Base modules come from the shipped folder and profiles from the fixtures. The user folder is
// tmp/mibs, created empty by Sub so tests can copy files into it. The scenarios folder is never
// created.
ContainerPaths fixturePaths(const TempDir& tmp) {
  return ContainerPaths{BaseMIBs(), tmp.Sub("mibs"), FixturePath("profiles"), tmp.Path() + "/no-scenarios"};
}

// First object with the given name, or nullptr. The tests dereference the result directly once a
// list's size is known.
const ObjectDef* find(const std::vector<ObjectDef>& list, const std::string& name) {
  for (const auto& o : list) {
    if (o.Name == name) return &o;
  }
  return nullptr;
}

// Before any refresh the snapshot is already non-null and empty, and it serialises with a zero
// timestamp. Building a tree for any module fails with a message that names the module.
TEST(Container, NewContainerHoldsAnEmptySnapshot) {
  TempDir tmp;
  Container c(fixturePaths(tmp), Options());
  SnapshotPtr s = c.Snapshot();
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->Files.empty() && s->Modules.empty() && s->BaseModules.empty() && s->Profiles.empty());
  EXPECT_TRUE(c.ModuleNames().empty());
  const std::string empty =
      R"({"files":[],"modules":{},"profiles":{},"refreshedAt":"0001-01-01T00:00:00Z","scenarios":[]})";
  EXPECT_EQ(json(*s).dump(), empty);
  auto t = c.BuildTree("UPS-MIB", 1);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().Message(), "MIB module \"UPS-MIB\" not found in container");
}

TEST(Container, TypesAndDefaultsAsTheParserReadsThem) {
  TempDir tmp;
  Container c(fixturePaths(tmp), Options());
  // Only defaults.mib is copied into the user folder; every import it needs must resolve from the
  // shipped base folder.
  CopyFixture("defaults.mib", tmp.Path() + "/mibs");
  auto r = c.RefreshContainer();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  auto m = c.GetModule("DEFAULTS-MIB");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Organization, "Defaults Lab");
  EXPECT_EQ(m->Description, "Type and default mapping cases.");
  EXPECT_TRUE(m->HasProfile);
  EXPECT_EQ(m->DisplayName, "DEFAULTS-MIB");  // the profile's display name is blank

  // Each row gives a scalar's name, ASN type, default, units and number of enum labels. Signed
  // integers expect int64_t defaults, Gauge32, Counter32 and TimeTicks expect uint32_t, Counter64
  // expects uint64_t, and text kinds expect strings.
  const struct {
    const char* name;
    const char* asn;
    Value def;
    const char* units;
    size_t enums;
  } cases[] = {
      {"dRangedPositive", "Integer", int64_t{1}, "", 0},
      {"dRangedAroundZero", "Integer", int64_t{0}, "", 0},
      {"dEnum", "Integer", int64_t{0}, "", 2},
      {"dGaugeRanged", "Gauge32", uint32_t{5}, "percent", 0},
      {"dUnsigned", "Gauge32", uint32_t{3}, "", 0},
      {"dCounter", "Counter32", uint32_t{0}, "", 0},
      {"dCounter64", "Counter64", uint64_t{0}, "", 0},
      {"dTicks", "TimeTicks", uint32_t{0}, "", 0},
      {"dStamp", "TimeTicks", uint32_t{0}, "", 0},
      {"dAddress", "IpAddress", std::string("0.0.0.0"), "", 0},
      {"dIdentifier", "ObjectIdentifier", std::string("0.0"), "", 0},
      {"dText", "OctetString", std::string(), "", 0},
      {"dTruth", "Integer", int64_t{1}, "", 2},
      {"dKiloWatts", "Integer", int64_t{0}, "", 0},
      {"dVolts", "Integer", int64_t{0}, "V", 0},
      {"dBits", "OctetString", std::string(), "", 0},
      {"dPlainInteger", "Integer", int64_t{0}, "", 0},
      {"dNegativeRange", "Integer", int64_t{-20}, "", 0},
  };
  // Checking the count first makes the table exhaustive: a scalar the parser adds or drops fails
  // here, not silently.
  ASSERT_EQ(m->Scalars.size(), std::size(cases));
  for (const auto& want : cases) {
    SCOPED_TRACE(want.name);
    const ObjectDef* o = find(m->Scalars, want.name);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->ASNType, want.asn);
    EXPECT_EQ(o->DefaultValue, want.def);
    EXPECT_EQ(o->Units, want.units);
    EXPECT_EQ(o->Enums.size(), want.enums);
    EXPECT_EQ(o->Module, "DEFAULTS-MIB");
    EXPECT_FALSE(o->IsColumn);
  }
  // Enum labels are checked by position, index 1 for dEnum and 0 for dTruth, which pins the order
  // the parser lists them in.
  EXPECT_EQ(find(m->Scalars, "dEnum")->Enums[1].Label, "ok");
  EXPECT_EQ(find(m->Scalars, "dTruth")->Enums[0].Label, "true");
  EXPECT_EQ(find(m->Scalars, "dText")->Access, "readwrite");
  EXPECT_EQ(find(m->Scalars, "dRangedPositive")->OIDStr, "1.3.6.1.4.1.99010.1.1");

  // Columns are kept apart from scalars. Only dIndex is marked as the index, and it is not
  // accessible.
  ASSERT_EQ(m->Columns.size(), 3u);
  EXPECT_TRUE(find(m->Columns, "dIndex")->IsIndexColumn);
  EXPECT_EQ(find(m->Columns, "dIndex")->Access, "notaccessible");
  EXPECT_FALSE(find(m->Columns, "dLevel")->IsIndexColumn);
  EXPECT_FALSE(find(m->Columns, "dExtNote")->IsIndexColumn);
  EXPECT_TRUE(find(m->Columns, "dLevel")->IsColumn);
  ASSERT_EQ(m->Notifications.size(), 1u);
  EXPECT_EQ(m->Notifications[0].Name, "dAlarm");
  EXPECT_EQ(m->Notifications[0].OIDStr, "1.3.6.1.4.1.99010.0.1");

  // r wraps a snapshot pointer, so **r is the Snapshot. Its per-file counts must agree with the
  // module's lists: 18 scalars as in the table, 3 columns and 1 notification.
  const FileStatus* st = FindStatus(**r, "defaults.mib");
  ASSERT_NE(st, nullptr);
  EXPECT_TRUE(st->HasProfile);
  EXPECT_EQ(st->ScalarCount, 18);
  EXPECT_EQ(st->ColumnCount, 3);
  EXPECT_EQ(st->NotificationCount, 1);

  // Index columns of a table built for three phases hold their row numbers.
  auto tree = c.BuildTree("DEFAULTS-MIB", 3);
  ASSERT_TRUE(tree.ok());
  // The last arc, 3, is the row number. The index node's value and the ".3" suffix of its name
  // must both match it.
  auto idx = (*tree)->Get(*oidtree::ParseOID("1.3.6.1.4.1.99010.2.1.1.3"));
  ASSERT_TRUE(idx.Found());
  EXPECT_EQ(idx.Node->Value, Value(int64_t{3}));
  EXPECT_EQ(idx.Node->Name, "dIndex.3");
}

// What a SET is checked against: the ranges and SIZEs of each object's type,
// its own or those of the conventions it is built on, and whether it is a
// spin lock, through the worker's JSON, the scan cache and into the tree's
// nodes.
TEST(Container, RangesAndSizesAsTheMIBDeclaresThem) {
  using R = std::vector<oidtree::ValueRange>;
  // Each row names a scalar, its expected ranges as {min, max} pairs and whether it is a spin
  // lock. An empty list means no constraint is recorded. spinLock defaults to false, so only the
  // two lock rows set it.
  const struct {
    const char* name;
    R ranges;
    bool spinLock = false;
  } cases[] = {
      {"rUnion", {{-1, -1}, {1, 10}, {20, 30}}},
      {"rUnsigned", {{5, 3600}}},
      {"rGauge", {{0, 4000000000}}},
      {"rPercent", {{0, 100}}},
      {"rLoad", {{0, 100}}},
      {"rNarrowed", {{10, 90}}},
      {"rFixed", {{6, 6}}},
      {"rTag", {{0, 0}, {4, 8}}},
      {"rDisplay", {{0, 255}}},
      {"rName", {{0, 63}}},
      {"rPlain", {}},
      {"rTicks", {}},
      {"rAddress", {}},
      {"rTruth", {}},
      {"rLock", {{0, 2147483647}}, true},
      {"rOwnLock", {{0, 2147483647}}, true},
  };
  TempDir tmp;
  const std::string dir = tmp.Sub("mibs");
  CopyFixture("ranges.mib", dir);
  // The first scan with this cache file fills it; the second identical scan must report FromCache.
  ScanOptions withCache = Options();
  withCache.CacheFile = tmp.Path() + "/scan-cache.json";
  auto fresh = ScanAndMaterializeMIBs(BaseMIBs(), dir, withCache);
  ASSERT_TRUE(fresh.ok()) << fresh.error().Message();
  auto cached = ScanAndMaterializeMIBs(BaseMIBs(), dir, withCache);
  ASSERT_TRUE(cached.ok());
  ASSERT_TRUE(cached->FromCache);
  // Both results go through the same checks, so ranges and the spin-lock flag must survive the
  // round trip through the cache file.
  for (const ScanResult* r : {&*fresh, &*cached}) {
    const auto& scalars = r->Modules.at("RANGES-MIB").Scalars;
    ASSERT_EQ(scalars.size(), std::size(cases));
    for (const auto& want : cases) {
      SCOPED_TRACE(want.name);
      const ObjectDef* o = find(scalars, want.name);
      ASSERT_NE(o, nullptr);
      EXPECT_EQ(o->Ranges, want.ranges);
      EXPECT_EQ(o->TestAndIncr, want.spinLock);
    }
  }

  // A cache written before objects carried ranges is scanned again.
  std::string text = ReadFile(withCache.CacheFile);
  // The format number is found with optional spaces after the colon. After it is rewritten to 2,
  // the next scan must ignore the cache.
  const std::regex format("\"format\": *[0-9]+");
  ASSERT_TRUE(std::regex_search(text, format));
  WriteFile(tmp.Path(), "scan-cache.json", std::regex_replace(text, format, "\"format\":2"));
  auto stale = ScanAndMaterializeMIBs(BaseMIBs(), dir, withCache);
  ASSERT_TRUE(stale.ok());
  EXPECT_FALSE(stale->FromCache);

  // Every instance of an object shares its ranges with the tree's node.
  Container c(fixturePaths(tmp), Options());
  auto refreshed = c.RefreshContainer();
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().Message();
  auto tree = c.BuildTree("RANGES-MIB", 1);
  ASSERT_TRUE(tree.ok()) << tree.error().Message();
  // Arc 10 under the scalars group, instance 0. Its node must carry {0, 63}, rName's ranges from
  // the table. The node at arc 16 must carry the spin-lock flag.
  auto name = (*tree)->Get(*oidtree::ParseOID("1.3.6.1.4.1.99011.1.10.0"));
  ASSERT_TRUE(name.Found());
  EXPECT_EQ(name.Node->Ranges, (R{{0, 63}}));
  EXPECT_FALSE(name.Node->TestAndIncr);
  auto lock = (*tree)->Get(*oidtree::ParseOID("1.3.6.1.4.1.99011.1.16.0"));
  ASSERT_TRUE(lock.Found());
  EXPECT_TRUE(lock.Node->TestAndIncr);
}

// Three files are used: a valid module, one with a profile and one without a header. Together they
// cover the OK and Error shapes of a file entry.
TEST(Container, SnapshotJSON) {
  TempDir tmp;
  Container c(fixturePaths(tmp), Options());
  const std::string dir = tmp.Path() + "/mibs";
  CopyFixture("defaults.mib", dir);
  CopyFixture("acme_v2.txt", dir);
  CopyFixture("no-header.mib", dir);
  auto r = c.RefreshContainer();
  ASSERT_TRUE(r.ok());
  const json j = **r;
  std::vector<std::string> keys;
  // nlohmann::json's default object type keeps keys sorted, so the expected order below is
  // alphabetical.
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"files", "modules", "profiles", "refreshedAt", "scenarios"}));
  // refreshedAt must be a UTC timestamp with seconds and an optional fraction of up to nine
  // digits.
  EXPECT_TRUE(std::regex_match(j["refreshedAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z)")))
      << j["refreshedAt"];
  // The indices below expect files listed in name order: acme_v2.txt, defaults.mib, no-header.mib.
  ASSERT_EQ(j["files"].size(), 3u);
  const json acmeFile = json::parse(R"({"fileName":"acme_v2.txt","moduleName":"ACME-MIB","status":"OK",
      "scalarCount":1,"columnCount":0,"notificationCount":0,"hasProfile":false})");
  // The J delimiter is needed because the error text contains `)"`, which would end a plain raw
  // string. The broken file has an empty module name and zero counts.
  const json brokenFile = json::parse(R"J({"fileName":"no-header.mib","moduleName":"","status":"Error",
      "error":"missing MIB module header (DEFINITIONS ::= BEGIN)","scalarCount":0,"columnCount":0,
      "notificationCount":0,"hasProfile":false})J");
  EXPECT_EQ(j["files"][0], acmeFile);
  EXPECT_EQ(j["files"][2], brokenFile);
  std::vector<std::string> modules;
  for (const auto& [k, v] : j["modules"].items()) modules.push_back(k);
  // UPS-MIB is listed though no fixture was copied for it.
  EXPECT_EQ(modules, (std::vector<std::string>{"ACME-MIB", "DEFAULTS-MIB", "UPS-MIB"}));
  const json& acme = j["modules"]["ACME-MIB"];
  EXPECT_EQ(acme["displayName"], "ACME-MIB");
  const json acmeLevel = json::parse(R"({"name":"acmeLevel","module":"ACME-MIB","oid":"1.3.6.1.4.1.99001.1",
      "asnType":"Integer","defaultValue":0,"access":"readonly","description":"A level.","isColumn":false,
      "ranges":[{"min":0,"max":100}]})");
  EXPECT_EQ(acme["scalars"][0], acmeLevel);
  const json& dIndex = j["modules"]["DEFAULTS-MIB"]["columns"][0];
  EXPECT_EQ(dIndex["isIndexColumn"], true);
  const json alarm =
      json::parse(R"({"name":"dAlarm","module":"DEFAULTS-MIB","oid":"1.3.6.1.4.1.99010.0.1","description":"An alarm."})");
  EXPECT_EQ(j["modules"]["DEFAULTS-MIB"]["notifications"][0], alarm);
  EXPECT_EQ(j["modules"]["UPS-MIB"]["fileName"], "UPS-MIB.mib");
  EXPECT_TRUE(j["profiles"].contains("DEFAULTS-MIB"));
  // BaseModules are held in the snapshot struct but left out of its JSON.
  EXPECT_FALSE(j.contains("baseModules"));
}

// Removing the user folder makes the second refresh fail. The container must then still hand out
// the very same snapshot pointer, and its modules must still be found.
TEST(Container, FailedRefreshKeepsTheSnapshot) {
  TempDir tmp;
  Container c(fixturePaths(tmp), Options());
  CopyFixture("acme_v2.txt", tmp.Path() + "/mibs");
  auto first = c.RefreshContainer();
  ASSERT_TRUE(first.ok());
  std::filesystem::remove_all(tmp.Path() + "/mibs");
  auto second = c.RefreshContainer();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(c.Snapshot(), first.value());
  EXPECT_NE(c.GetModule("ACME-MIB"), nullptr);
}

// The failure above names the folder. Quoted, a Windows path shows its
// backslashes escaped, so the Windows run leaves this case out.
TEST(Container, FailedRefreshNamesTheFolder) {
  TempDir tmp;
  Container c(fixturePaths(tmp), Options());
  std::filesystem::remove_all(tmp.Path() + "/mibs");
  auto r = c.RefreshContainer();
  ASSERT_FALSE(r.ok());
  // rfind with position 0 is a starts-with test. The text after ": " comes from the system error
  // and varies, so only the prefix is compared.
  EXPECT_EQ(r.error().Message().rfind("read mibs directory \"" + tmp.Path() + "/mibs\": ", 0), 0u)
      << r.error().Message();
}

// Profile folders named in the user's language (C:\Users\José\...): the
// folders, a MIB file and a profile with non-ASCII names are all found, and
// the names come back as the same UTF-8 text.
TEST(Container, NonAsciiFolderAndFileNames) {
  TempDir tmp;
  // Sub creates both levels of each nested non-ASCII name.
  const std::string mibs = tmp.Sub("Zoë/mibs");
  const std::string profiles = tmp.Sub("José/profiles");
  CopyFixture("defaults.mib", mibs, "défauts.mib");
  WriteFile(profiles, "Zoë.yaml", "module_name: DEFAULTS-MIB\ndisplay_name: \"Défauts\"\n");
  // The expected path is built from u8 literals rather than through PathFromUtf8. A conversion
  // that stored the name as the wrong bytes would therefore not be found.
  ASSERT_TRUE(fs::exists(common::PathFromUtf8(tmp.Path()) / fs::path(u8"Zoë") / "mibs" / fs::path(u8"défauts.mib")));
  Container c(ContainerPaths{BaseMIBs(), mibs, profiles, tmp.Path() + "/no-scenarios"}, Options());
  auto r = c.RefreshContainer();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  auto m = c.GetModule("DEFAULTS-MIB");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->FileName, "défauts.mib");
  EXPECT_TRUE(m->HasProfile);
  EXPECT_EQ(m->DisplayName, "Défauts");
}

// A module taken from GetModule stays usable after a refresh drops it from the container, as the
// Scalars check shows.
TEST(Container, ModulesOutliveNewerSnapshots) {
  TempDir tmp;
  Container c(fixturePaths(tmp), Options());
  const std::string dir = tmp.Path() + "/mibs";
  CopyFixture("acme_v2.txt", dir);
  ASSERT_TRUE(c.RefreshContainer().ok());
  auto acme = c.GetModule("ACME-MIB");
  ASSERT_NE(acme, nullptr);
  std::filesystem::remove(dir + "/acme_v2.txt");
  ASSERT_TRUE(c.RefreshContainer().ok());
  EXPECT_EQ(c.GetModule("ACME-MIB"), nullptr);
  EXPECT_EQ(acme->Scalars.at(0).Name, "acmeLevel");
}

// Every instance of a module gets a tree of its own, built once per snapshot
// and shared only in what cannot change; a refresh leaves built trees alone.
TEST(Container, TreesAreIndependentAndOutliveNewerSnapshots) {
  TempDir tmp;
  Container c(fixturePaths(tmp), Options());
  const std::string dir = tmp.Path() + "/mibs";
  CopyFixture("acme_v2.txt", dir);
  ASSERT_TRUE(c.RefreshContainer().ok());
  const oidtree::OID level = *oidtree::ParseOID("1.3.6.1.4.1.99001.1.0");
  auto first = c.BuildTree("ACME-MIB", 1);
  ASSERT_TRUE(first.ok());
  // The built value is read before any change, as the reference for the second tree.
  const auto built = (*first)->Get(level);
  ASSERT_TRUE(built.Found()) << (*first)->Len();
  // Only the first tree is changed. The second tree, built afterwards, must be a different object
  // that still holds the built value, so building never reads from an earlier tree.
  ASSERT_TRUE((*first)->SetValue(level, int64_t{42}, "", false).ok());
  auto second = c.BuildTree("ACME-MIB", 1);
  ASSERT_TRUE(second.ok());
  EXPECT_NE(*first, *second);
  EXPECT_EQ((*second)->Get(level).Node->Value, built.Node->Value);
  EXPECT_EQ((*first)->Get(level).Node->Value, Value(int64_t{42}));

  std::filesystem::remove(dir + "/acme_v2.txt");
  ASSERT_TRUE(c.RefreshContainer().ok());
  // Once the module is gone, building fails. The tree built before still answers with its node's
  // name and description.
  EXPECT_FALSE(c.BuildTree("ACME-MIB", 1).ok());
  const auto kept = (*second)->Get(level);
  ASSERT_TRUE(kept.Found());
  EXPECT_EQ(kept.Node->Name, "acmeLevel.0");
  EXPECT_EQ(kept.Node->Description, "A level.");
  EXPECT_EQ((*first)->Len(), (*second)->Len());
}

TEST(Container, UnchangedFoldersAreServedFromTheScanCache) {
  TempDir tmp;
  const std::string dir = tmp.Sub("mibs");
  CopyFixture("defaults.mib", dir);
  // bad-syntax.mib puts an error entry through the cache as well as a good module.
  CopyFixture("bad-syntax.mib", dir);
  ScanOptions withCache = Options();
  withCache.CacheFile = tmp.Path() + "/scan-cache.json";
  auto fresh = ScanAndMaterializeMIBs(BaseMIBs(), dir, withCache);
  ASSERT_TRUE(fresh.ok());
  EXPECT_FALSE(fresh->FromCache);

  auto cached = ScanAndMaterializeMIBs(BaseMIBs(), dir, withCache);
  ASSERT_TRUE(cached.ok());
  EXPECT_TRUE(cached->FromCache);
  // Files and module are compared in their JSON form, so every serialised field must come back
  // from the cache unchanged.
  EXPECT_EQ(json(cached->Files), json(fresh->Files));
  EXPECT_EQ(json(cached->Modules.at("DEFAULTS-MIB")), json(fresh->Modules.at("DEFAULTS-MIB")));
  // Index 3 is expected to be dGaugeRanged, whose default is uint32_t 5. The cache must give back
  // the unsigned kind, not just the number.
  EXPECT_EQ(cached->Modules.at("DEFAULTS-MIB").Scalars[3].DefaultValue, Value(uint32_t{5}));
  // 14 base modules are expected from the shipped base folder, even from the cache.
  EXPECT_EQ(cached->BaseModules.size(), 14u);

  // Any change of a file's content means a new scan.
  WriteFile(dir, "defaults.mib", ReadFile(FixturePath("defaults.mib")) + "\n-- edited\n");
  auto rescanned = ScanAndMaterializeMIBs(BaseMIBs(), dir, withCache);
  ASSERT_TRUE(rescanned.ok());
  EXPECT_FALSE(rescanned->FromCache);
  // So does a new file in the base folder, even one the scan would not load.
  TempDir base;
  // The shipped base folder is copied under another path. The first scan there fills the cache,
  // and an unchanged second scan is served from it.
  for (const auto& e : std::filesystem::directory_iterator(BaseMIBs())) {
    std::filesystem::copy_file(e.path(), base.Path() + "/" + e.path().filename().string());
  }
  auto baseCopy = ScanAndMaterializeMIBs(base.Path(), dir, withCache);
  ASSERT_TRUE(baseCopy.ok());
  auto again = ScanAndMaterializeMIBs(base.Path(), dir, withCache);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->FromCache);
  WriteFile(base.Path(), "EXTRA-IMPORT", "EXTRA DEFINITIONS ::= BEGIN END\n");
  auto extra = ScanAndMaterializeMIBs(base.Path(), dir, withCache);
  ASSERT_TRUE(extra.ok());
  EXPECT_FALSE(extra->FromCache);
}

}  // namespace
