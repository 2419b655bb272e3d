// Windows form of journal.cpp: there is no journal.
#ifdef _WIN32
#include "platform/journal.h"

namespace platform {

bool StdoutIsJournal() { return false; }

}  // namespace platform

#endif  // _WIN32
