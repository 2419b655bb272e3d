// Arbitrary bytes through the MIB header pre-reader: a result or an error,
// never a crash; and what it reads is stable under a second reading of a
// header rebuilt from it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mibcontainer/mib_header.h"
#include "mibcontainer/mib_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto h = mibcontainer::ParseMIBHeader(text);
  (void)mibcontainer::PreParseMIBHeaderText(text);
  if (!h || h->ModuleName.empty()) return 0;
  // A header written back from what was read must read the same.
  std::string again = h->ModuleName + " DEFINITIONS ::= BEGIN\n";
  if (!h->Imports.empty()) {
    again += "IMPORTS\n";
    for (const auto& g : h->Imports) {
      for (size_t i = 0; i < g.Symbols.size(); ++i) again += (i ? ", " : "  ") + g.Symbols[i];
      again += "\n    FROM " + g.Module + "\n";
    }
    again += ";\n";
  }
  again += "END\n";
  auto h2 = mibcontainer::ParseMIBHeader(again);
  if (!h2 || h2->ModuleName != h->ModuleName || h2->ImportModules() != h->ImportModules()) __builtin_trap();
  for (size_t i = 0; i < h->Imports.size(); ++i) {
    if (h2->Imports[i].Symbols != h->Imports[i].Symbols) __builtin_trap();
  }
  return 0;
}
