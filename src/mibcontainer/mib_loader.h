// Loading one MIB file into the parser's store and reducing it to a
// ModuleDef. Runs inside the scan worker, which owns the parser.
#pragma once

#include <string>

#include "common/result.h"
#include "mibcontainer/module_def.h"
#include "mibcontainer/smi_adapter.h"

namespace mibcontainer {

// Reads the file's header, loads its imports by module name and then the
// file itself by file name unless its module is loaded already. Returns the
// loaded module's name. `headerModule` receives the header's module name
// once the header was read.
common::Result<std::string> LoadMIBFileModules(SmiParser& parser, const std::string& fullPath,
                                               const std::string& fileName, std::string* headerModule);

// LoadMIBFileModules, then the loaded module materialised. Failures:
// "missing MIB module header (DEFINITIONS ::= BEGIN)", the header reader's
// text, "missing imported MIB module %q: %w", "MIB parser failed to load file
// %s (%s): %w", "get loaded module %s: %w", "MIB load panic in %s: %v".
common::Result<ModuleDef> LoadSingleMIBFile(SmiParser& parser, const std::string& fullPath, const std::string& fileName,
                                            std::string* headerModule);

// The header pre-read of the scan: the parser's syntax reading with the
// module name required. Failures raised inside are reported as "parser panic: %v".
common::Result<MIBHeader> PreParseMIBHeader(SmiParser& parser, const std::string& fullPath);
// The same on a file's text already read (the catalogue's side of the scan).
common::Result<MIBHeader> PreParseMIBHeaderText(std::string_view text);

}  // namespace mibcontainer
