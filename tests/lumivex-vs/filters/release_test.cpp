// A filter the host frees gives back its memory: a host that runs for hours
// builds and drops filters (a script reloaded, a preview changed) and must
// not keep the buffers, pools or device of those it dropped. The same large
// NL4D filter is built and freed several times through the real core on the
// CPU adapter, whose device memory is this process's heap, and the heap's
// live bytes after each free are compared with those after the first. The
// first build also compiles and caches the kernels, which later builds reuse.
//
// Live bytes rather than resident memory: the C library keeps freed heap for
// later allocations (and the driver returns some of it a moment late), which
// says nothing about what the filter still holds.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/test_clip.hpp"

namespace lumivex::test::filters {
namespace {

using namespace std::string_literals;

constexpr uint64_t kMiB = 1024 * 1024;

// Bytes allocated through malloc and not yet freed, in every arena and in
// chunks of their own mapping. Under AddressSanitizer malloc is the
// sanitizer's, and the C library's arenas, which mallinfo2 reads, stay
// empty: its own count, which leaves out the freed blocks it holds back.
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's; GCC installs no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
uint64_t live_heap_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

class ReleaseTest : public HostTest {};

TEST_F(ReleaseTest, Nl4dGivesItsMemoryBackEachTimeItIsFreed) {
  ClipSpec clip = yuv(8, 0, 0);
  clip.width = 1920;
  clip.height = 1080;
  clip.frames = 30;
  const Args args = {{"preset", "slow"s},
                     {"channel_mode", "lumachroma"s},
                     {"device", "cpu"s},
                     {"accelerators", "vulkan"s}};
  constexpr int kRounds = 4;
  const uint64_t before = live_heap_bytes();
  std::vector<uint64_t> after;
  uint64_t filter_bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    VSNode* source = make_clip(core(), clip);
    ASSERT_NE(source, nullptr);
    auto node = call_filter(core(), plugin(), "NL4D", source, args);
    if (!node && device_missing(node.error())) LMX_MISSING(node.error());
    ASSERT_TRUE(node) << node.error();
    if (round == 0) filter_bytes = live_heap_bytes() - std::min(live_heap_bytes(), before);
    api()->freeNode(*node);
    after.push_back(live_heap_bytes());
  }
  // The filter's buffers are counted while it lives; otherwise the
  // comparisons below would prove nothing.
  ASSERT_GT(filter_bytes, 512 * kMiB);
  const auto trace = [&] {
    std::string text =
        "live heap before: " + std::to_string(before / kMiB) + " MiB, after each free:";
    for (uint64_t a : after) text += " " + std::to_string(a / kMiB);
    return text + " MiB; one filter holds " + std::to_string(filter_bytes / kMiB) + " MiB";
  };
  // The first free gives back all but the kernels the first build compiled
  // and the driver's caches of them.
  EXPECT_LT(after[0], before + filter_bytes / 4) << trace();
  // A filter that kept a share of its memory would raise every later round
  // by at least that share; a round's late returns only raise that round.
  const uint64_t lowest_later = *std::min_element(after.begin() + 1, after.end());
  EXPECT_LT(lowest_later, after[0] + filter_bytes / 8) << trace();
}

}  // namespace
}  // namespace lumivex::test::filters
