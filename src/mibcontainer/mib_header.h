// Reads the module header of a MIB file without resolving anything: the
// module name of `NAME DEFINITIONS ::= BEGIN` and the IMPORTS clause. The
// catalogue uses it to order user files by their imports before the SMI
// parser sees them, and our own reader is safe on any input, which the
// parser is not.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace mibcontainer {

struct ImportGroup {
  std::string Module;                // the module named after FROM
  std::vector<std::string> Symbols;  // the symbols imported from it, in file order
};

struct MIBHeader {
  std::string ModuleName;            // empty when the text has no module header
  std::vector<ImportGroup> Imports;  // one entry per FROM, in file order, duplicates kept

  // The module names of the IMPORTS clause, one per FROM group.
  std::vector<std::string> ImportModules() const;
};

// Syntax-only reading of a module's text. Comments ("--" to the end of the
// line or the next "--") and quoted strings are skipped. Fails with a text on
// a malformed IMPORTS clause; a text without `DEFINITIONS ::= BEGIN` gives an
// empty module name, not an error.
common::Result<MIBHeader> ParseMIBHeader(std::string_view text);

// ParseMIBHeader of a file's content.
common::Result<MIBHeader> ReadMIBHeaderFile(const std::string& path);

}  // namespace mibcontainer
