// One object per thread, made on first use and destroyed when the thread
// ends: per-thread scratch buffers and crypto contexts of the request path.
//
// A plain `thread_local T` would do on Linux, but MinGW's emulated TLS runs
// a thread_local object's destructor on the wrong address (the storage is
// released first), so the object lives on the heap, a trivially destructible
// thread_local pointer finds it, and a pthread key destroys it at thread exit.
// The fast path is the same TLS load and branch as a thread_local with a
// constructor.
#pragma once

#include <pthread.h>

namespace common {

// `Tag` keeps call sites that use the same type apart.
template <class T, class Tag>
class PerThread {
 public:
  static T& Get() {
    thread_local T* mine = nullptr;
    if (mine == nullptr) [[unlikely]]
      mine = make();
    return *mine;
  }

 private:
  static T* make() {
    static const pthread_key_t key = [] {
      pthread_key_t k;
      pthread_key_create(&k, [](void* p) { delete static_cast<T*>(p); });
      return k;
    }();
    T* t = new T();
    pthread_setspecific(key, t);
    return t;
  }
};

}  // namespace common
