/*
 * Builds the lock with glibc's writer-preferring, non-recursive kind, so a waiting writer blocks
 * new readers from entering.
 */
#include "common/shared_mutex.h"

namespace common {

SharedMutex::SharedMutex() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&lock_, &attr);
  pthread_rwlockattr_destroy(&attr);
}

}  // namespace common
