/*
 * Checks ParseMIBHeader, which reads a MIB module's name and its IMPORTS groups from raw text, and
 * PreParseMIBHeaderText, the quick read that requires a module name. Text without a header still
 * parses, with an empty name and no imports. Only a malformed IMPORTS clause is an error, reported
 * with a one-based line number. Comments, quoted strings, CRLF line ends, EXPORTS and ASN.1 header
 * extras must not change the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mibcontainer/mib_header.h"
#include "mibcontainer/mib_loader.h"

using namespace mibcontainer;

namespace {

// One table row: a label for SCOPED_TRACE, the input text, the expected module name and the
// expected FROM modules in file order.
struct HeaderCase {
  const char* name;
  const char* text;
  const char* module;
  std::vector<std::string> imports;
};

TEST(MibHeader, ReadsModuleNameAndImportGroups) {
  // The look-alike rows check that a "--" comment ends at the next "--" or at the line end, and
  // that a quoted string may span lines. Neither may contribute a header or a FROM clause.
  const HeaderCase cases[] = {
      {"smiv2 header",
       "FOO-MIB DEFINITIONS ::= BEGIN\nIMPORTS a, b FROM SNMPv2-SMI\n  c FROM SNMPv2-TC;\nEND\n",
       "FOO-MIB",
       {"SNMPv2-SMI", "SNMPv2-TC"}},
      {"no imports", "BAR DEFINITIONS ::= BEGIN\nbar OBJECT IDENTIFIER ::= { x 1 }\nEND", "BAR", {}},
      {"duplicates kept in file order",
       "M DEFINITIONS ::= BEGIN IMPORTS a FROM X b FROM Y c FROM X; END",
       "M",
       {"X", "Y", "X"}},
      {"comments and strings hide look-alikes",
       "-- FAKE DEFINITIONS ::= BEGIN\n\"STR DEFINITIONS ::= BEGIN\"\nREAL-MIB -- c -- DEFINITIONS ::= BEGIN\n"
       "IMPORTS x -- FROM NOT-THIS\n FROM THIS-ONE;\n",
       "REAL-MIB",
       {"THIS-ONE"}},
      {"comment closed by a second double hyphen",
       "-- note -- ONE-MIB DEFINITIONS ::= BEGIN IMPORTS z FROM Z; END",
       "ONE-MIB",
       {"Z"}},
      {"crlf line ends",
       "\r\nW-MIB DEFINITIONS ::= BEGIN\r\nIMPORTS\r\n  a, b\r\n    FROM SNMPv2-SMI;\r\n",
       "W-MIB",
       {"SNMPv2-SMI"}},
      {"exports before imports", "E DEFINITIONS ::= BEGIN EXPORTS a, b; IMPORTS c FROM C-MIB; END", "E", {"C-MIB"}},
      {"module object identifier and tag default",
       "ASN-MOD { iso 3 6 } DEFINITIONS IMPLICIT TAGS ::= BEGIN IMPORTS q FROM Q-MIB; END",
       "ASN-MOD",
       {"Q-MIB"}},
      {"macro names and parameterised symbols",
       "P DEFINITIONS ::= BEGIN IMPORTS OBJECT-TYPE, Sym{} FROM RFC-1212 TRAP-TYPE FROM RFC-1215; END",
       "P",
       {"RFC-1212", "RFC-1215"}},
      {"quoted string spanning lines before the header",
       "\"line one\nX DEFINITIONS ::= BEGIN\" Y-MIB DEFINITIONS ::= BEGIN END",
       "Y-MIB",
       {}},
      {"no header at all", "just some words ::= { 1 2 }", "", {}},
      {"empty text", "", "", {}},
  };
  // Every row must parse successfully, including those with no header at all or empty text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = ParseMIBHeader(c.text);
    ASSERT_TRUE(h.ok()) << h.error().Message();
    EXPECT_EQ(h->ModuleName, c.module);
    // ImportModules gives one name per FROM group in file order, so a module imported in two
    // groups appears twice.
    EXPECT_EQ(h->ImportModules(), c.imports);
  }
}

// Symbols stay grouped under their FROM module, in order: a and b from X, then c from Y.
TEST(MibHeader, KeepsImportedSymbols) {
  auto h = ParseMIBHeader("M DEFINITIONS ::= BEGIN IMPORTS a, b FROM X c FROM Y; END");
  ASSERT_TRUE(h.ok());
  ASSERT_EQ(h->Imports.size(), 2u);
  EXPECT_EQ(h->Imports[0].Symbols, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(h->Imports[1].Symbols, (std::vector<std::string>{"c"}));
}

TEST(MibHeader, RejectsMalformedImportsClauses) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"M DEFINITIONS ::= BEGIN\nIMPORTS a FROM X\n", "line 2: IMPORTS clause is not closed with a semicolon"},
      {"M DEFINITIONS ::= BEGIN IMPORTS a FROM ;", "line 1: expected a module name after FROM in the IMPORTS clause"},
      {"M DEFINITIONS ::= BEGIN IMPORTS a FROM X b;", "line 1: imported symbol \"b\" has no FROM clause"},
      {"M DEFINITIONS ::= BEGIN IMPORTS FROM X;", "line 1: FROM X imports no symbols"},
      {"M DEFINITIONS ::= BEGIN IMPORTS a ::= FROM X;", "line 1: unexpected \"::=\" in the IMPORTS clause"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto h = ParseMIBHeader(c.text);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().Message(), c.error);
  }
}

TEST(MibHeader, PreReadRequiresAModuleName) {
  // Empty text, plain words, binary-looking bytes and a header with no name before DEFINITIONS all
  // give the same missing-header error.
  for (const char* text : {"", "no header here", "\x01\x02\xff\xfe binary", "   DEFINITIONS ::= BEGIN"}) {
    auto h = PreParseMIBHeaderText(text);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().Message(), "missing MIB module header (DEFINITIONS ::= BEGIN)");
  }
  auto ok = PreParseMIBHeaderText("GOOD DEFINITIONS ::= BEGIN END");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->ModuleName, "GOOD");
}

}  // namespace
