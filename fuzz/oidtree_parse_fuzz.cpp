// Arbitrary text through OID parsing and value coercion: errors, never aborts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "oidtree/node.h"
#include "oidtree/oid.h"
#include "oidtree/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Any OID that parses must print to text that parses back to an equal OID.
  if (auto oid = oidtree::ParseOID(text)) {
    auto again = oidtree::ParseOID(oid->String());
    if (!again || !(*again == *oid)) __builtin_trap();
  }
  static const char* kTypes[] = {"Integer", "OctetString", "ObjectIdentifier", "IpAddress",
                                 "Counter32", "Gauge32",    "TimeTicks",        "Counter64", "Opaque"};
  for (const char* type : kTypes) {
    // Each type is coerced from the input both as text and as raw bytes. A failed coercion leaves
    // the uncoerced value in the node, so FillVarBind also meets values that do not match the
    // node's type.
    for (const common::Value& v : {common::Value{text}, common::Value{common::Bytes(data, data + size)}}) {
      auto r = oidtree::CoerceValue(type, v);
      oidtree::Node n;
      n.ASNType = type;
      n.Value = r ? *r : v;
      oidtree::VarBind vb;
      oidtree::FillVarBind(n, vb);
    }
  }
  return 0;
}
