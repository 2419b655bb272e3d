// Saving a profile over a file the user has edited by hand: only the entries
// whose content changed are rewritten, so comments, key order, flow or block
// style and blank lines elsewhere in the file stay as the user left them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mibcontainer {

// `current` is the file as it is on disk, `before` its profile written whole
// by the profile writer (what the file means, defaults filled in), `fresh`
// the wanted profile written whole. Gives `current` with each changed entry replaced by its text from `fresh` (re-indented), new
// entries appended to their mapping and dropped ones removed, recursing into
// block mappings such as `telemetry` so one changed key rewrites only that
// key. Nothing when `current` cannot be patched this way (not a block
// mapping, unparsable); the caller then writes `fresh` itself and must check
// that the patched text reads back as the wanted profile.
std::optional<std::string> PatchYAMLText(std::string_view current, std::string_view before,
                                         std::string_view fresh);

}  // namespace mibcontainer
