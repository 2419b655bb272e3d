// MinGW's POSIX threads let a waiting writer in before new readers already.
#include "common/shared_mutex.h"

namespace common {

SharedMutex::SharedMutex() { pthread_rwlock_init(&lock_, nullptr); }

}  // namespace common
