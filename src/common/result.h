// Errors are values: every fallible operation returns a Result<T> holding
// either its value or an Error. An Error keeps the error it wraps so callers
// can ask what went wrong underneath (a bind failure unwraps to its errno).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace common {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  // `kind` names the error class (for example "PortBindError") so callers can
  // test for it anywhere along the chain; `sysErrno` keeps a system error code.
  Error(std::string message, std::string kind, int sysErrno = 0)
      : message_(std::move(message)), kind_(std::move(kind)), errno_(sysErrno) {}

  // "context: cause" with the cause kept retrievable.
  static Error Wrap(const std::string& context, const Error& cause) {
    Error e(context + ": " + cause.message_);
    e.cause_ = std::make_shared<Error>(cause);
    return e;
  }
  // A message chosen by the caller (which usually embeds the cause text) with
  // the cause kept retrievable.
  static Error WithCause(std::string message, const Error& cause, std::string kind = {}) {
    Error e(std::move(message), std::move(kind));
    e.cause_ = std::make_shared<Error>(cause);
    return e;
  }

  const std::string& Message() const { return message_; }
  const std::string& Kind() const { return kind_; }
  int SysErrno() const;  // first non-zero errno along the chain
  const Error* Cause() const { return cause_.get(); }
  bool Is(const std::string& kind) const;  // this error or any cause has `kind`

 private:
  std::string message_;
  std::string kind_;
  int errno_ = 0;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}            // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}         // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }
  T value_or(T fallback) const { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *err_; }

 private:
  std::optional<Error> err_;
};

using Status = Result<void>;
inline Status Ok() { return {}; }

}  // namespace common
