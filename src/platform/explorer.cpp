/*
 * Builds Explorer's command line, passing the quoter a flag set when the folder holds a comma or
 * semicolon, and wraps start failures with the folder's name.
 */
#include "platform/explorer.h"

#include "platform/command_line.h"

namespace platform {

std::string ExplorerCommandLine(const std::string& folder) {
  return "explorer.exe " + QuoteWindowsArgument(folder, folder.find_first_of(",;") != std::string::npos);
}

common::Error ExplorerError(const std::string& folder, const common::Error& cause) {
  return common::Error::WithCause("open folder in Windows Explorer (" + folder + "): " + cause.Message(), cause);
}

}  // namespace platform
