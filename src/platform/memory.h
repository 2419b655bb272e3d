// Handing memory the program freed back to the system.
#pragma once

namespace platform {

// After a large release (a replaced OID tree, a rebuilt catalogue) the
// allocator keeps the freed pages for reuse; this returns what it can to the
// system so that the resident size follows what the program holds.
void ReturnFreedMemory();

}  // namespace platform
