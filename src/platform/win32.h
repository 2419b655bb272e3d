// Shared by the Windows files of this layer: UTF-8 inside the program, UTF-16
// at every Win32 call, and the text of a Win32 error code.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace platform {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// FormatMessageW's text for `code`, without the trailing line break or full stop.
std::string Win32ErrorText(DWORD code);

}  // namespace platform
