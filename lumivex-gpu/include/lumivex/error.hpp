// Errors as values: a message and an optional chain of causes. An error may
// be marked unrecoverable (a broken invariant, a lost device): whatever met it
// must not be retried or reset, and keeps failing with it.
//
// Owns: the Error type and the Result alias used by every lumivex library.
// Depends on: the standard library only. Thread safety: values; a shared
// cause is immutable, so copies may cross threads.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace lumivex {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // An error after which its owner cannot be used again.
  static Error unrecoverable(std::string message) {
    Error e(std::move(message));
    e.unrecoverable_ = true;
    return e;
  }

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

  // The first unrecoverable error of the chain (this one or a cause), or
  // null; context added around one keeps the mark.
  const Error* unrecoverable_cause() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->unrecoverable_) return e;
    }
    return nullptr;
  }
  bool is_unrecoverable() const { return unrecoverable_cause() != nullptr; }

  // The message followed by each cause, joined with ": ".
  std::string chain() const {
    std::string out = message_;
    for (const Error* c = cause(); c != nullptr; c = c->cause()) {
      out += ": ";
      out += c->message();
    }
    return out;
  }

  // Wraps this error as the cause of a new one.
  Error context(std::string outer) const& { return Error(std::move(outer), *this); }
  Error context(std::string outer) && { return Error(std::move(outer), std::move(*this)); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  bool unrecoverable_ = false;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace lumivex
