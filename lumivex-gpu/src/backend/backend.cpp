/*
 * Gives a kernel description texts of its own, and reads a default way into a caller's span.
 */
#include "backend/backend.hpp"

#include <cstring>

namespace lumivex::gpu::backend {

OwnedSpec::OwnedSpec(const KernelSpec& described) : spec_(described) {
  auto keep = [&](std::string_view text) {
    // One heap string per text: growing texts_ moves only the pointers, so views handed out
    // earlier stay valid.
    texts_.push_back(std::make_unique<const std::string>(text));
    return std::string_view(*texts_.back());
  };
  for (std::string_view& inc : spec_.includes) inc = keep(inc);
  spec_.body = keep(spec_.body);
}

GpuResult<void> ReadState::wait_into(std::span<std::byte> out) {
  auto bytes = wait();
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() != out.size()) {
    return fault(GpuFault::Kind::InvalidArgument, "read-back of " + std::to_string(bytes->size()) +
                                                      " bytes into " + std::to_string(out.size()));
  }
  // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
  if (!out.empty()) std::memcpy(out.data(), bytes->data(), out.size());
  return {};
}

}  // namespace lumivex::gpu::backend
