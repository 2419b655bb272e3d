/*
 * Builds the filter string that the Windows open-file dialog takes and turns its extended error
 * codes into readable errors, using plain string work only, so both compile and run on any
 * platform.
 */
#include "shell/file_dialog_text.h"

#include <algorithm>
#include <cstdio>

namespace shell {

// With label "Saves" and patterns {"*.sav", "*.bak"}, this gives "Saves\0*.sav;*.bak\0All files
// (*.*)\0*.*\0\0"; std::string keeps the embedded NULs, which split the list into label and
// pattern pairs.
std::string FileDialogFilter(const std::string& label, const std::vector<std::string>& patterns) {
  std::string out = label;
  out += '\0';
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (i) out += ';';
    out += patterns[i];
  }
  out += '\0';
  if (std::find(patterns.begin(), patterns.end(), "*.*") == patterns.end()) {
    out += "All files (*.*)";
    out += '\0';
    out += "*.*";
    out += '\0';
  }
  // This second NUL in a row marks the end of the whole list.
  out += '\0';
  return out;
}

common::Error FileDialogError(unsigned long code) {
  // The codes of commdlg.h/cderr.h that this dialog can report.
  struct Known {
    unsigned long code;
    const char* text;
  };
  static constexpr Known known[] = {
      {0x3003, "the chosen file's name is too long"},  // FNERR_BUFFERTOOSMALL
      {0x3002, "the file name is not valid"},          // FNERR_INVALIDFILENAME
      {0xFFFF, "the dialog could not be created"},     // CDERR_DIALOGFAILURE
      {0x0002, "the dialog could not be initialised"}, // CDERR_INITIALIZATION
      {0x0009, "out of memory"},                       // CDERR_MEMALLOCFAILURE
  };
  char hex[16];
  // A code of 0x3003 reads "0x3003"; a code not in the table gets only this hex and the general
  // text.
  std::snprintf(hex, sizeof hex, "0x%04lX", code);
  std::string text = "open-file dialog failed";
  for (const auto& k : known) {
    if (k.code == code) text += std::string(": ") + k.text;
  }
  return common::Error(text + " (code " + hex + ")", "FileDialogError", static_cast<int>(code));
}

}  // namespace shell
