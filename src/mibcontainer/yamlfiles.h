// Shared plumbing of the user-edited YAML files (profiles, scenarios): file
// and folder access with Go-style error texts, and strict reading of YAML
// nodes into typed fields. Internal to the catalogue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "common/result.h"
#include "common/value.h"

namespace mibcontainer::yamlfiles {

// The whole file when it is a regular file of at most 16 MiB; errors
// "open <path>: <reason>", "read <path>: <reason>", "<path> is not a regular
// file", "<path> is too large (...)".
common::Result<std::string> ReadTextFile(const std::string& path);

// Names (not paths) of the non-folder entries whose extension from the last
// dot is .yaml or .yml in any case, sorted by byte order. `missing` is set
// (and the list empty) when the folder does not exist.
common::Result<std::vector<std::string>> ListYAMLFiles(const std::string& folder, bool* missing);

// Creates the folder and its parents (rwxr-xr-x).
common::Status MkdirAll(const std::string& folder);

std::string JoinPath(const std::string& folder, const std::string& name);
std::string BaseName(const std::string& path);
// "a.b.yaml" -> "a.b"; a name without a dot stays whole.
std::string StripLastExtension(const std::string& name);

// A field whose YAML node has the wrong shape. Thrown inside the YAML adapter
// only and turned into an error value before it leaves it.
struct ShapeError {
  std::string message;
};

// Plain scalars resolve by the YAML 1.2 core schema (042 is decimal 42,
// 0o42 octal, 0x2A hex); quoted or !!str scalars are always text.
common::Value ResolveScalar(const YAML::Node& node);

// Typed field readers; a null node gives the zero value. They throw ShapeError.
std::string ReadText(const YAML::Node& node, std::string_view field);
bool ReadBool(const YAML::Node& node, std::string_view field);
int64_t ReadInt(const YAML::Node& node, std::string_view field);
double ReadFloat(const YAML::Node& node, std::string_view field);
// Any scalar (see ResolveScalar); mappings and sequences are refused.
common::Value ReadScalarValue(const YAML::Node& node, std::string_view field);
// Shape tests that also accept a missing key (an invalid node).
inline bool IsMap(const YAML::Node& n) { return n.IsDefined() && n.IsMap(); }
inline bool IsSeq(const YAML::Node& n) { return n.IsDefined() && n.IsSequence(); }
// Throws unless the node is a mapping (or null when `nullOk`).
void ExpectMap(const YAML::Node& node, std::string_view field);
void ExpectSeq(const YAML::Node& node, std::string_view field);
std::string KeyText(const YAML::Node& key, std::string_view field);

// Emitting: text is written plain when it reads back as the same text,
// otherwise double-quoted; floats always keep a fraction or exponent so that
// they read back as floats.
void EmitText(YAML::Emitter& out, const std::string& s);
void EmitFloat(YAML::Emitter& out, double v);
void EmitValue(YAML::Emitter& out, const common::Value& v);

}  // namespace mibcontainer::yamlfiles
