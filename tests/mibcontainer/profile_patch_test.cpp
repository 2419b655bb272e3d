// Saving over a hand-edited profile rewrites only what changed.
#include "mibcontainer/profile_patch.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "mibcontainer/profile.h"
#include "yamlfiles_testutil.h"

using namespace mibcontainer;
using mibtest::TempDir;

namespace {

// getline drops each "\n", so "a\nb\n" gives {"a", "b"} with no trailing empty entry.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Lines of `before` that `after` no longer has (as a multiset).
std::vector<std::string> removedLines(const std::string& before, const std::string& after) {
  // Each line of `before` consumes one equal line of `after`. If "x" appears twice before and once
  // after, one "x" is reported gone.
  auto left = lines(after);
  std::vector<std::string> gone;
  for (const auto& l : lines(before)) {
    auto it = std::find(left.begin(), left.end(), l);
    if (it == left.end()) gone.push_back(l);
    else left.erase(it);
  }
  return gone;
}

// One edit applied to the loaded profile, with substrings that mark the lines it may legitimately
// rewrite.
struct Case {
  const char* name;
  std::function<void(Profile&)> edit;
  std::vector<std::string> touched;  // every removed line holds one of these; empty: nothing removed
};

TEST(ProfilePatch, SavingOverAShippedProfileRewritesOnlyTheChangedEntry) {
  // The inputVoltage substrings mark the lines of the input_voltage entry; any edit to that entry
  // may rewrite only those lines.
  const std::string seed = mibtest::readFile(mibtest::sourcePath("seeds/profiles/PowerNet-MIB.yaml"));
  const std::vector<std::string> inputVoltage = {"33.1.3.3.1.3.1\"", "318.1.1.1.3.2.1.0", "318.1.1.1.3.3.1.0",
                                                 "318.1.1.1.9.2.3.1.3.1.1.1"};
  // Adding a key removes no line, so the new entry must be added without rewriting the old text.
  // Removing a key may drop only that key's own lines.
  const Case cases[] = {
      {"nothing changed", [](Profile&) {}, {}},
      {"one target's OID", [](Profile& p) { p.Telemetry["input_voltage"][1].OID = "1.3.6.1.4.1.318.1.1.1.3.2.5.0"; },
       inputVoltage},
      {"one target's scale", [](Profile& p) { p.Telemetry["input_voltage"][2].Scale = 100; }, inputVoltage},
      {"a target added",
       [](Profile& p) { p.Telemetry["input_voltage"].push_back({"1.3.6.1.4.1.318.1.1.1.3.2.5.0", "Gauge32", 1}); },
       inputVoltage},
      {"a key added", [](Profile& p) { p.Telemetry["zz_extra"] = {{"1.3.6.1.4.1.318.1.1.1.3.2.5.0", "Gauge32", 1}}; },
       {}},
      {"a key removed", [](Profile& p) { p.Telemetry.erase("temperature_c"); },
       {"temperature_c:", "33.1.2.7.0", "318.1.1.1.2.2.2.0", "318.1.1.1.2.3.2.0"}},
      {"display name", [](Profile& p) { p.DisplayName = "APC lab #7: \"rack B\""; }, {"display_name:"}},
  };
  // Each case gets a fresh folder and copy of the seed. It loads, edits, saves, then reloads and
  // checks equality before diffing the lines.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir.write("PowerNet-MIB.yaml", seed);
    auto p = LoadProfile(path);
    ASSERT_TRUE(p.ok()) << p.error().Message();
    c.edit(*p);
    ASSERT_TRUE(SaveProfile(dir.path(), &*p).ok());
    const std::string saved = mibtest::readFile(path);
    auto back = LoadProfile(path);
    ASSERT_TRUE(back.ok()) << back.error().Message() << "\n" << saved;
    EXPECT_EQ(*back, *p) << saved;
    auto gone = removedLines(seed, saved);
    if (c.touched.empty()) {
      // With nothing to touch, no seed line may go missing.
      EXPECT_TRUE(gone.empty()) << gone.front();
    }
    for (const auto& l : gone) {
      EXPECT_TRUE(std::any_of(c.touched.begin(), c.touched.end(),
                              [&](const std::string& t) { return l.find(t) != std::string::npos; }))
          << "rewrote an unchanged line: " << l << "\n" << saved;
    }
    if (std::string(c.name) == "nothing changed") {
      // An unedited profile must be saved back byte for byte identical to the seed.
      EXPECT_EQ(saved, seed);
    }
  }
}

TEST(ProfilePatch, CommentsInsideAChangedMappingStayWithTheirKeys) {
  const std::string text =
      "# lab profile\n"
      "module_name: LAB-MIB\n"
      "telemetry:\n"
      "    # mains\n"
      "    input_voltage:\n"
      "        - oid: 1.3.6.1.4.1.99.1.0   # volts\n"
      "          asn_type: Integer\n"
      "    # battery\n"
      "    battery_voltage:\n"
      "        - oid: 1.3.6.1.4.1.99.2.0\n"
      "          scale: 10\n"
      "mode_traps: {}   # none yet\n";
  TempDir dir;
  auto path = dir.write("LAB-MIB.yaml", text);
  auto p = LoadProfile(path);
  ASSERT_TRUE(p.ok());
  p->Telemetry["battery_voltage"][0].OID = "1.3.6.1.4.1.99.3.0";
  // The warning starts out non-empty so the test can see SaveProfile clear it on a patched save.
  std::string warning = "stale";
  ASSERT_TRUE(SaveProfile(dir.path(), &*p, &warning).ok());
  EXPECT_EQ(warning, "");
  const std::string saved = mibtest::readFile(path);
  auto back = LoadProfile(path);
  ASSERT_TRUE(back.ok()) << saved;
  EXPECT_EQ(*back, *p) << saved;
  // The other key keeps its inline comment, and the comment above the
  // changed key stays above it, at the file's own indentation.
  for (const char* kept : {"# lab profile\n", "    # mains\n", "        - oid: 1.3.6.1.4.1.99.1.0   # volts\n",
                           "    # battery\n    battery_voltage:\n", "mode_traps: {}   # none yet\n"})
    EXPECT_NE(saved.find(kept), std::string::npos) << kept << "\n" << saved;
  // The new OID must be written in place of the old one.
  EXPECT_NE(saved.find("1.3.6.1.4.1.99.3.0"), std::string::npos) << saved;
}

TEST(ProfilePatch, AFileThatCannotBePatchedIsWrittenWhole) {
  // A flow mapping, broken YAML, a top-level list and an empty file: none can be patched, so each
  // must be replaced by a full write.
  for (const char* current : {"{module_name: LAB-MIB, telemetry: {}}\n", "telemetry: [unclosed\n", "- a list\n", ""}) {
    SCOPED_TRACE(current);
    TempDir dir;
    auto path = dir.write("LAB-MIB.yaml", current);
    Profile p;
    p.ModuleName = "LAB-MIB";
    p.Telemetry["input_voltage"] = {{"1.3.6.1.4.1.99.1.0", "Integer", 1}};
    // Only a file that had something to lose says so.
    std::string warning = "stale";
    ASSERT_TRUE(SaveProfile(dir.path(), &p, &warning).ok());
    EXPECT_EQ(warning, *current ? kSavedWithoutComments : "");
    auto back = LoadProfile(path);
    ASSERT_TRUE(back.ok()) << mibtest::readFile(path);
    EXPECT_EQ(*back, p);
    // PatchYAMLText must return no value for each of these texts. That confirms why the save above
    // wrote the whole file.
    EXPECT_FALSE(PatchYAMLText(current, *MarshalProfileYAML(Profile{}), *MarshalProfileYAML(p)).has_value());
  }
}

}  // namespace
