// The accumulator kernels of the collaborative filter against their CPU
// references, as the kernel registry runs them on every device:
// collab_zero_accum clears exactly one slot, also when the slot is larger
// than its capped grid, and collab_normalise turns a slot into a frame,
// keeping the source pixel where no weight arrived.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernels/collab/collab_normalise.hpp"
#include "kernels/collab/collab_zero_accum.hpp"
#include "lumivex-core/kernels/collab/packed_sums.hpp"
#include "lumivex-core/kernels/collab/reference.hpp"
#include "lumivex-core/kernels/collab/reference_checks.hpp"
#include "support/device.hpp"

namespace lumivex::test::kernels::collab {
namespace {

using test::read_back;
using test::upload;
namespace ck = core::kernels::collab;

std::vector<int32_t> counting(size_t n, int32_t first) {
  std::vector<int32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = first + static_cast<int32_t>(i % 1000);
  return v;
}

// Words with bits set in both halves.
std::vector<uint64_t> counting_words(size_t n) {
  std::vector<uint64_t> v;
  for (size_t i = 0; i < n; ++i) {
    v.push_back((uint64_t{0x80000000u + static_cast<uint32_t>(i)} << 32) | (i + 1));
  }
  return v;
}

void zero_clears_one_slot_whatever_the_grid(gpu::GpuClient& client) {
  using Layout = ck::AccumLayout;
  struct Case {
    uint32_t pixels, stored_ch, slot;
    uint32_t total_threads;  // 0: the record's own grid
    Layout layout;
  };
  // A slot whose values outnumber the threads of the grid, by a capped grid
  // of one workgroup and by the record's own grid; and odd sizes; in every
  // layout, the 64-bit words with bits set in both halves and, for one
  // channel packed, no values at all.
  const Case cases[] = {{37 * 13, 4, 1, 256, Layout::Pair},   {37 * 13, 4, 2, 0, Layout::Pair},
                        {9, 1, 0, 0, Layout::Pair},           {70, 2, 2, 0, Layout::Pair},
                        {37 * 13, 4, 1, 256, Layout::Packed}, {37 * 13, 4, 2, 0, Layout::Packed},
                        {9, 1, 0, 0, Layout::Packed},         {300, 1, 1, 256, Layout::Packed},
                        {70, 2, 2, 0, Layout::Packed},        {37 * 13, 4, 1, 256, Layout::Wide},
                        {9, 1, 0, 0, Layout::Wide},           {70, 2, 2, 0, Layout::Wide}};
  auto& gpu = client;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pixels) + " pixels, " + std::to_string(c.stored_ch) +
                 " lanes, slot " + std::to_string(c.slot) + ", " +
                 std::string(ck::to_text(c.layout)));
    ck::CollabZeroAccumInfo info =
        ck::CollabZeroAccumInfo::for_frame(c.pixels, c.stored_ch, c.layout).value();
    if (c.total_threads != 0) info.total_threads = c.total_threads;
    const uint32_t slots = 3, values = ck::accum_values(c.stored_ch, c.layout);
    const bool wide = c.layout == Layout::Wide;
    // One more value than the slots hold, so a placeholder accum binds.
    auto accum = counting(size_t{slots} * c.pixels * values + 1, 1);
    auto accum_words = counting_words(wide ? accum.size() : 0);
    auto accum_buf = wide ? upload(gpu, accum_words) : upload(gpu, accum);
    gpu::GpuBuffer wsum_buf;
    std::vector<int32_t> wsum;
    std::vector<uint64_t> words;
    if (c.layout != Layout::Pair) {
      words = counting_words(size_t{slots} * c.pixels);
      wsum_buf = upload(gpu, words);
    } else {
      wsum = counting(size_t{slots} * c.pixels, 1);
      wsum_buf = upload(gpu, wsum);
    }
    auto ok = ck::launch(
        gpu, info,
        {.accum = accum_buf.whole(), .wsum = wsum_buf.whole(), .frame_offset = c.slot * c.pixels});
    ASSERT_TRUE(ok.has_value()) << ok.error().chain();
    for (size_t i = size_t{c.slot} * c.pixels * values; i < size_t{c.slot + 1} * c.pixels * values;
         ++i) {
      accum[i] = 0;
      if (wide) accum_words[i] = 0;
    }
    for (size_t i = size_t{c.slot} * c.pixels; i < size_t{c.slot + 1} * c.pixels; ++i) {
      if (c.layout != Layout::Pair) {
        words[i] = 0;
      } else {
        wsum[i] = 0;
      }
    }
    if (wide) {
      EXPECT_EQ(read_back<uint64_t>(gpu, accum_buf), accum_words);
    } else {
      EXPECT_EQ(read_back<int32_t>(gpu, accum_buf), accum);
    }
    if (c.layout != Layout::Pair) {
      EXPECT_EQ(read_back<uint64_t>(gpu, wsum_buf), words);
    } else {
      EXPECT_EQ(read_back<int32_t>(gpu, wsum_buf), wsum);
    }
  }
}

void normalise_divides_and_keeps_the_source(gpu::GpuClient& client) {
  // 37 x 11: neither side a multiple of the 32 x 8 workgroup.
  const uint32_t width = 37, height = 11, pixels = width * height, slots = 3, slot = 2;
  auto& gpu = client;
  for (const auto& [lanes, channels] : {std::pair<uint32_t, uint32_t>{4, 3}, {2, 2}, {1, 1}}) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    std::vector<int32_t> accum(size_t{slots} * pixels * lanes), wsum(size_t{slots} * pixels);
    std::vector<float> ring(size_t{slots} * pixels * lanes);
    for (size_t i = 0; i < ring.size(); ++i) ring[i] = static_cast<float>(i % 97) / 128.0f;
    for (size_t p = 0; p < wsum.size(); ++p) {
      // Zero, negative and large weight sums, a run without any weight.
      const uint32_t kind = p % 7;
      wsum[p] = kind == 0 ? 0 : kind == 1 ? -5120 : kind == 2 ? (1 << 26) + 3 : 5120 * kind;
      for (uint32_t c = 0; c < lanes; ++c) {
        accum[p * lanes + c] = static_cast<int32_t>((p * 31 + c * 7) % 4096) - 1000;
      }
    }
    for (uint32_t p = 0; p < 20; ++p) wsum[size_t{slot} * pixels + p] = 0;
    const auto want = normalise(accum, wsum, ring, slot * pixels, pixels, lanes, channels, lanes);
    // The same sums in the packed and the wide layouts give the same frame.
    const PackedSums packed = pack_sums({accum, wsum}, lanes);
    const auto words = [](const std::vector<int32_t>& v) {
      std::vector<uint64_t> w;
      for (int32_t x : v) w.push_back(static_cast<uint64_t>(int64_t{x}));
      return w;
    };
    for (const auto layout :
         {ck::AccumLayout::Pair, ck::AccumLayout::Packed, ck::AccumLayout::Wide}) {
      SCOPED_TRACE(std::string(ck::to_text(layout)));
      const ck::CollabNormaliseInfo info{.n = lanes,
                                         .width = width,
                                         .height = height,
                                         .channels = channels,
                                         .stored_ch = lanes,
                                         .layout = layout};
      auto output = gpu.alloc_bytes(size_t{pixels} * lanes * 4);
      ASSERT_TRUE(output.has_value());
      // One channel's packed layout has no value to bind: a placeholder.
      const std::vector<int32_t> rest =
          packed.accum.empty() ? std::vector<int32_t>{0} : packed.accum;
      gpu::GpuBuffer accum_buf, wsum_buf;
      if (layout == ck::AccumLayout::Pair) {
        accum_buf = upload(gpu, accum);
        wsum_buf = upload(gpu, wsum);
      } else if (layout == ck::AccumLayout::Packed) {
        accum_buf = upload(gpu, rest);
        wsum_buf = upload(gpu, packed.words);
      } else {
        accum_buf = upload(gpu, words(accum));
        wsum_buf = upload(gpu, words(wsum));
      }
      auto ok = ck::launch(gpu, info,
                           {.accum = accum_buf.whole(),
                            .wsum = wsum_buf.whole(),
                            .output = output->whole(),
                            .ring = upload(gpu, ring).whole(),
                            .frame_offset = slot * pixels});
      ASSERT_TRUE(ok.has_value()) << ok.error().chain();
      const auto got = read_back<float>(gpu, *output);
      test::expect_same_floats(got, want, "normalised frame");
      // A pixel without weight is its source pixel, not black.
      EXPECT_EQ(got[0], ring[size_t{slot} * pixels * lanes]);
    }
  }
}

}  // namespace

std::vector<ReferenceCheck> zero_accum_checks() {
  return {{"ZeroClearsOneSlotWhateverTheGrid", zero_clears_one_slot_whatever_the_grid}};
}

std::vector<ReferenceCheck> normalise_checks() {
  return {{"NormaliseDividesAndKeepsTheSourceWhereNoWeightArrived",
           normalise_divides_and_keeps_the_source}};
}

}  // namespace lumivex::test::kernels::collab
