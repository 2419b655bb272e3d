/*
 * Loads one MIB file into the SMI parser's store and can reduce it to a ModuleDef. The header is
 * read first. The modules it imports are then loaded by name, and after that the file itself by
 * file name. Every public entry point catches whatever the code below it throws and turns it into
 * an Error whose text says "panic", so callers only ever get Result values.
 */
#include "mibcontainer/mib_loader.h"

#include <exception>

#include "common/text.h"
#include "mibcontainer/materialize.h"

namespace mibcontainer {

using common::Error;
using common::Result;

namespace {

constexpr const char* kMissingHeader = "missing MIB module header (DEFINITIONS ::= BEGIN)";

// Parse errors pass through unchanged; a module name that is blank after trimming becomes the
// kMissingHeader error.
Result<MIBHeader> headerOf(Result<MIBHeader> parsed) {
  if (!parsed) return parsed.error();
  if (common::TrimSpace(parsed->ModuleName).empty()) return Error(kMissingHeader);
  return parsed;
}

// Imports are loaded before the file so the parser can resolve the file's symbols. headerModule is
// filled before any import is tried, so the caller learns the name even when a later step fails.
Result<std::string> loadModulesLocked(SmiParser& parser, const std::string& fullPath, const std::string& fileName,
                                      std::string* headerModule) {
  auto header = PreParseMIBHeader(parser, fullPath);
  if (!header) return header.error();
  const std::string moduleName = std::string(common::TrimSpace(header->ModuleName));
  if (headerModule) *headerModule = moduleName;
  for (const auto& imported : header->ImportModules()) {
    // Modules already in the parser's store are not loaded again.
    if (parser.IsLoaded(imported)) continue;
    auto r = parser.LoadModule(imported);
    if (!r) return Error::Wrap("missing imported MIB module " + common::Quote(imported), r.error());
  }
  // The file's module is loaded already: its name is returned and the file is not read a second
  // time.
  if (parser.IsLoaded(moduleName)) return moduleName;
  auto loaded = parser.LoadModule(fileName);
  const std::string what = "MIB parser failed to load file " + fileName + " (" + moduleName + ")";
  if (!loaded) return Error::Wrap(what, loaded.error());
  // A load that succeeds but names no module is treated as a failure.
  if (loaded->empty()) return Error(what);
  return loaded;
}

}  // namespace

// Uses the parser's syntax reading, not ParseMIBHeader, and then requires a module name through
// headerOf.
Result<MIBHeader> PreParseMIBHeader(SmiParser& parser, const std::string& fullPath) {
  try {
    return headerOf(parser.ParseFileSyntax(fullPath));
  } catch (const std::exception& e) {
    return Error(std::string("parser panic: ") + e.what());
  } catch (...) {
    return Error("parser panic: unknown failure");
  }
}

// The same check on text already in memory, through the lexer-based ParseMIBHeader.
Result<MIBHeader> PreParseMIBHeaderText(std::string_view text) {
  try {
    return headerOf(ParseMIBHeader(text));
  } catch (const std::exception& e) {
    return Error(std::string("parser panic: ") + e.what());
  } catch (...) {
    return Error("parser panic: unknown failure");
  }
}

Result<std::string> LoadMIBFileModules(SmiParser& parser, const std::string& fullPath, const std::string& fileName,
                                       std::string* headerModule) {
  try {
    return loadModulesLocked(parser, fullPath, fileName, headerModule);
  } catch (const std::exception& e) {
    return Error("MIB load panic in " + fileName + ": " + e.what());
  } catch (...) {
    return Error("MIB load panic in " + fileName + ": unknown failure");
  }
}

// Materialises the module under the name that loadModulesLocked returned, which is the header's
// module name when that module was loaded already.
Result<ModuleDef> LoadSingleMIBFile(SmiParser& parser, const std::string& fullPath, const std::string& fileName,
                                    std::string* headerModule) {
  try {
    auto name = loadModulesLocked(parser, fullPath, fileName, headerModule);
    if (!name) return name.error();
    auto module = parser.GetModule(*name);
    if (!module) return Error::Wrap("get loaded module " + *name, module.error());
    return MaterializeModule(parser, *module, fileName);
  } catch (const std::exception& e) {
    return Error("MIB load panic in " + fileName + ": " + e.what());
  } catch (...) {
    return Error("MIB load panic in " + fileName + ": unknown failure");
  }
}

}  // namespace mibcontainer
