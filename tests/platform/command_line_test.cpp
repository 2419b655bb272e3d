// Command lines for Windows children, checked against the documented
// splitting rules of CommandLineToArgvW and the C runtime, which the test
// applies itself (so the check runs on every build).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/explorer.h"

using namespace platform;

namespace {

// Splits the arguments after the program: blanks separate outside quotes;
// 2n backslashes before a quote give n and the quote opens or closes; 2n+1
// give n and a literal quote; backslashes elsewhere are literal.
std::vector<std::string> splitArguments(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  // Each pass skips blanks, then reads one argument up to the next blank outside quotes; the
  // line's end ends the list.
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return out;
    std::string arg;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++i, ++n;
        if (i < line.size() && line[i] == '"') {
          // Before a quote, n backslashes give n/2: for example, three then a quote give one
          // backslash and a literal quote, and the loop's ++i steps past that quote.
          arg.append(n / 2, '\\');
          if (n % 2) {
            arg += '"';
            continue;
          }
          quoted = !quoted;
          continue;
        }
        // Not before a quote, so each backslash is kept. --i undoes the scan's overshoot so the
        // loop's ++i lands on the next character and does not skip it.
        arg.append(n, '\\');
        --i;
      } else if (c == '"') {
        quoted = !quoted;
      } else if ((c == ' ' || c == '\t') && !quoted) {
        break;
      } else {
        arg += c;
      }
    }
    // An argument written only as "" still gets pushed, as an empty string.
    out.push_back(arg);
  }
}

// Quoting is added only for an empty argument or one with a blank or quote. Inside quotes,
// backslashes are doubled only where they come before a quote or the closing quote.
TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string arg, quoted;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"--app=http://127.0.0.1:8161/#token=abc", "--app=http://127.0.0.1:8161/#token=abc"},
      {"", "\"\""},
      {"C:\\Program Files\\x", "\"C:\\Program Files\\x\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"C:\\no\\space\\", "C:\\no\\space\\"},  // literal backslashes outside quotes
      {"a\\b c", "\"a\\b c\""},                // backslashes before a letter stay single
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteWindowsArgument(c.arg), c.quoted) << c.arg;
}

TEST(WindowsCommandLine, EveryArgumentSplitsBackAsGiven) {
  const std::vector<std::string> args = {"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
                                         "--user-data-dir=C:\\Users\\Zoë Q\\data\\state\\webview2",
                                         "",
                                         "ends with backslash\\",
                                         "ends with two\\\\",
                                         "\"",
                                         "\\\"",
                                         "in \"the\" middle \\\"x\\\\\" end\\",
                                         "no\\\\quote\\here",
                                         "multi  spaces\tand tab"};
  // All the arguments joined into one line must split back into exactly the same list.
  const std::string line = WindowsCommandLine(args);
  EXPECT_EQ(splitArguments(line), args) << line;
  for (const auto& a : args) {
    EXPECT_EQ(splitArguments(WindowsCommandLine({"prog", a})), (std::vector<std::string>{"prog", a})) << a;
    // An argument quoted on its own, with the second argument true, must also split back to itself
    // alone.
    EXPECT_EQ(splitArguments(QuoteWindowsArgument(a, true)), std::vector<std::string>{a}) << a;
  }
}

TEST(Explorer, FolderIsItsOneArgument) {
  struct Case {
    std::string folder, line;
  };
  // A comma or semicolon gets quoting even without a blank; a backslash that ends a quoted folder
  // is doubled so the closing quote still closes.
  const std::vector<Case> cases = {
      {"C:\\data\\mibs", "explorer.exe C:\\data\\mibs"},
      {"C:\\Corvane SNMP Simulator\\mibs", "explorer.exe \"C:\\Corvane SNMP Simulator\\mibs\""},
      // Explorer splits its own switches at commas.
      {"C:\\lab,rack 2\\mibs", "explorer.exe \"C:\\lab,rack 2\\mibs\""},
      {"C:\\lab,2\\mibs", "explorer.exe \"C:\\lab,2\\mibs\""},
      {"C:\\a;b\\", "explorer.exe \"C:\\a;b\\\\\""},
      {"C:\\", "explorer.exe C:\\"},
      {"\\\\server\\share\\mibs", "explorer.exe \\\\server\\share\\mibs"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExplorerCommandLine(c.folder), c.line);
    EXPECT_EQ(splitArguments(ExplorerCommandLine(c.folder)), (std::vector<std::string>{"explorer.exe", c.folder}));
  }
}

TEST(Explorer, FailureNamesTheFolderAndKeepsTheCause) {
  const common::Error cause("The system cannot find the file specified", "syscall", 2);
  // The wrapped error puts the folder in its message and keeps the cause and its system error
  // number, here 2.
  const common::Error e = ExplorerError("C:\\data\\mibs", cause);
  EXPECT_EQ(e.Message(),
            "open folder in Windows Explorer (C:\\data\\mibs): The system cannot find the file specified");
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Message(), cause.Message());
  EXPECT_EQ(e.SysErrno(), 2);
}

}  // namespace
