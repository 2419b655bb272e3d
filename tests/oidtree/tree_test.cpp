/*
 * Exercises the oidtree Tree through its public calls: lookups (Get, GetNext, GetBulk and
 * GetBulkVarBinds, WalkSubtree, Contains), writes (SetValue, SetManualOverride, BatchUpdate,
 * Upsert, Delete, ReplaceAll) and Clone. Most cases start from the two-instance tree made by
 * smallTree and compare exception codes and echoed OID strings. Single writes refuse input SNMP
 * cannot carry, while ReplaceAll drops or zeroes such nodes and keeps the rest. One case runs
 * three reader threads against a writer to check that one bulk answer never holds values from two
 * batches.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "oidtree/tree.h"

using namespace oidtree;
using common::Value;

namespace {

// ParseOID's result is dereferenced with no check, so every caller passes a well-formed dotted
// literal.
OID O(const char* s) { return *ParseOID(s); }

// Name is set to the OID text itself; ObjectOID, Access and the other fields keep their defaults,
// so each case sets what it needs.
Node makeNode(const char* oid, const char* type, Value v) {
  Node n;
  n.Oid = O(oid);
  n.ASNType = type;
  n.Value = std::move(v);
  n.Name = oid;
  return n;
}

// sysUpTime.0 with its object OID, and sysName.0.
std::shared_ptr<Tree> smallTree() {
  auto t = std::make_shared<Tree>();
  // Only sysUpTime.0 is given an ObjectOID; sysName.0 goes in without one.
  Node up = makeNode("1.3.6.1.2.1.1.3.0", "TimeTicks", uint32_t{5});
  up.ObjectOID = O("1.3.6.1.2.1.1.3");
  t->ReplaceAll({up, makeNode("1.3.6.1.2.1.1.5.0", "OctetString", std::string("ups"))});
  return t;
}

}  // namespace

// A name under a known object gives noSuchInstance, one with no known object gives noSuchObject.
// Here 3.1 is a sibling instance, 3 is the object itself and 3.0.7 lies below a leaf, all
// noSuchInstance; 4.0, the group 1.3.6.1.2.1.1 and the lone arc 2 have no object.
TEST(Tree, GetDistinguishesMissingInstanceFromMissingObject) {
  auto t = smallTree();
  EXPECT_TRUE(t->Get(O("1.3.6.1.2.1.1.3.0")).Found());
  const struct {
    const char* oid;
    ExceptionCode want;
  } cases[] = {
      {"1.3.6.1.2.1.1.3.1", ExceptionNoSuchInstance}, {"1.3.6.1.2.1.1.3", ExceptionNoSuchInstance},
      {"1.3.6.1.2.1.1.3.0.7", ExceptionNoSuchInstance}, {"1.3.6.1.2.1.1.4.0", ExceptionNoSuchObject},
      {"1.3.6.1.2.1.1", ExceptionNoSuchObject},         {"2", ExceptionNoSuchObject},
  };
  for (const auto& c : cases) {
    auto r = t->Get(O(c.oid));
    EXPECT_EQ(r.Exception, c.want) << c.oid;
    // Even on a miss the result echoes the requested name in OIDStr.
    EXPECT_EQ(r.OIDStr, c.oid);
    EXPECT_FALSE(r.Found());
  }
  // Deleting the last instance of an object forgets the object.
  EXPECT_TRUE(t->Delete(O("1.3.6.1.2.1.1.5.0")));
  // A second Delete of the same name returns false because nothing is left to remove.
  EXPECT_FALSE(t->Delete(O("1.3.6.1.2.1.1.5.0")));
  // With no instance of object 5 left, its sibling 5.1 now reports noSuchObject instead of
  // noSuchInstance.
  EXPECT_EQ(t->Get(O("1.3.6.1.2.1.1.5.1")).Exception, ExceptionNoSuchObject);
}

TEST(Tree, GetNextAndBulk) {
  auto t = smallTree();
  // GetNext returns the next stored instance in OID order, skipping names that are not stored.
  EXPECT_EQ(t->GetNext(O("1.3.6.1.2.1.1.3.0")).OIDStr, "1.3.6.1.2.1.1.5.0");
  // Past the last node the answer is EndOfMibView carrying the requested name, not an empty name.
  auto end = t->GetNext(O("1.3.6.1.2.1.1.5.0"));
  EXPECT_EQ(end.Exception, ExceptionEndOfMibView);
  EXPECT_EQ(end.OIDStr, "1.3.6.1.2.1.1.5.0");
  // The empty OID sorts before every name, so GetNext from it yields the first node.
  EXPECT_EQ(t->GetNext(OID{}).OIDStr, "1.3.6.1.2.1.1.3.0");

  // One repeater and ten repetitions: the two stored nodes come back, then one EndOfMibView row at
  // the last name, and the walk stops there instead of filling the remaining seven repetitions.
  auto bulk = t->GetBulk({O("1.3.6.1.2.1.1")}, 0, 10, 0);
  ASSERT_EQ(bulk.size(), 3u);
  EXPECT_EQ(bulk[0].OIDStr, "1.3.6.1.2.1.1.3.0");
  EXPECT_EQ(bulk[1].OIDStr, "1.3.6.1.2.1.1.5.0");
  EXPECT_EQ(bulk[2].Exception, ExceptionEndOfMibView);
  EXPECT_EQ(bulk[2].OIDStr, "1.3.6.1.2.1.1.5.0");

  // A non-repeater count of 5 exceeds the two names, so each name is a non-repeater and gets
  // exactly one row.
  EXPECT_EQ(t->GetBulk({O("1"), O("1.3.6.1.2.1.1.3.0")}, 5, 10, 0).size(), 2u);  // both non-repeaters
  // With zero repetitions only the first name, the non-repeater, gives a row; the second name
  // gives none.
  EXPECT_EQ(t->GetBulk({O("1"), O("1")}, 1, 0, 0).size(), 1u);
  EXPECT_TRUE(t->GetBulk({}, 0, 10, 0).empty());

  // A repeater that ends early keeps contributing end-of-view rows.
  auto mixed = t->GetBulk({O("1.3.6.1.2.1.1.5.0"), O("1")}, 0, 5, 0);
  ASSERT_EQ(mixed.size(), 6u);
  EXPECT_EQ(mixed[0].Exception, ExceptionEndOfMibView);
  EXPECT_EQ(mixed[1].OIDStr, "1.3.6.1.2.1.1.3.0");
  EXPECT_EQ(mixed[2].Exception, ExceptionEndOfMibView);
  EXPECT_EQ(mixed[3].OIDStr, "1.3.6.1.2.1.1.5.0");
  EXPECT_EQ(mixed[5].Exception, ExceptionEndOfMibView);

  // The varbind path gives the same answers.
  OIDList query;
  query.Add(O("1.3.6.1.2.1.1.5.0"));
  query.Add(O("1"));
  VarBindList vbs;
  // Same bulk request in the varbind form, with an empty fifth argument; each output varbind must
  // match ToVarBind of the row at the same index.
  t->GetBulkVarBinds(query, 0, 5, 0, {}, vbs);
  ASSERT_EQ(vbs.size(), mixed.size());
  for (size_t i = 0; i < vbs.size(); ++i) {
    EXPECT_EQ(vbs.At(i).Oid, mixed[i].ToVarBind().Oid) << i;
    EXPECT_EQ(vbs.At(i).Type, mixed[i].ToVarBind().Type) << i;
    EXPECT_EQ(vbs.At(i).Value, mixed[i].ToVarBind().Value) << i;
  }
}

TEST(Tree, BulkCapsAtMaxResults) {
  Tree t;
  std::vector<Node> nodes;
  // 200 leaves 1.3.6.1.4.1.1.0 to .199, all directly under one arc.
  for (uint32_t i = 0; i < 200; ++i) nodes.push_back(makeNode(("1.3.6.1.4.1.1." + std::to_string(i)).c_str(), "Integer", int64_t{i}));
  t.ReplaceAll(nodes);
  // 1000 repetitions are asked for, but with a zero last argument the answer stops at 60 rows.
  EXPECT_EQ(t.GetBulk({O("1")}, 0, 1000, 0).size(), 60u);
  // Whole repetitions only: a third one would not fit.
  EXPECT_EQ(t.GetBulk({O("1"), O("1"), O("1")}, 0, 1000, 7).size(), 6u);
  EXPECT_EQ(t.WalkSubtree(O("1.3.6.1.4.1.1")).size(), 200u);
  // WalkSubtree of the empty OID yields nothing rather than the whole tree.
  EXPECT_TRUE(t.WalkSubtree(OID{}).empty());
  // Prefixes match by whole arcs: .5 matches only the leaf .5, not .50 to .59.
  EXPECT_EQ(t.WalkSubtree(O("1.3.6.1.4.1.1.5")).size(), 1u);
}

TEST(Tree, SetValueAndOverrides) {
  auto t = smallTree();
  const OID name = O("1.3.6.1.2.1.1.5.0");
  // Pins the value "pinned" and sets the override flag on sysName.0.
  ASSERT_TRUE(t->SetManualOverride(name, std::string("pinned"), true).ok());
  // With the last argument true, SetValue leaves a pinned value alone.
  ASSERT_TRUE(t->SetValue(name, std::string("sim"), "", true).ok());
  EXPECT_EQ(std::get<std::string>(t->Get(name).Node->Value), "pinned");
  // With the last argument false the write goes through, yet the pin flag stays set, as the next
  // check shows.
  ASSERT_TRUE(t->SetValue(name, std::string("sim"), "", false).ok());
  EXPECT_EQ(std::get<std::string>(t->Get(name).Node->Value), "sim");
  EXPECT_TRUE(t->Get(name).Node->ManualOverride);

  // An unknown name can only be created when an ASN type is given; without one the call fails with
  // this message.
  EXPECT_EQ(t->SetValue(O("1.3.6.1.4.1.99.1"), int64_t{5}, "", false).error().Message(),
            "OID 1.3.6.1.4.1.99.1 not found in tree and ASNType not specified");
  ASSERT_TRUE(t->SetValue(O("1.3.6.1.4.1.99.1"), int64_t{5}, "Gauge32", false).ok());
  auto created = t->Get(O("1.3.6.1.4.1.99.1"));
  // A node created by SetValue gets read-write access and its OID text as Name.
  EXPECT_EQ(created.Node->Access, "read-write");
  EXPECT_EQ(created.Node->Name, "1.3.6.1.4.1.99.1");
  // After the create, the neighbouring name 99.2 reports noSuchInstance, not noSuchObject.
  EXPECT_EQ(t->Get(O("1.3.6.1.4.1.99.2")).Exception, ExceptionNoSuchInstance);

  EXPECT_EQ(t->SetManualOverride(O("1.9"), Value{}, true).error().Message(), "OID 1.9 does not exist in tree");
  // A string that cannot become TimeTicks is refused, and the stored value stays 5.
  EXPECT_FALSE(t->SetValue(O("1.3.6.1.2.1.1.3.0"), std::string("abc"), "", false).ok());
  EXPECT_EQ(std::get<uint32_t>(t->Get(O("1.3.6.1.2.1.1.3.0")).Node->Value), 5u);
}

TEST(Tree, BatchUpdateStopsAtFirstFailure) {
  auto t = smallTree();
  const OID up = O("1.3.6.1.2.1.1.3.0");
  // Entries apply in order with no rollback: the first sets 9, the second fails on a string for
  // TimeTicks, and the third is never reached, so sysName keeps "ups".
  auto st = t->BatchUpdate({{up, "", uint32_t{9}, std::nullopt},
                            {up, "", std::string("bad"), std::nullopt},
                            {O("1.3.6.1.2.1.1.5.0"), "", std::string("never"), std::nullopt}},
                           true);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(std::get<uint32_t>(t->Get(up).Node->Value), 9u);
  EXPECT_EQ(std::get<std::string>(t->Get(O("1.3.6.1.2.1.1.5.0")).Node->Value), "ups");

  // A batch entry for an unknown name with no type creates it: the string "12" becomes Integer 12,
  // access is read-only and the optional flag true pins it. SetValue gives read-write to nodes it
  // creates.
  ASSERT_TRUE(t->BatchUpdate({{O("1.3.6.1.4.1.7.0"), "", std::string("12"), true}}, true).ok());
  auto n = t->Get(O("1.3.6.1.4.1.7.0")).Node;
  EXPECT_EQ(n->ASNType, "Integer");
  EXPECT_EQ(n->Access, "read-only");
  EXPECT_TRUE(n->ManualOverride);
  EXPECT_EQ(std::get<int64_t>(n->Value), 12);
}

TEST(Tree, ReplaceAllAndUpsert) {
  Tree t;
  Node dupA = makeNode("1.3.1", "Integer", int64_t{1});
  Node dupB = makeNode("1.3.1", "Integer", int64_t{2});
  Node bad;
  bad.OIDStr = "1..2";
  Node text = makeNode("1.3.2", "Counter32", std::string("abc"));
  Node fromText;
  fromText.OIDStr = ".1.3.3";
  fromText.ASNType = "Integer";
  fromText.Value = std::string("7");
  // Values SNMP could not carry are not kept: the nodes serve 0.0 and 0.0.0.0.
  Node badOIDValue = makeNode("1.3.4", "ObjectIdentifier", std::string("1.50.3"));
  Node badAddress = makeNode("1.3.5", "IpAddress", std::string("::1"));
  // Seven inputs: dupA and dupB share a name and the later one wins, "1..2" does not parse and is
  // dropped, and the other four are kept, five nodes in all. The leading dot of ".1.3.3" is
  // stripped and its text "7" is turned into an Integer.
  t.ReplaceAll({dupA, bad, text, dupB, fromText, badOIDValue, badAddress});
  EXPECT_EQ(std::get<std::string>(t.Get(O("1.3.4")).ToVarBind().Value), ".0.0");
  EXPECT_EQ(std::get<std::string>(t.Get(O("1.3.5")).ToVarBind().Value), "0.0.0.0");
  // Deleting the two zeroed nodes leaves 3 of the 5 kept.
  ASSERT_TRUE(t.Delete(O("1.3.4")) && t.Delete(O("1.3.5")));
  ASSERT_EQ(t.Len(), 3u);
  EXPECT_EQ(std::get<int64_t>(t.Get(O("1.3.1")).Node->Value), 2);
  // A Counter32 node given the text "abc" keeps that text as its value.
  EXPECT_EQ(std::get<std::string>(t.Get(O("1.3.2")).Node->Value), "abc");
  EXPECT_EQ(t.Get(O("1.3.3")).Node->OIDStr, "1.3.3");
  EXPECT_EQ(std::get<int64_t>(t.Get(O("1.3.3")).Node->Value), 7);

  Node full = makeNode("1.3.1", "Integer", int64_t{3});
  full.Module = "UPS-MIB";
  full.Enums = {{"on", 1}};
  full.ManualOverride = true;
  ASSERT_TRUE(t.Upsert(full).ok());
  Node bare;
  bare.OIDStr = "1.3.1";
  bare.ASNType = "Integer";
  bare.Value = int64_t{4};
  // The bare upsert keeps Module and Enums from the stored node but replaces the value and clears
  // the pin.
  ASSERT_TRUE(t.Upsert(bare).ok());
  auto got = t.Get(O("1.3.1")).Node;
  EXPECT_EQ(got->Module, "UPS-MIB");
  EXPECT_EQ(got->Enums.size(), 1u);
  EXPECT_FALSE(got->ManualOverride);  // an upsert without the flag unpins
  EXPECT_EQ(std::get<int64_t>(got->Value), 4);

  Node untyped;
  untyped.Oid = O("1.4.0");
  untyped.Value = int64_t{5};
  // A node with no ASN type is accepted, and its number is stored as text.
  ASSERT_TRUE(t.Upsert(untyped).ok());
  EXPECT_EQ(std::get<std::string>(t.Get(O("1.4.0")).Node->Value), "5");
  Node badOID;
  badOID.OIDStr = "x";
  // A name that does not parse and a Gauge32 given "x" are both refused, so the count goes from 3
  // to 4 only for 1.4.0.
  EXPECT_FALSE(t.Upsert(badOID).ok());
  Node badValue = makeNode("1.5", "Gauge32", std::string("x"));
  EXPECT_FALSE(t.Upsert(badValue).ok());
  EXPECT_EQ(t.Len(), 4u);

  // A write to the clone leaves the source tree's value at 4.
  auto copy = t.Clone();
  ASSERT_TRUE(copy->SetValue(O("1.3.1"), int64_t{99}, "", false).ok());
  EXPECT_EQ(std::get<int64_t>(t.Get(O("1.3.1")).Node->Value), 4);
}

// Trees built from equal nodes share their metadata, yet a change to one
// (a value, a new type, an override) never shows in the other.
TEST(Tree, TreesWithEqualNodesStayIndependent) {
  Node n = makeNode("1.3.6.1.4.1.318.1.1.1.2.2.1.0", "Gauge32", uint32_t{100});
  n.ObjectOID = O("1.3.6.1.4.1.318.1.1.1.2.2.1");
  n.Description = std::string(300, 'd');
  n.Enums = {{"ok", 1}, {"low", 2}};
  Tree a;
  Tree b;
  a.ReplaceAll({n});
  b.ReplaceAll({n});
  // The value and the type change together: the text "7" is stored as Integer 7 in a only.
  ASSERT_TRUE(a.SetValue(n.Oid, std::string("7"), "Integer", false).ok());
  ASSERT_TRUE(a.SetManualOverride(n.Oid, Value{}, true).ok());
  const auto inA = a.Get(n.Oid).Node;
  const auto inB = b.Get(n.Oid).Node;
  EXPECT_EQ(inA->ASNType, "Integer");
  EXPECT_EQ(std::get<int64_t>(inA->Value), 7);
  EXPECT_TRUE(inA->ManualOverride);
  EXPECT_EQ(inB->ASNType, "Gauge32");
  EXPECT_EQ(std::get<uint32_t>(inB->Value), 100u);
  EXPECT_FALSE(inB->ManualOverride);
  // The fields no write touched (OID text, the 300-character Description, Enums) read back equal
  // from both trees.
  for (const auto& got : {inA, inB}) {
    EXPECT_EQ(got->OIDStr, "1.3.6.1.4.1.318.1.1.1.2.2.1.0");
    EXPECT_EQ(got->Description, n.Description);
    EXPECT_EQ(got->Enums, n.Enums);
  }
}

// Rows that come and go (alarm tables) leave every lookup as it was: the
// tree reclaims the space of deleted OIDs without losing live ones.
TEST(Tree, RowsComingAndGoingKeepLookupsExact) {
  auto t = smallTree();
  const OID entry = O("1.3.6.1.2.1.33.1.6.2.1");
  // Over 50 rounds, 20 rows go in and rows 2 to 20 come out again. Row 1 survives with value 1 +
  // 49 = 50, and Len is the two base nodes plus that row.
  for (uint32_t round = 0; round < 50; ++round) {
    for (uint32_t row = 1; row <= 20; ++row) {
      Node cell;
      cell.Oid = entry.Append({2, row});
      cell.ObjectOID = entry.Append({2});
      cell.ASNType = "Integer";
      cell.Value = int64_t{row + round};
      ASSERT_TRUE(t->Upsert(cell).ok());
    }
    for (uint32_t row = 2; row <= 20; ++row) ASSERT_TRUE(t->Delete(entry.Append({2, row})));
  }
  EXPECT_EQ(t->Len(), 3u);
  EXPECT_EQ(std::get<int64_t>(t->Get(entry.Append({2, 1})).Node->Value), 50);
  // Row 7 is gone, but its object still has row 1, so the answer is noSuchInstance.
  EXPECT_EQ(t->Get(entry.Append({2, 7})).Exception, ExceptionNoSuchInstance);
  EXPECT_EQ(t->Get(O("1.3.6.1.2.1.1.3.1")).Exception, ExceptionNoSuchInstance);
  // GetNext after sysName.0 lands on the one surviving row, so no deleted name lingers in the
  // order.
  EXPECT_EQ(t->GetNext(O("1.3.6.1.2.1.1.5.0")).Node->OIDStr, "1.3.6.1.2.1.33.1.6.2.1.2.1");
  std::vector<bool> present;
  // Contains fills one flag per queried name, in the order the names are given.
  t->Contains({O("1.3.6.1.2.1.1.3.0"), entry.Append({2, 2}), entry.Append({2, 1})}, present);
  EXPECT_EQ(present, (std::vector<bool>{true, false, true}));
  ASSERT_TRUE(t->Delete(entry.Append({2, 1})));
  // Deleting the object's last row makes the object unknown.
  EXPECT_EQ(t->Get(entry.Append({2, 1})).Exception, ExceptionNoSuchObject);
}

// Readers never see half of a batch: every batch writes the same number into
// all nodes, so one bulk answer must hold a single number.
TEST(Tree, ConcurrentBulkNeverMixesBatches) {
  Tree t;
  std::vector<Node> nodes;
  // 100 Gauge32 leaves, all starting at 0.
  for (uint32_t i = 0; i < 100; ++i) nodes.push_back(makeNode(("1.3.6.1.4.1.9." + std::to_string(i)).c_str(), "Gauge32", uint32_t{0}));
  t.ReplaceAll(nodes);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        // Each pass takes 60 rows, and any row whose value differs from the first row's counts as
        // a torn read.
        auto rows = t.GetBulk({O("1.3.6.1.4.1.9")}, 0, 60, 60);
        for (const auto& row : rows)
          if (std::get<uint32_t>(row.Node->Value) != std::get<uint32_t>(rows[0].Node->Value)) ++torn;
        OIDList query;
        query.Add(O("1.3.6.1.4.1.9"));
        VarBindList vbs;
        t.GetBulkVarBinds(query, 0, 60, 60, {}, vbs);
        // The varbind path is checked the same way, by comparing each varbind's number with the
        // first one's.
        for (size_t i = 0; i < vbs.size(); ++i)
          if (vbs.Number(i) != vbs.Number(0)) ++torn;
        (void)t.Get(O("1.3.6.1.4.1.9.5"));
        (void)t.GetNext(O("1.3.6.1.4.1.9.5"));
      }
    });
  }
  for (uint32_t batch = 1; batch <= 300; ++batch) {
    std::vector<ValueUpdate> ups;
    // Each batch writes its own number into all 100 leaves at once.
    for (uint32_t i = 0; i < 100; ++i) ups.push_back({O(("1.3.6.1.4.1.9." + std::to_string(i)).c_str()), "", batch, std::nullopt});
    ASSERT_TRUE(t.BatchUpdate(ups, true).ok());
    // An insert outside the read range in each batch grows the tree while the readers walk it.
    Node extra = makeNode(("1.3.6.1.4.1.10." + std::to_string(batch)).c_str(), "Integer", int64_t{1});
    ASSERT_TRUE(t.Upsert(extra).ok());
  }
  // The readers are stopped and joined before torn is read, so every count is in.
  stop = true;
  for (auto& th : readers) th.join();
  EXPECT_EQ(torn.load(), 0);
}

// No name BER cannot carry enters a tree, whichever way it comes: it would
// break every walk that reaches it.
TEST(Tree, UnencodableNamesNeverEnter) {
  // Each name breaks a BER rule for OIDs: a second arc too large under first arc 1, a first arc
  // above 2, or a single arc.
  const char* bad[] = {"1.45.1.0", "3.1.2", "1"};
  for (const char* name : bad) {
    SCOPED_TRACE(name);
    auto t = smallTree();
    Node n = makeNode(name, "Integer", int64_t{3});
    n.Oid = O(name);
    auto up = t->Upsert(n);
    ASSERT_FALSE(up.ok());
    // The refusal message says why, so the check only looks for that phrase.
    EXPECT_NE(up.error().Message().find("cannot be sent over SNMP"), std::string::npos) << up.error().Message();
    EXPECT_FALSE(t->SetValue(O(name), int64_t{3}, "Integer", false).ok());
    EXPECT_FALSE(t->BatchUpdate({ValueUpdate{O(name), "Integer", Value{int64_t{3}}, std::nullopt}}, false).ok());
    // ReplaceAll drops the bad node without failing and keeps the good one, so Len is 1.
    t->ReplaceAll({makeNode("1.3.6.1.2.1.1.5.0", "OctetString", std::string("ups")), n});
    EXPECT_EQ(t->Len(), 1u);
    EXPECT_FALSE(t->Get(O(name)).Found());
  }
}

// A number beyond Integer32 never reaches the wire: refused where a value is
// written, and the zero value where a whole tree is laid out.
TEST(Tree, IntegerValuesStayWithinInteger32) {
  auto t = smallTree();
  ASSERT_TRUE(t->SetValue(O("1.3.6.1.4.1.9.1.0"), int64_t{7}, "Integer", false).ok());
  // 3000000000 is above the Integer32 maximum of 2147483647, so the write is refused and 7 stays.
  EXPECT_FALSE(t->SetValue(O("1.3.6.1.4.1.9.1.0"), int64_t{3000000000LL}, "", false).ok());
  // Refused the same way when the number arrives as text through an override.
  EXPECT_FALSE(t->SetManualOverride(O("1.3.6.1.4.1.9.1.0"), std::string("3000000000"), true).ok());
  // Below the Integer32 minimum of -2147483648, so the upsert is refused.
  EXPECT_FALSE(t->Upsert(makeNode("1.3.6.1.4.1.9.2.0", "Integer", int64_t{-3000000000LL})).ok());
  EXPECT_EQ(std::get<int64_t>(t->Get(O("1.3.6.1.4.1.9.1.0")).Node->Value), 7);
  // ReplaceAll keeps the out-of-range node but stores 0 in its place.
  t->ReplaceAll({makeNode("1.3.6.1.4.1.9.3.0", "Integer", int64_t{3000000000LL})});
  EXPECT_EQ(std::get<int64_t>(t->Get(O("1.3.6.1.4.1.9.3.0")).Node->Value), 0);
}

// Upsert moving a node to another object updates the known objects (which
// decide noSuchInstance), and deleting and inserting again and again keeps
// the flat storage bounded.
TEST(Tree, UpsertAndDeleteKeepTheirBookkeeping) {
  auto t = smallTree();
  Node n = makeNode("1.3.6.1.4.1.9.1.5", "Integer", int64_t{1});
  n.ObjectOID = O("1.3.6.1.4.1.9.1");
  ASSERT_TRUE(t->Upsert(n).ok());
  // With object 9.1 known, a missing 9.1.6 is noSuchInstance, while 8.7 has no object.
  EXPECT_EQ(t->Get(O("1.3.6.1.4.1.9.1.6")).Exception, ExceptionNoSuchInstance);
  EXPECT_EQ(t->Get(O("1.3.6.1.4.1.8.7")).Exception, ExceptionNoSuchObject);
  n.ObjectOID = O("1.3.6.1.4.1.8");  // not the start of the node's own name
  // Re-upserting with a new ObjectOID moves the known object. Lookups then follow the object
  // prefix and not the node's own name, so the two answers swap.
  ASSERT_TRUE(t->Upsert(n).ok());
  EXPECT_EQ(t->Get(O("1.3.6.1.4.1.8.7")).Exception, ExceptionNoSuchInstance);
  EXPECT_EQ(t->Get(O("1.3.6.1.4.1.9.1.6")).Exception, ExceptionNoSuchObject);

  // A walk import over and over: every node of it deleted and created again.
  size_t after10 = 0;
  for (int round = 0; round < 200; ++round) {
    for (uint32_t i = 1; i <= 20; ++i) {
      Node row = makeNode("1.3.6.1.4.1.7.1.1", "Integer", int64_t{i});
      // Row names and their object names lie on separate branches (7.1 and 6), so both sets of
      // arcs get stored.
      row.Oid = OID{1, 3, 6, 1, 4, 1, 7, 1, i};
      row.ObjectOID = OID{1, 3, 6, 1, 4, 1, 6, i};  // stored beside the node's own arcs
      ASSERT_TRUE(t->Upsert(row).ok());
    }
    for (uint32_t i = 1; i <= 20; ++i) ASSERT_TRUE(t->Delete(OID{1, 3, 6, 1, 4, 1, 7, 1, i}));
    // Sampled after round 10, once storage has settled. The final check allows four times that, so
    // repeated delete and insert cannot grow storage without limit.
    if (round == 10) after10 = t->StoredArcs();
  }
  EXPECT_GT(after10, 0u);
  EXPECT_LE(t->StoredArcs(), 4 * after10);
}
