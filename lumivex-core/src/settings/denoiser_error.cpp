/*
 * Turns a denoiser error into a message, a debug form or a general Error. The fixed kinds have
 * their own texts, while Other relies on carried_, which must be set for that kind because it is
 * dereferenced unchecked.
 */
#include "lumivex/core/denoiser_error.hpp"

namespace lumivex::core {

std::string DenoiserError::message() const {
  switch (kind_) {
    case Kind::QueueFull:
      return "denoiser queue is full, collect the pending frame before pushing more";
    case Kind::Poisoned:
      return "denoiser failed earlier, reset the stream before using it again";
    case Kind::NoAcceleratorAvailable:
      return "no accelerator from the priority list is available";
    case Kind::Other:
      return carried_->message();
  }
  return {};
}

std::string DenoiserError::debug() const {
  switch (kind_) {
    case Kind::QueueFull:
      return "QueueFull";
    case Kind::Poisoned:
      return "Poisoned";
    case Kind::NoAcceleratorAvailable:
      return "NoAcceleratorAvailable";
    case Kind::Other:
      return "Other(" + carried_->chain() + ")";
  }
  return {};
}

Error DenoiserError::to_error() const {
  // Handing on the carried error itself, not just its message, keeps the cause that
  // for_chroma_planes looks for.
  if (kind_ == Kind::Other) return *carried_;
  return Error(message());
}

}  // namespace lumivex::core
