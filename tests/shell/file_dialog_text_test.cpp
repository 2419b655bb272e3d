/*
 * Tests the open-file dialog's text helpers. FileDialogFilter builds the NUL-separated filter
 * string the dialog takes, adding an "All files" pair when "*.*" is missing. FileDialogError turns
 * a dialog failure code into an error that names the known codes in its message and keeps the raw
 * code as SysErrno.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/file_dialog_text.h"

using namespace shell;
using namespace std::string_literals;

namespace {

TEST(FileDialogFilter, LabelPatternsAndTheClosingNul) {
  EXPECT_EQ(FileDialogFilter("SNMP Walk Dumps (*.snmpwalk, *.walk, *.txt)", {"*.snmpwalk", "*.walk", "*.txt", "*.*"}),
            "SNMP Walk Dumps (*.snmpwalk, *.walk, *.txt)\0*.snmpwalk;*.walk;*.txt;*.*\0\0"s);
  // Without "*.*" among the patterns, an "All files (*.*)" pair is appended. In the first case
  // "*.*" is already listed, so nothing is added.
  EXPECT_EQ(FileDialogFilter("Walks", {"*.walk"}), "Walks\0*.walk\0All files (*.*)\0*.*\0\0"s);
  EXPECT_EQ(FileDialogFilter("Any", {}), "Any\0\0All files (*.*)\0*.*\0\0"s);
}

TEST(FileDialogError, NamesTheKnownCodesAndKeepsTheCode) {
  struct Case {
    unsigned long code;
    std::string text;
  };
  for (const Case& c : {Case{0x3003, "open-file dialog failed: the chosen file's name is too long (code 0x3003)"},
                        Case{0xFFFF, "open-file dialog failed: the dialog could not be created (code 0xFFFF)"},
                        Case{0x3002, "open-file dialog failed: the file name is not valid (code 0x3002)"},
                        Case{0x0006, "open-file dialog failed (code 0x0006)"}}) {
    const common::Error e = FileDialogError(c.code);
    EXPECT_EQ(e.Message(), c.text);
    // SysErrno keeps the raw code for every case, including 0x0006, which has no name and gets
    // only the generic message.
    EXPECT_EQ(e.SysErrno(), static_cast<int>(c.code));
  }
}

}  // namespace
