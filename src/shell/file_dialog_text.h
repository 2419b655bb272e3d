// What the Windows open-file dialog (comdlg32) is given and how its failures
// read. Portable so both are tested on every build.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace shell {

// The dialog's filter list: label, NUL, the patterns joined with ';', NUL,
// then "All files" for "*.*" unless the patterns already hold it, and the
// closing NUL of the list.
std::string FileDialogFilter(const std::string& label, const std::vector<std::string>& patterns);
// The failure for a CommDlgExtendedError code (non-zero: zero means the
// user cancelled, which is no failure).
common::Error FileDialogError(unsigned long code);

}  // namespace shell
