// Windows passes a child one command-line string, which the child's C runtime
// (or CommandLineToArgvW) splits back into arguments. These build that string
// from an argument list so every argument arrives as given: spaces, quotes and
// backslashes included. Portable so the rules are tested on every build.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One argument as the parser reads it back: unchanged when it holds no space,
// tab, line break or quote (and is not empty) and `always` is false;
// otherwise in quotes, with quotes escaped and backslashes doubled where they
// precede a quote.
std::string QuoteWindowsArgument(std::string_view arg, bool always = false);
// The arguments quoted and joined with single spaces (the first is the program).
std::string WindowsCommandLine(const std::vector<std::string>& args);

}  // namespace platform
