// A read-back copied into a staging block (a host-visible buffer, pinned host
// memory) by a submission: waiting waits for that submission only, copies the
// bytes out and gives the block back to its pool; dropping it un-waited gives
// the block back at once, to be reused once the copy has finished, so
// nothing blocks. Both back ends read back this way.
//
// Owns: one block while the read is pending. Depends on: backend.hpp; the
// tracker (wait(seq)), the pool (release(block, last_use, completed)) and the
// block (data()) are the back end's. Thread safety: one thread at a time.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "backend/backend.hpp"

namespace lumivex::gpu::memory {

template <class Tracker, class Pool, class Block>
class StagedRead final : public backend::ReadState {
 public:
  StagedRead(std::shared_ptr<Tracker> tracker, uint64_t seq, std::shared_ptr<Pool> pool,
             Block block, uint64_t size)
      : tracker_(std::move(tracker)),
        seq_(seq),
        pool_(std::move(pool)),
        block_(std::move(block)),
        size_(size) {}
  ~StagedRead() override { abandon(); }

  GpuResult<std::vector<std::byte>> wait() override {
    std::vector<std::byte> out(size_);
    if (auto ok = wait_into(out); !ok) return std::unexpected(ok.error());
    return out;
  }

  GpuResult<void> wait_into(std::span<std::byte> out) override {
    if (block_.data() == nullptr) {
      return fault(GpuFault::Kind::InvalidArgument, "read already waited on");
    }
    if (out.size() != size_) {
      return fault(
          GpuFault::Kind::InvalidArgument,
          "read-back of " + std::to_string(size_) + " bytes into " + std::to_string(out.size()));
    }
    if (auto ok = tracker_->wait(seq_); !ok) return ok;
    if (size_ != 0) std::memcpy(out.data(), block_.data(), size_);
    pool_->release(std::move(block_), seq_, seq_);
    return {};
  }

  void abandon() override {
    if (block_.data() != nullptr) pool_->release(std::move(block_), seq_, 0);
  }

 private:
  std::shared_ptr<Tracker> tracker_;
  uint64_t seq_;
  std::shared_ptr<Pool> pool_;
  Block block_;
  uint64_t size_;
};

}  // namespace lumivex::gpu::memory
