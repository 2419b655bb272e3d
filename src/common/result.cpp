/*
 * Walks an Error's cause chain, starting at the error itself, for the first non-zero errno or a
 * matching kind.
 */
#include "common/result.h"

namespace common {

int Error::SysErrno() const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->errno_ != 0) return e->errno_;
  }
  return 0;
}

bool Error::Is(const std::string& kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

}  // namespace common
