// The catalogue's only door to libsmi: the handful of parser operations the
// scan needs, with every string copied out and every diagnostic captured
// instead of printed.
//
// libsmi keeps one module store per process and is not thread-safe, so there
// is exactly one SmiParser and callers serialise their use of it. Walking the
// nodes of a module that loaded with a fatal diagnostic can crash the library
// or never end; LoadModule therefore reports such a load as a failure and
// marks the store as tainted, and the scan worker starts afresh after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "mibcontainer/mib_header.h"
#include "oidtree/node.h"

namespace mibcontainer {

enum class SmiNodeKind { Scalar, Table, Row, Column, Notification, Other };

enum class SmiBaseType {
  Integer32,
  OctetString,
  ObjectIdentifier,
  Unsigned32,
  Integer64,
  Unsigned64,
  Float,
  Enumeration,
  Bits,
  Other
};

struct SmiTypeInfo {
  // Name of the type; for an anonymous refinement such as `Gauge32 (5..100)`
  // the name of the type it refines, so the refinement keeps its SNMP type.
  std::string Name;
  SmiBaseType BaseType = SmiBaseType::Other;
  std::vector<oidtree::EnumOption> NamedNumbers;  // in declaration order
  // The ranges (SIZEs for strings) of the nearest type in the chain of
  // refinements and textual conventions that declares any.
  std::vector<oidtree::ValueRange> Ranges;
  std::string Units;  // the object's UNITS clause, else the type's
  // RFC 2579's TestAndIncr or a refinement of it: a spin lock that takes
  // only its current value and then moves on by one.
  bool TestAndIncr = false;
};

struct SmiNodeInfo {
  std::string Descriptor;
  std::vector<uint32_t> Oid;
  SmiNodeKind Kind = SmiNodeKind::Other;
  std::string Access;  // lower case without separators: "readonly", "notaccessible", ...
  std::string Description;
  std::optional<SmiTypeInfo> Type;
  bool Implied = false;  // in RowIndex's result: the last object, declared IMPLIED
  const void* Handle = nullptr;  // valid until the next Reset
};

struct SmiModuleInfo {
  std::string Name;
  std::string Organization;
  std::string Description;
  const void* Handle = nullptr;  // valid until the next Reset
};

struct SmiDiagnostic {
  std::string Path;
  int Line = 0;
  int Severity = 0;  // 0 fatal, 1 severe, 2 error, 3+ warnings
  std::string Message;
  std::string Tag;
  // "FILE.mib:12: message" (file without folder), or the message alone.
  std::string Text() const;
};

class SmiParser {
 public:
  // The one parser of the process.
  static SmiParser& Instance();

  SmiParser(const SmiParser&) = delete;
  SmiParser& operator=(const SmiParser&) = delete;

  // Drops every loaded module and the search path. Safe when nothing is loaded.
  void Reset();
  // Prepares an empty module store with an empty search path.
  common::Status Initialise();
  // Adds a folder to the end of the search path.
  void AppendSearchFolder(const std::string& folder);
  const std::vector<std::string>& SearchFolders() const { return folders_; }

  // The module name and IMPORTS clause of a file, read without resolving.
  common::Result<MIBHeader> ParseFileSyntax(const std::string& path);

  bool IsLoaded(const std::string& module) const;

  // `nameOrFile` is either a file name with an extension, opened in the first
  // search folder that holds it, or a bare module name that the library looks
  // up along the search path. Loads the module with everything it imports and
  // returns the loaded module's name. A load with a fatal diagnostic fails
  // with that diagnostic's text even when the library kept the module.
  common::Result<std::string> LoadModule(const std::string& nameOrFile);

  common::Result<SmiModuleInfo> GetModule(const std::string& name) const;

  // The module's nodes in the library's order, all kinds or rows only.
  std::vector<SmiNodeInfo> ListNodes(const SmiModuleInfo& module, bool rowsOnly) const;
  // The INDEX nodes of a row; for a row that AUGMENTS another, the INDEX
  // nodes of the augmented row.
  std::vector<SmiNodeInfo> RowIndex(const SmiNodeInfo& row) const;

  // A module that loaded with a fatal diagnostic stays in the store and may
  // make later walks crash or loop: the store should be reset before further use.
  bool Tainted() const { return tainted_; }

  // Diagnostics of the most recent LoadModule call.
  const std::vector<SmiDiagnostic>& LastDiagnostics() const { return diags_; }

  // Called by the library's error handler.
  void Record(SmiDiagnostic d);

 private:
  SmiParser() = default;

  bool initialised_ = false;
  bool tainted_ = false;
  std::vector<std::string> folders_;
  std::vector<SmiDiagnostic> diags_;
};

// Whether a diagnostic means the module must not be used. Severity 0 and 1
// are fatal, except an unknown object identifier label, which leaves only the
// referring definition unresolved (RIELLOUPS-MIB's traps name an object no
// module defines and the module is otherwise sound).
bool IsFatalDiagnostic(const SmiDiagnostic& d);

}  // namespace mibcontainer
