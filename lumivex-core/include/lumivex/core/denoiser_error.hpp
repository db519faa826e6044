// The errors of a denoising stream.
//
// Owns: DenoiserError and DenoiserResult. Depends on: lumivex/error.hpp only.
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "lumivex/error.hpp"

namespace lumivex::core {

class DenoiserError {
 public:
  // In this order.
  enum class Kind : uint8_t { QueueFull, Poisoned, NoAcceleratorAvailable, Other };

  static DenoiserError queue_full() { return DenoiserError(Kind::QueueFull); }
  static DenoiserError poisoned() { return DenoiserError(Kind::Poisoned); }
  static DenoiserError no_accelerator_available() {
    return DenoiserError(Kind::NoAcceleratorAvailable);
  }
  // Carries a general error, transparently: its text is the error's text and
  // its cause is the error's own cause.
  static DenoiserError other(Error error) { return DenoiserError(std::move(error)); }

  Kind kind() const { return kind_; }
  std::string message() const;
  // The cause chain below the message (Other only).
  const Error* cause() const { return carried_ ? carried_->cause() : nullptr; }
  // The carried error of Other.
  const Error* carried() const { return carried_ ? &*carried_ : nullptr; }
  // "QueueFull", "Poisoned", "NoAcceleratorAvailable", "Other(" chain ")".
  std::string debug() const;
  // The general error: the carried one for Other, else the text alone.
  Error to_error() const;

 private:
  explicit DenoiserError(Kind kind) : kind_(kind) {}
  explicit DenoiserError(Error error) : kind_(Kind::Other), carried_(std::move(error)) {}

  Kind kind_;
  std::optional<Error> carried_;
};

template <class T>
using DenoiserResult = std::expected<T, DenoiserError>;

inline std::unexpected<DenoiserError> denoiser_fail(DenoiserError e) {
  return std::unexpected<DenoiserError>(std::move(e));
}

}  // namespace lumivex::core
