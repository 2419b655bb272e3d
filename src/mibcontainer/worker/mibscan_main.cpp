// corvane-mibscan: the MIB scan worker. The catalogue starts it for every
// scan and keeps the SMI parser, which can crash or hang on broken modules,
// out of the main program.
#include "mibcontainer/scan_worker.h"

// libsmi keeps small allocations of failed parses for the process lifetime.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsmi\n"; }

int main() { return mibcontainer::ScanWorkerMain(); }
