#include "platform/memory.h"

#include <malloc.h>

namespace platform {

// The CRT heap gives its free blocks back to the process heap.
void ReturnFreedMemory() { ::_heapmin(); }

}  // namespace platform
