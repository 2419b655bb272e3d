/*
 * Tests the profile layer: reading and writing the YAML form, loading one file or a whole folder,
 * saving with name checks and replace-only-on-success, coercing numbers by ASN type, writing a
 * profile's defaults into an oidtree::Tree, and the JSON page form. The shipped seed profiles are
 * loaded from the source tree and round-tripped through save, reload and JSON. Small YAML snippets
 * pin down scalar typing and the exact wording of errors, and each file test works in its own
 * TempDir. The defaults tests build trees with treeWith and read them back through valueAt and
 * typeAt.
 */
#include "mibcontainer/profile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cmath>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "oidtree/tree.h"
#include "yamlfiles_testutil.h"

using namespace mibcontainer;
using common::Value;
using mibtest::TempDir;
using oidtree::OID;
using oidtree::ParseOID;

namespace {

// The shipped folder must hold exactly these modules, because the first test compares the loaded
// count with this array's length.
const char* kShippedModules[] = {"CPS-MIB",        "NetVision-MIB", "PowerNet-MIB", "RIELLOUPS-MIB",
                                 "SOCOMECUPS-MIB", "UPS-MIB",       "XUPS-MIB"};

// Resolves the seed folder under the source tree, so the tests read the same files that ship.
std::string shippedDir() { return mibtest::sourcePath("seeds/profiles"); }

// Records a non-fatal failure that shows both the error and the input YAML, then returns an empty
// Profile so the test keeps running and fails on the fields it checks.
Profile parse(const std::string& yaml) {
  auto p = ParseProfileYAML(yaml);
  EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().Message()) << "\n" << yaml;
  return p.ok() ? *p : Profile{};
}

// Shorthand for the OID literals in these tests. It dereferences the parse result directly, so
// callers pass only well-formed dotted strings.
OID O(const std::string& s) { return *ParseOID(s); }

// A tree holding the given instance OIDs as Integer 0 (rows that the builder
// would have created), so spreading to rows 2 and 3 has somewhere to go.
std::shared_ptr<oidtree::Tree> treeWith(std::initializer_list<const char*> oids) {
  auto t = std::make_shared<oidtree::Tree>();
  std::vector<oidtree::Node> nodes;
  for (const char* s : oids) {
    oidtree::Node n;
    n.Oid = O(s);
    n.ASNType = oidtree::kInteger;
    n.Value = int64_t{0};
    nodes.push_back(n);
  }
  // The whole list goes into the fresh tree in a single call.
  t->ReplaceAll(nodes);
  return t;
}

// Returns Value{} for a missing OID, so a test can compare with its expected value without a
// separate Found check.
Value valueAt(const oidtree::Tree& t, const std::string& oid) {
  auto r = t.Get(O(oid));
  return r.Found() ? r.Node->Value : Value{};
}

// Returns an empty type name for a missing OID, for the same reason as valueAt.
std::string typeAt(const oidtree::Tree& t, const std::string& oid) {
  auto r = t.Get(O(oid));
  return r.Found() ? r.Node->ASNType : "";
}

}  // namespace

// ---- shipped profiles -------------------------------------------------------

TEST(ShippedProfiles, AllLoadAndSurviveSaveAndReload) {
  auto all = LoadProfilesDir(shippedDir());
  ASSERT_TRUE(all.ok()) << all.error().Message();
  // Adding or removing a seed file without updating kShippedModules fails here, before any
  // per-module check.
  ASSERT_EQ(all->size(), std::size(kShippedModules));
  TempDir dir;
  for (const char* module : kShippedModules) {
    SCOPED_TRACE(module);
    ASSERT_TRUE(all->count(module));
    const Profile& p = *all->at(module);
    EXPECT_EQ(p.ModuleName, module);
    EXPECT_TRUE(p.IncludeRFC1628);
    // Every shipped profile carries nine alarms and four mode traps.
    EXPECT_EQ(p.Alarms.size(), 9u);
    EXPECT_EQ(p.ModeTraps.size(), 4u);
    // The ten slider quantities, and the output current where the vendor MIB has it.
    EXPECT_EQ(p.Telemetry.size() - p.Telemetry.count("output_current"), 10u);

    // SaveProfile names the file after ModuleName and returns the full path it wrote.
    auto path = SaveProfile(dir.path(), &p);
    ASSERT_TRUE(path.ok()) << path.error().Message();
    EXPECT_EQ(*path, dir.file(std::string(module) + ".yaml"));
    auto again = LoadProfile(*path);
    ASSERT_TRUE(again.ok()) << again.error().Message();
    // The whole profile must compare equal after the reload; on failure the saved text is printed
    // to show what went wrong.
    EXPECT_EQ(*again, p) << mibtest::readFile(*path);

    // Dumping to text and parsing again checks the JSON form as text, not only as an in-memory
    // json value.
    nlohmann::json j = p;
    auto fromJSON = ProfileFromJSON(nlohmann::json::parse(j.dump()));
    ASSERT_TRUE(fromJSON.ok()) << fromJSON.error().Message();
    EXPECT_EQ(*fromJSON, p);
  }
}

TEST(ShippedProfiles, ValuesKeepTheirYAMLKinds) {
  auto p = LoadProfile(shippedDir() + "/XUPS-MIB.yaml");
  ASSERT_TRUE(p.ok()) << p.error().Message();
  // A plain YAML integer is read as int64_t, not as a narrower or unsigned type.
  EXPECT_EQ(p->StaticOIDs.at("1.3.6.1.4.1.534.1.2.7.0").Value, Value(int64_t{2}));
  // Text that looks like a number stays text.
  EXPECT_EQ(p->StaticOIDs.at("1.3.6.1.4.1.534.1.1.3.0").Value, Value(std::string("02.14.0019")));
  EXPECT_EQ(p->StaticOIDs.at("1.3.6.1.2.1.1.2.0").Type, "ObjectIdentifier");
  // PowerMode.Values maps state names to numeric codes.
  EXPECT_EQ(p->States.PowerMode.Values.at("ON_BATTERY"), 5);

  auto all = LoadProfilesDir(shippedDir());
  ASSERT_TRUE(all.ok());
  // Across every shipped profile, Integer statics hold int64_t and every other type holds text. No
  // seed carries a float, unsigned or boolean static value.
  for (const auto& [module, profile] : *all)
    for (const auto& [oid, def] : profile->StaticOIDs) {
      SCOPED_TRACE(module + " " + oid);
      if (def.Type == "Integer")
        EXPECT_TRUE(std::holds_alternative<int64_t>(def.Value));
      else
        EXPECT_TRUE(std::holds_alternative<std::string>(def.Value));
    }
}

// ---- YAML form --------------------------------------------------------------

TEST(ProfileYAML, ScalarsResolveToIntegersFloatsAndText) {
  const struct {
    const char* yaml;
    Value want;
  } cases[] = {
      {"42", int64_t{42}},
      {"-7", int64_t{-7}},
      {"+42", int64_t{42}},
      {"042", int64_t{42}},  // decimal, not octal
      {"0o17", int64_t{15}},
      {"0x2A", int64_t{42}},
      {"9223372036854775807", int64_t{9223372036854775807}},
      {"9223372036854775808", uint64_t{9223372036854775808ull}},
      {"54.5", 54.5},
      {"1e3", 1000.0},
      {"2.0", 2.0},
      {".5", 0.5},
      {"-.inf", -std::numeric_limits<double>::infinity()},
      {"\"42\"", std::string("42")},
      {"'54.5'", std::string("54.5")},
      {"!!str 7", std::string("7")},
      {"02.14.0019", std::string("02.14.0019")},
      {"1_000", std::string("1_000")},
      {"Eaton", std::string("Eaton")},
      {"true", true},
      {"~", std::monostate{}},
      {"", std::monostate{}},
  };
  // Each scalar is wrapped in a static entry declared Counter64. The declared type does not steer
  // resolution, so "42" in quotes stays text, 9223372036854775808 (one past the int64 maximum)
  // becomes uint64_t, 042 stays decimal 42, 1_000 stays text, and an empty value is monostate.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    Profile p = parse(std::string("static_oids:\n  1.3.6.1.2.1.1.1.0: {type: Counter64, value: ") + c.yaml + "}\n");
    EXPECT_EQ(p.StaticOIDs.at("1.3.6.1.2.1.1.1.0").Value, c.want);
  }
}

TEST(ProfileYAML, EveryKeyIsWrittenAndAwkwardTextSurvives) {
  Profile p;
  p.ModuleName = "ACME-MIB";
  // Mixes an em dash, curly quotes, straight quotes and a backslash to test escaping in the
  // writer.
  p.DisplayName = "Sequential — “quoted” \"x\" \\ back";
  // These 32 strings all need quoting or escaping in YAML. They include YAML keywords, indicator
  // characters, control bytes, an embedded NUL (built with an explicit length of 6), invalid UTF-8
  // and a U+2028 line separator.
  const std::string awkward[] = {"",     " lead",  "trail ", "true", "42",   "1.5",   "~",     "null", "#x",
                                 ": x",  "- x",    "{a}",    "[b]",  "a: b", "line\nbreak", "tab\there", "'single'",
                                 "0x1F", "1e3",    "@at",    "%pct", "*star", "&amp",  "!bang", "|pipe", ">gt",
                                 "\r",   "cr\rlf\n", std::string("nul\0in", 6), "\x01\x7f", "\xff\xfe not utf-8",
                                 "caf\xc3\xa9 \xe2\x80\xa8"};
  int i = 0;
  for (const auto& s : awkward) {
    // i is bumped in this line, so the OIDs run from .0 to .31 while the next line names the traps
    // MODE1 to MODE32.
    p.StaticOIDs["1.3.6.1.4.1.99." + std::to_string(i++) + ".0"] = {"OctetString", s};
    p.ModeTraps["MODE" + std::to_string(i)] = s;
  }
  // Values of other kinds follow: a whole-valued double, which must read back as a float and not
  // an integer, UINT64 max, Integer32's least, monostate, and a tiny and a large float whose text
  // form must round-trip exactly.
  p.StaticOIDs["1.3.6.1.4.1.99.100.0"] = {"", 2.0};
  p.StaticOIDs["1.3.6.1.4.1.99.101.0"] = {"Counter64", uint64_t{18446744073709551615ull}};
  p.StaticOIDs["1.3.6.1.4.1.99.102.0"] = {"Integer", int64_t{-2147483647 - 1}};  // Integer32's least
  p.StaticOIDs["1.3.6.1.4.1.99.103.0"] = {"", std::monostate{}};
  p.StaticOIDs["1.3.6.1.4.1.99.104.0"] = {"", 1e-7};
  p.StaticOIDs["1.3.6.1.4.1.99.105.0"] = {"", 123456789012.25};
  // Two sources for one key, the second with a fractional scale of 0.1.
  p.Telemetry["battery_voltage"] = {{"1.3.6.1.2.1.33.1.2.5.0", "", 10}, {"1.3.6.1.4.1.99.2.0", "Gauge32", 0.1}};
  // A telemetry key with no sources must still be written and read back.
  p.Telemetry["custom_key"] = {};
  p.States.PowerMode.OIDs = {"1.3.6.1.2.1.33.1.4.1.0"};
  p.States.PowerMode.Values = {{"NORMAL", 3}, {"WEIRD", -4}};
  // The second battery_status entry has an empty OID and no values, and it must survive as it is.
  p.States.BatteryStatus = {{"1.3.6.1.2.1.33.1.2.1.0", {{"NORMAL", 2}}}, {"", {}}};
  p.Alarms["OVERLOAD"] = {"1.3.6.1.2.1.33.2.3", "", "1.2"};
  p.Absent = {"1.3.6.1.4.1.99.8", "1.3.6.1.4.1.99.12"};
  // Every ControlDef field is set, so each of its keys has to appear in the output.
  mibcontainer::ControlDef sleep;
  sleep.OID = "1.3.6.1.4.1.99.6.0";
  sleep.Values = {"3"};
  sleep.Action = "sleep";
  sleep.TrapOID = "1.3.6.1.4.1.99.0.13";
  sleep.TrapOIDEnd = "1.3.6.1.4.1.99.0.14";
  sleep.DelayOID = "1.3.6.1.4.1.99.5.0";
  sleep.Seconds = 30;
  sleep.SecondsOID = "1.3.6.1.4.1.99.5.1";
  sleep.DateOID = "1.3.6.1.4.1.99.7.4.0";
  sleep.Keep = true;
  p.Controls = {sleep};

  auto text = MarshalProfileYAML(p);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  // A substring search only shows that each key name is written somewhere. Placement is proven by
  // the equality check after parsing.
  for (const char* key : {"module_name", "display_name", "include_rfc1628", "static_oids", "telemetry", "states",
                          "power_mode", "battery_status", "alarms", "mode_traps", "trap_oid_on", "trap_oid_off",
                          "status_oid", "asn_type", "scale", "absent", "trap_oid_end", "seconds_oid", "date_oid", "keep"})
    EXPECT_NE(text->find(key), std::string::npos) << key;
  auto back = ParseProfileYAML(*text);
  ASSERT_TRUE(back.ok()) << back.error().Message() << "\n" << *text;
  EXPECT_EQ(*back, p) << *text;

  // An empty profile still writes every key, and reads back empty.
  auto empty = MarshalProfileYAML(Profile{});
  ASSERT_TRUE(empty.ok());
  EXPECT_NE(empty->find("mode_traps"), std::string::npos);
  EXPECT_EQ(parse(*empty), Profile{});
}

// Each bad input must fail, its message must contain the given fragment, and the message must stay
// on one line. An empty fragment matches anywhere, so the pure syntax errors at the end check only
// the failure and the single line.
TEST(ProfileYAML, WrongShapeIsAParseError) {
  const struct {
    const char* yaml;
    const char* mentions;
  } cases[] = {
      {"module_name: [a, b]\n", "module_name"},
      {"just a scalar\n", "profile"},
      {"- a\n- b\n", "profile"},
      {"include_rfc1628: maybe\n", "include_rfc1628"},
      {"static_oids:\n  - 1.3.6.1\n", "static_oids"},
      {"static_oids:\n  1.3.6.1.0: {value: [1, 2]}\n", "static_oids.1.3.6.1.0.value"},
      // Values SNMP cannot carry are refused with the field and the reason.
      {"static_oids:\n  1.3.6.1.2.1.1.2.0: {type: ObjectIdentifier, value: \"1.50.3\"}\n",
       "static_oids.1.3.6.1.2.1.1.2.0.value: coerce 1.50.3 to ObjectIdentifier: OID 1.50.3 cannot be sent over SNMP"},
      {"static_oids:\n  1.3.6.1.2.1.4.20.1.1.1: {type: IpAddress, value: \"::1\"}\n",
       "static_oids.1.3.6.1.2.1.4.20.1.1.1.value: invalid IPv4 address"},
      {"static_oids:\n  1.3.6.1.4.1.9.1.0: {type: Integer, value: 3000000000}\n",
       "is outside Integer32"},
      {"static_oids:\n  1.45.1.0: {type: Integer, value: 3}\n",
       "static_oids.1.45.1.0: OID 1.45.1.0 cannot be sent over SNMP"},
      {"telemetry: 5\n", "telemetry"},
      {"telemetry:\n  input_voltage: {oid: 1.3}\n", "telemetry.input_voltage"},
      {"telemetry:\n  input_voltage:\n    - {oid: 1.3, scale: ten}\n", "scale"},
      {"states: [1]\n", "states"},
      {"states:\n  power_mode:\n    oids: 1.3.6\n", "states.power_mode.oids"},
      {"states:\n  power_mode:\n    values: {NORMAL: three}\n", "states.power_mode.values.NORMAL"},
      {"states:\n  power_mode:\n    values: {NORMAL: 2.5}\n", "NORMAL"},
      {"states:\n  battery_status: {oid: 1.3}\n", "states.battery_status"},
      {"alarms:\n  OVERLOAD: on\n", "alarms.OVERLOAD"},
      {"mode_traps:\n  NORMAL: {a: b}\n", "mode_traps.NORMAL"},
      {"a: b: c\n", ""},
      {"key: [unclosed\nother: 1\n", ""},
      {"a: [1, 2\n", ""},
      {"\t- bad indentation: [\n", ""},
  };
  // In the SNMP cases, 3000000000 exceeds the Integer32 maximum of 2147483647. OIDs starting 1.50
  // or 1.45 break the BER rule that a first arc of 1 needs a second arc below 40.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto p = ParseProfileYAML(c.yaml);
    ASSERT_FALSE(p.ok());
    EXPECT_NE(p.error().Message().find(c.mentions), std::string::npos) << p.error().Message();
    // Errors from nested fields are joined into one line, using dotted paths such as
    // static_oids.<oid>.value.
    EXPECT_EQ(p.error().Message().find('\n'), std::string::npos) << p.error().Message();
  }
}

// ---- files and folders ------------------------------------------------------

TEST(ProfileFiles, LoadErrorsNameTheFile) {
  TempDir dir;
  auto missing = LoadProfile(dir.file("nope.yaml"));
  ASSERT_FALSE(missing.ok());
  // The message names the quoted path, then the unquoted path inside the OS error.
  EXPECT_EQ(missing.error().Message(), "read profile " + common::Quote(dir.file("nope.yaml")) + ": open " +
                                           dir.file("nope.yaml") + ": no such file or directory");
  auto bad = LoadProfile(dir.write("bad.yaml", "static_oids: [\n"));
  ASSERT_FALSE(bad.ok());
  // rfind(prefix, 0) == 0 is a starts-with check; only the prefix is fixed, and the parser's own
  // wording follows it.
  EXPECT_EQ(bad.error().Message().rfind("parse profile " + common::Quote(dir.file("bad.yaml")) + ": ", 0), 0u)
      << bad.error().Message();
  // The wrapped parse error stays reachable as the cause.
  ASSERT_NE(bad.error().Cause(), nullptr);
}

// A file without module_name is keyed by its name minus the final extension (foo, a.b), and so is
// a whitespace-only module_name (blank). A padded name is kept as written, and .YAML counts in any
// case. noext, notes.txt and both directories are skipped without recursing. broken.yaml and
// shape.yaml are dropped without failing the whole load.
TEST(ProfileFiles, FolderLoadingPicksNamesAndWinners) {
  TempDir dir;
  dir.write("foo.yml", "display_name: Foo\n");
  dir.write("a.b.yaml", "display_name: AB\n");
  dir.write("noext", "module_name: NOEXT\n");
  dir.write("A.yaml", "module_name: SAME\ndisplay_name: from A\n");
  dir.write("B.yaml", "module_name: SAME\ndisplay_name: from B\n");
  dir.write("UPPER.YAML", "module_name: '  padded  '\n");
  dir.write("blank.yaml", "module_name: '   '\n");
  dir.write("notes.txt", "module_name: NOTES\n");
  dir.write("broken.yaml", "module_name: [\n");
  dir.write("shape.yaml", "module_name: SHAPE\nstatic_oids: [1]\n");
  dir.write("sub.yaml/inner.yaml", "module_name: INNER\n");
  std::filesystem::create_directory(dir.file("folder.yml"));

  auto m = LoadProfilesDir(dir.path());
  ASSERT_TRUE(m.ok()) << m.error().Message();
  std::vector<std::string> keys;
  for (const auto& [k, v] : *m) keys.push_back(k);
  // The map iterates in sorted order, and a space (0x20) sorts before 'S' and before the lowercase
  // names.
  EXPECT_EQ(keys, (std::vector<std::string>{"  padded  ", "SAME", "a.b", "blank", "foo"}));
  // Two files claim SAME, and the one from B.yaml is the one kept.
  EXPECT_EQ(m->at("SAME")->DisplayName, "from B");
  EXPECT_EQ(m->at("foo")->DisplayName, "Foo");
}

TEST(ProfileFiles, MissingFolderIsEmptyOtherFailuresAreErrors) {
  TempDir dir;
  // A folder that does not exist yet is read as no profiles, not as an error.
  auto missing = LoadProfilesDir(dir.file("absent"));
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());

  std::string file = dir.write("plain", "x");
  auto notDir = LoadProfilesDir(file);
  ASSERT_FALSE(notDir.ok());
  EXPECT_EQ(notDir.error().Message().rfind("read profiles dir " + common::Quote(file) + ": ", 0), 0u)
      << notDir.error().Message();
}

TEST(ProfileFiles, SaveValidatesAndReportsEachStep) {
  TempDir dir;
  // A null profile and a whitespace-only name get the same message.
  EXPECT_EQ(SaveProfile(dir.path(), nullptr).error().Message(), "profile module_name is required");
  Profile blank;
  blank.ModuleName = " \t";
  EXPECT_EQ(SaveProfile(dir.path(), &blank).error().Message(), "profile module_name is required");

  // Names that would leave the folder, contain a separator, name the folder itself, or hold an
  // embedded NUL (length 5) are all refused before anything is written.
  for (const std::string& bad : std::vector<std::string>{"../escape", "sub/dir", "..", ".", "back\\slash", std::string("nul\0x", 5)}) {
    Profile evil;
    evil.ModuleName = bad;
    auto r = SaveProfile(dir.path(), &evil);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().Message(), "profile module_name " + common::Quote(bad) + " cannot be used as a file name");
  }
  // The refused "../escape" must not have created a file next to the temp folder.
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/../escape.yaml"));

  Profile p;
  p.ModuleName = "XUPS-MIB";
  p.DisplayName = "mine";
  std::string file = dir.write("blocker", "x");
  // The parent path is a regular file, so creating the profiles folder fails, and the error is
  // reported under the "ensure profiles dir" step.
  auto ensure = SaveProfile(file + "/profiles", &p);
  ASSERT_FALSE(ensure.ok());
  EXPECT_EQ(ensure.error().Message().rfind("ensure profiles dir: ", 0), 0u) << ensure.error().Message();

  // Nested folders are created; the shipped file of the same name is replaced.
  std::string folder = dir.file("data/profiles");
  // dir.write creates the nested folders and plants a file with the name the save will target.
  dir.write("data/profiles/XUPS-MIB.yaml", "module_name: XUPS-MIB\ndisplay_name: shipped\n");
  auto path = SaveProfile(folder, &p);
  ASSERT_TRUE(path.ok()) << path.error().Message();
  EXPECT_EQ(*path, folder + "/XUPS-MIB.yaml");
  EXPECT_EQ(LoadProfile(*path)->DisplayName, "mine");
  struct stat st {};
  ASSERT_EQ(stat(path->c_str(), &st), 0);
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  // The test expects permission bits of 0755 on the folder.
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // Root ignores directory permissions, so the denied write can only be seen as an ordinary user.
  if (geteuid() != 0) {
    // The owner can list and enter the folder but cannot create files in it.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    Profile other;
    other.ModuleName = "OTHER";
    auto denied = SaveProfile(folder, &other);
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error().Message().rfind("write profile " + common::Quote(folder + "/OTHER.yaml") + ": ", 0), 0u)
        << denied.error().Message();
    // Write access is restored so TempDir can remove the folder afterwards.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  }
}

// A write that fails half-way (here: the file-size limit, as a full disk would)
// must leave the existing profile exactly as it was, and no stray file that a
// later scan could pick up.
TEST(ProfileFiles, FailedSaveLeavesTheExistingFileWhole) {
  TempDir dir;
  const std::string shipped = mibtest::readFile(shippedDir() + "/XUPS-MIB.yaml");
  const std::string path = dir.write("XUPS-MIB.yaml", shipped);
  Profile p = parse(shipped);
  p.DisplayName = "edited";

  // Capping RLIMIT_FSIZE at 512 bytes makes the write fail partway through.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit tiny = old;
  tiny.rlim_cur = 512;
  // Crossing the limit would raise SIGXFSZ, which terminates the process by default. Ignoring it
  // turns the event into a failed write.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto r = SaveProfile(dir.path(), &p);
  // The limit and the handler are restored right after the call, before any ASSERT can return
  // early and leave them in place.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("write profile " + common::Quote(path) + ": ", 0), 0u) << r.error().Message();
  // The existing file still has its original bytes.
  EXPECT_EQ(mibtest::readFile(path), shipped);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  // No temporary or partial file is left in the folder.
  EXPECT_EQ(left, std::vector<std::string>{"XUPS-MIB.yaml"});

  // Once space is back, the same save replaces it.
  ASSERT_TRUE(SaveProfile(dir.path(), &p).ok());
  EXPECT_EQ(LoadProfile(path)->DisplayName, "edited");
}

// ---- defaults ---------------------------------------------------------------

TEST(CoerceNumericByASNType, UnsignedTypesClampAndRound) {
  // Gauge32, Counter32 and TimeTicks clamp negatives to 0 and wrap above 32 bits: 0x100000005
  // becomes 5, and 4294967303.0 becomes 7. Floats round half away from zero: 1.5 gives 2, 2.5
  // gives 3 and -0.4 gives 0. NaN and 1e300 give 0. Text, uint64_t, bool, Integer and Counter64
  // inputs pass through unchanged.
  const struct {
    Value in;
    const char* type;
    Value want;
  } cases[] = {
      {int64_t{-5}, "Gauge32", uint32_t{0}},
      {int64_t{87}, "Counter32", uint32_t{87}},
      {int64_t{0x100000005}, "TimeTicks", uint32_t{5}},
      {int32_t{-1}, "Gauge32", uint32_t{0}},
      {1.5, "TimeTicks", uint32_t{2}},
      {2.5, "Gauge32", uint32_t{3}},
      {2.4, "Gauge32", uint32_t{2}},
      {-0.4, "Gauge32", uint32_t{0}},
      {4294967296.0 + 7, "Counter32", uint32_t{7}},
      {std::nan(""), "Gauge32", uint32_t{0}},
      {1e300, "Gauge32", uint32_t{0}},
      {std::string("12"), "Gauge32", std::string("12")},
      {uint64_t{5}, "Gauge32", uint64_t{5}},
      {int64_t{-5}, "Integer", int64_t{-5}},
      {1.5, "Counter64", 1.5},
      {true, "Gauge32", true},
  };
  for (const auto& c : cases) {
    // TextForm labels each case in the failure trace.
    SCOPED_TRACE(common::TextForm(c.in) + " " + c.type);
    EXPECT_EQ(coerceNumericByASNType(c.in, c.type), c.want);
  }
}

TEST(ApplyProfileDefaults, WritesStaticsStatesAndScaledTelemetry) {
  Profile p = parse(R"(
static_oids:
  1.3.6.1.2.1.1.1.0: {value: Lab UPS}
  1.3.6.1.2.1.1.2.0: {type: ObjectIdentifier, value: 1.3.6.1.4.1.534.1}
  1.3.6.1.4.1.99.1.0: {type: Gauge32, value: -5}
  1.3.6.1.4.1.99.2.0: {type: TimeTicks, value: 1.5}
  1.3.6.1.4.1.99.3.0: {type: Integer, value: 7}
  not.an.oid: {value: x}
  1.3.6.1.4.1.99.4.0: {type: Integer, value: not-a-number}
telemetry:
  battery_voltage:
    - {oid: 1.3.6.1.4.1.99.10.0, scale: 10}
    - {oid: 1.3.6.1.4.1.99.11.0, scale: 1}
    - {oid: 1.3.6.1.4.1.99.12.0, scale: 0}
    - {oid: bogus}
  battery_runtime_min:
    - {oid: 1.3.6.1.4.1.99.13.0, asn_type: TimeTicks, scale: 6000}
  temperature_c:
    - {oid: 1.3.6.1.4.1.99.14.0, asn_type: Gauge32}
  unknown_key:
    - {oid: 1.3.6.1.4.1.99.15.0}
states:
  power_mode:
    oids: [1.3.6.1.4.1.99.20.0, junk, 1.3.6.1.4.1.99.21.0]
    values: {NORMAL: 3, ON_BATTERY: 5}
  battery_status:
    - {oid: 1.3.6.1.4.1.99.22.0, values: {NORMAL: 2}}
    - {oid: 1.3.6.1.4.1.99.23.0, values: {LOW: 3}}
)");
  oidtree::Tree t;
  // With 1 as the last argument only the named rows are written; the three-phase test below passes
  // 3.
  ApplyProfileDefaults(&t, &p, 1);
  const struct {
    const char* oid;
    const char* type;
    Value want;
  } want[] = {
      {"1.3.6.1.2.1.1.1.0", "OctetString", std::string("Lab UPS")},
      {"1.3.6.1.2.1.1.2.0", "ObjectIdentifier", std::string("1.3.6.1.4.1.534.1")},
      {"1.3.6.1.4.1.99.1.0", "Gauge32", uint32_t{0}},
      {"1.3.6.1.4.1.99.2.0", "TimeTicks", uint32_t{2}},
      {"1.3.6.1.4.1.99.3.0", "Integer", int64_t{7}},
      {"1.3.6.1.4.1.99.10.0", "Integer", int64_t{545}},
      {"1.3.6.1.4.1.99.11.0", "Integer", int64_t{55}},
      {"1.3.6.1.4.1.99.12.0", "Integer", int64_t{55}},
      {"1.3.6.1.4.1.99.13.0", "TimeTicks", uint32_t{270000}},
      {"1.3.6.1.4.1.99.14.0", "Gauge32", uint32_t{26}},
      {"1.3.6.1.4.1.99.20.0", "Integer", int64_t{3}},
      {"1.3.6.1.4.1.99.21.0", "Integer", int64_t{3}},
      {"1.3.6.1.4.1.99.22.0", "Integer", int64_t{2}},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.oid);
    EXPECT_EQ(typeAt(t, w.oid), w.type);
    EXPECT_EQ(valueAt(t, w.oid), w.want);
  }
  // The failing write, the unknown key and the state without a NORMAL code leave nothing behind.
  for (const char* absent : {"1.3.6.1.4.1.99.4.0", "1.3.6.1.4.1.99.15.0", "1.3.6.1.4.1.99.23.0"})
    EXPECT_FALSE(t.Get(O(absent)).Found()) << absent;
  // The count is exactly the 13 expected nodes, so nothing else was written.
  EXPECT_EQ(t.Len(), std::size(want));

  // A null tree or profile must return without writing anything or crashing.
  ApplyProfileDefaults(nullptr, &p, 1);
  ApplyProfileDefaults(&t, nullptr, 1);
}

TEST(ApplyProfileDefaults, ThreePhasesSpreadToExistingRowsOnly) {
  Profile p = parse(R"(
telemetry:
  input_voltage:
    - {oid: 1.3.6.1.2.1.33.1.3.3.1.3.1}
  output_voltage:
    - {oid: 1.3.6.1.2.1.33.1.4.4.1.2.1}
  output_frequency:
    - {oid: 1.3.6.1.2.1.33.1.4.2.0, scale: 10}
)");
  // The input voltage has rows 1 to 3, the output voltage only row 1, and the frequency is a
  // scalar ending in .0.
  auto rows = {"1.3.6.1.2.1.33.1.3.3.1.3.1", "1.3.6.1.2.1.33.1.3.3.1.3.2", "1.3.6.1.2.1.33.1.3.3.1.3.3",
               "1.3.6.1.2.1.33.1.4.4.1.2.1", "1.3.6.1.2.1.33.1.4.2.0"};
  {
    auto t = treeWith(rows);
    // The last argument pins these values, so defaults should not replace them.
    ASSERT_TRUE(t->SetManualOverride(O("1.3.6.1.2.1.33.1.3.3.1.3.1"), int64_t{199}, true).ok());
    ASSERT_TRUE(t->SetManualOverride(O("1.3.6.1.2.1.33.1.3.3.1.3.3"), int64_t{198}, true).ok());
    // Passing 3 spreads the row-1 default to rows 2 and 3 when they exist.
    ApplyProfileDefaults(t.get(), &p, 3);
    // The pinned row 1 keeps its value; the spread to rows 2 and 3 ignores pins.
    EXPECT_EQ(valueAt(*t, "1.3.6.1.2.1.33.1.3.3.1.3.1"), Value(int64_t{199}));
    EXPECT_EQ(valueAt(*t, "1.3.6.1.2.1.33.1.3.3.1.3.2"), Value(int64_t{230}));
    EXPECT_EQ(valueAt(*t, "1.3.6.1.2.1.33.1.3.3.1.3.3"), Value(int64_t{230}));
    // Rows that do not exist are not created; .0 never spreads.
    EXPECT_EQ(valueAt(*t, "1.3.6.1.2.1.33.1.4.4.1.2.1"), Value(int64_t{230}));
    EXPECT_FALSE(t->Get(O("1.3.6.1.2.1.33.1.4.4.1.2.2")).Found());
    // 500 is the frequency default at scale 10, and a .0 scalar is never treated as row 1 of a
    // table.
    EXPECT_EQ(valueAt(*t, "1.3.6.1.2.1.33.1.4.2.0"), Value(int64_t{500}));
    EXPECT_FALSE(t->Get(O("1.3.6.1.2.1.33.1.4.2.1")).Found());
  }
  {
    auto t = treeWith(rows);
    // With one phase, row 2 keeps the 0 that treatWith gave it.
    ApplyProfileDefaults(t.get(), &p, 1);
    EXPECT_EQ(valueAt(*t, "1.3.6.1.2.1.33.1.3.3.1.3.1"), Value(int64_t{230}));
    EXPECT_EQ(valueAt(*t, "1.3.6.1.2.1.33.1.3.3.1.3.2"), Value(int64_t{0}));
  }
}

TEST(ApplyProfileDefaults, WithoutNormalCodePowerModeKeepsItsValue) {
  // Only ON_BATTERY has a code, so there is no NORMAL value to write.
  Profile p = parse("states:\n  power_mode:\n    oids: [1.3.6.1.2.1.33.1.4.1.0]\n    values: {ON_BATTERY: 5}\n");
  auto t = treeWith({"1.3.6.1.2.1.33.1.4.1.0"});
  // A plain, unpinned value of 1, which the defaults must still leave alone.
  ASSERT_TRUE(t->SetValue(O("1.3.6.1.2.1.33.1.4.1.0"), int64_t{1}, "Integer", false).ok());
  ApplyProfileDefaults(t.get(), &p, 3);
  EXPECT_EQ(valueAt(*t, "1.3.6.1.2.1.33.1.4.1.0"), Value(int64_t{1}));
}

// The JSON form uses the same keys as the YAML file, and floats and integers keep their JSON
// number kinds.
TEST(ProfileJSON, PageFormUsesTheFileKeysAndRejectsWrongShapes) {
  Profile p = parse("module_name: M\nstatic_oids:\n  1.3.6.1.2.1.1.1.0: {value: 54.5}\n  1.3.6.1.2.1.1.3.0: {value: 42}\n"
                    "absent: [\"1.3.6.1.4.1.99.8\"]\n");
  ASSERT_EQ(p.Absent, std::vector<std::string>{"1.3.6.1.4.1.99.8"});
  nlohmann::json j = p;
  EXPECT_TRUE(j["static_oids"]["1.3.6.1.2.1.1.1.0"]["value"].is_number_float());
  EXPECT_TRUE(j["static_oids"]["1.3.6.1.2.1.1.3.0"]["value"].is_number_integer());
  EXPECT_TRUE(j["states"]["power_mode"]["values"].is_object());
  EXPECT_TRUE(j["mode_traps"].is_object());
  auto back = ProfileFromJSON(j);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, p);

  // Rejected shapes: a list where a map belongs, a string scale, a fractional state code, a
  // top-level array, a string boolean, a list value, absent as a bare string or holding a number,
  // and an ObjectIdentifier value of a single arc.
  for (const char* bad : {R"({"static_oids": []})", R"({"telemetry": {"x": [{"scale": "1"}]}})",
                          R"({"states": {"power_mode": {"values": {"NORMAL": 1.5}}}})", R"([1])",
                          R"({"include_rfc1628": "yes"})", R"({"static_oids": {"1.3": {"value": [1]}}})",
                          R"({"absent": "1.3.6.1.4.1.99.8"})", R"({"absent": [8]})",
                          R"({"static_oids": {"1.3.0": {"type": "ObjectIdentifier", "value": "1"}}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ProfileFromJSON(nlohmann::json::parse(bad)).ok());
  }
}
