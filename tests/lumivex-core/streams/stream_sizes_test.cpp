// Which form reaches a stream's largest binding on a device (bound while it
// fits a storage-buffer range, else by address while the device reaches it
// so), and the texts of what neither form reaches and of memory the device
// does not give.
#include "streams/stream_sizes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumivex::core {
namespace {

using settings::StreamKind;

// The CPU adapter's limits: 128 MiB a binding, 2 GiB an allocation.
gpu::DeviceProps cpu_adapter(bool addresses) {
  gpu::DeviceProps p;
  p.max_storage_range = 128ull << 20;
  // A zero address range stands for a device that cannot reach buffers by address, so with
  // addresses off everything past 134217728 bytes has to be refused.
  p.max_address_range = addresses ? 2ull << 30 : 0;
  return p;
}

// Each case gives the byte count directly, so the choice of form is tested apart from how a stream
// works out its buffer sizes.
TEST(StreamSizes, TheLargestBindingChoosesTheForm) {
  struct Case {
    const char* name;
    gpu::DeviceProps props;
    uint64_t bytes;
    streams::BufferReach want;
  };
  // Left at its defaults, with no storage range set. The 1 TiB case below expects a plain binding,
  // so an unreported range counts as no limit rather than as a limit of zero.
  gpu::DeviceProps unbounded;
  // Both limits are inclusive: 134217728 bytes still bind, 134217729 go by address, and exactly
  // 2147483648 are still reached by address.
  const Case cases[] = {
      {"within a binding", cpu_adapter(true), 128ull << 20, streams::BufferReach::Bound},
      {"no range reported", unbounded, 1ull << 40, streams::BufferReach::Bound},
      {"one byte past a binding", cpu_adapter(true), (128ull << 20) + 1,
       streams::BufferReach::ByAddress},
      {"a whole allocation", cpu_adapter(true), 2ull << 30, streams::BufferReach::ByAddress},
  };
  const streams::StreamFrames frames{1920, 1080, StreamKind::Luma, 8};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer's fields are its name in messages, its frames, its values per pixel and its
    // bytes. The 17 frames match radius 8, as 2 * 8 + 1.
    auto reach = streams::buffer_reach(c.props, frames,
                                       streams::StreamBuffer{"accumulators", 17, 1, c.bytes});
    ASSERT_TRUE(reach) << reach.error().message();
    EXPECT_EQ(*reach, c.want);
  }
}

TEST(StreamSizes, WhatNoFormReachesIsRefusedWithWhatToChange) {
  struct Case {
    const char* name;
    bool addresses;
    streams::StreamFrames frames;
    streams::StreamBuffer buffer;
    std::string message;
  };
  // The limit quoted depends on the device: the address range where addresses work, otherwise the
  // binding range. The advice depends on the stream: Fused also offers another channel_mode, and
  // radius 0, which cannot go lower, is told to use a smaller clip. Both frame rings take four
  // bytes a value, as in 1920 * 1080 * 9 * 2 * 4 = 149299200.
  const Case cases[] = {
      {"fused accumulators past an allocation",
       true,
       {3840, 2160, StreamKind::Fused, 8},
       {"accumulators", 17, 4, 2261606400},
       "a clip of 3840x2160 needs 2261606400 bytes in one buffer for the accumulators of 17 "
       "frames with four values per pixel, more than the 2147483648 bytes the device reaches in "
       "one buffer; use a lower temporal_radius or a faster preset, or "
       "channel_mode=\"lumachroma\" instead of \"yuv\""},
      {"chroma ring on a device without addresses",
       false,
       {1920, 1080, StreamKind::Chroma, 4},
       {"frame ring", 9, 2, 149299200},
       "the clip's chroma planes of 1920x1080 need 149299200 bytes in one buffer for the frame "
       "ring of 9 frames with two values per pixel, more than the device's largest "
       "storage-buffer range of 134217728 bytes, and the device cannot reach buffers by address; "
       "use a lower temporal_radius or a faster preset"},
      {"spatial luma",
       false,
       {8192, 8192, StreamKind::Luma, 0},
       {"frame ring", 1, 1, 268435456},
       "a clip of 8192x8192 needs 268435456 bytes in one buffer for the frame ring of one frame "
       "with one value per pixel, more than the device's largest storage-buffer range of "
       "134217728 bytes, and the device cannot reach buffers by address; use a smaller clip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reach = streams::buffer_reach(cpu_adapter(c.addresses), c.frames, c.buffer);
    ASSERT_FALSE(reach);
    // The whole text is compared, so the singular forms (one frame, one value) and the spelled-out
    // value counts are part of what is checked.
    EXPECT_EQ(reach.error().message(), c.message);
  }
}

// The device's answer to an allocation comes before what to change.
TEST(StreamSizes, AnAllocationTheDeviceRefusesSaysWhatItHeld) {
  // Nested as a failed allocation reports it, outermost context first. The expected text joins the
  // levels with colons inside the parentheses.
  const Error cause("accum",
                    Error("allocating 564019200 bytes of device memory",
                          Error("vkAllocateMemory failed: VK_ERROR_OUT_OF_DEVICE_MEMORY")));
  // No buffer is passed here, so the 17 frames come from the radius, 2 * 8 + 1, and the one value
  // per pixel from Luma.
  EXPECT_EQ(streams::allocation_refusal({3840, 2160, StreamKind::Luma, 8}, "NL4D", cause).message(),
            "a clip of 3840x2160 needs more device memory than the device gives for an NL4D "
            "stream of 17 frames with one value per pixel (accum: allocating 564019200 bytes of "
            "device memory: vkAllocateMemory failed: VK_ERROR_OUT_OF_DEVICE_MEMORY); use a lower "
            "temporal_radius or a faster preset");
  // A host allocation that failed is the process's memory, not the device's.
  const Error host("group_weight", Error("vkAllocateMemory failed: VK_ERROR_OUT_OF_HOST_MEMORY"));
  // The innermost cause selects the wording: the out-of-host-memory result changes the opening and
  // adds the closing advice about the process. Radius 2 gives the 5 frames.
  EXPECT_EQ(streams::allocation_refusal({64, 48, StreamKind::Luma, 2}, "NL4D", host).message(),
            "a clip of 64x48 needs more host memory than this process could get for an NL4D "
            "stream of 5 frames with one value per pixel (group_weight: vkAllocateMemory failed: "
            "VK_ERROR_OUT_OF_HOST_MEMORY); use a lower temporal_radius or a faster preset, or give "
            "the process more memory");
}

}  // namespace
}  // namespace lumivex::core
