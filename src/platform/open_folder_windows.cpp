/*
 * Windows forms of folder and URL opening: folders are validated as on Linux but through Win32
 * attributes and then handed to Explorer, while URLs go through ShellExecuteW with the open verb
 * and without waiting.
 */
#include <objbase.h>
#include <shellapi.h>

#include <filesystem>

#include "common/text.h"
#include "platform/explorer.h"
#include "platform/open_folder.h"
#include "platform/win32.h"

namespace platform {

using common::Error;

namespace {

const Error kNotAFolder("target folder does not exist or is not a directory");

// ShellExecuteW without waiting; it reports failure as a value <= 32.
common::Status shellOpen(const std::string& target, const wchar_t* verb) {
  // COM is initialised on the calling thread before ShellExecuteW, which may use it.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, verb, Widen(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // The recorded code is the ShellExecuteW result, while the text comes from GetLastError.
  if (rc <= 32) return Error(Win32ErrorText(GetLastError()), "syscall", static_cast<int>(rc));
  return common::Ok();
}

}  // namespace

common::Result<std::string> validateFolder(const std::string& path) {
  const std::string trimmed(common::TrimSpace(path));
  if (trimmed.empty()) return Error::WithCause(kNotAFolder.Message() + ": empty path", kNotAFolder);
  // Normalising also turns slashes into backslashes; trailing separators are then stripped while
  // the text is over three characters long, so "C:/data/" becomes "C:\data" and "C:\" stays.
  std::string cleaned = Narrow(std::filesystem::path(Widen(trimmed)).lexically_normal().wstring());
  while (cleaned.size() > 3 && (cleaned.back() == '/' || cleaned.back() == '\\')) cleaned.pop_back();
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Widen(cleaned).c_str(), GetFileExInfoStandard, &data)) {
    const std::string why = "stat " + cleaned + ": " + Win32ErrorText(GetLastError());
    return Error::WithCause(kNotAFolder.Message() + " (" + cleaned + "): " + why, kNotAFolder);
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Error::WithCause(kNotAFolder.Message() + ": " + cleaned + " is a file", kNotAFolder);
  }
  return cleaned;
}

common::Status OpenFolder(const std::string& path) {
  auto dir = validateFolder(path);
  if (!dir) return dir.error();
  // Folders go to Explorer directly rather than through the shell's open verb.
  return StartExplorer(*dir);
}

common::Status OpenURL(const std::string& url) {
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return Error("refusing to open " + common::Quote(url));
  if (auto st = shellOpen(url, L"open"); !st) return Error::Wrap("open " + url, st.error());
  return common::Ok();
}

}  // namespace platform
