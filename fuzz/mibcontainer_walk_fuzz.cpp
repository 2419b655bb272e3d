// Walk dumps come from files the user picks and text pasted into the page:
// any bytes must give a summary or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "mibcontainer/snmpwalk.h"
#include "oidtree/tree.h"

namespace {

// Builds one instance node whose OID is the object OID with `sub` appended: sysDescr
// {1,3,6,1,2,1,1,1} with sub 0 becomes 1.3.6.1.2.1.1.1.0, named "sysDescr.0".
oidtree::Node named(const char* module, const char* base, oidtree::OID object, uint32_t sub, const char* type,
                    common::Value v) {
  oidtree::Node n;
  n.ObjectOID = object;
  n.Oid = object.Append({sub});
  n.OIDStr = n.Oid.String();
  n.BaseName = base;
  n.Name = std::string(base) + "." + std::to_string(sub);
  n.Module = module;
  n.ASNType = type;
  n.Value = std::move(v);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  oidtree::Tree tree;
  // Seeds the tree with nodes of seven ASN types across three modules, so walk lines can land on
  // known objects as well as unknown ones.
  tree.ReplaceAll({
      named("SNMPv2-MIB", "sysDescr", {1, 3, 6, 1, 2, 1, 1, 1}, 0, "OctetString", std::string("UPS")),
      named("SNMPv2-MIB", "sysUpTime", {1, 3, 6, 1, 2, 1, 1, 3}, 0, "TimeTicks", uint32_t{1}),
      named("UPS-MIB", "upsOutputSource", {1, 3, 6, 1, 2, 1, 33, 1, 4, 1}, 0, "Integer", int64_t{3}),
      named("UPS-MIB", "upsInputVoltage", {1, 3, 6, 1, 2, 1, 33, 1, 3, 3, 1, 3}, 1, "Integer", int64_t{230}),
      named("TEST-MIB", "testCounter", {1, 3, 6, 1, 4, 1, 99, 1}, 0, "Counter32", uint32_t{1}),
      named("TEST-MIB", "testAddress", {1, 3, 6, 1, 4, 1, 99, 2}, 0, "IpAddress", std::string("0.0.0.0")),
      named("TEST-MIB", "testOID", {1, 3, 6, 1, 4, 1, 99, 3}, 0, "ObjectIdentifier", std::string("0.0")),
  });
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  auto summary = mibcontainer::ImportWalkReader(in, &tree);
  if (summary.ok()) {
    // A successful import must keep its warnings within the cap, and its imported count must split
    // exactly into updated and newly created nodes.
    if (summary->Warnings.size() > mibcontainer::kWalkMaxWarnings) __builtin_trap();
    if (summary->ImportedCount != summary->UpdatedExisting + summary->CreatedNew) __builtin_trap();
  }
  return 0;
}
