// Every dialect feature run on the device and compared with its CPU
// reference, over tables of shapes where they share one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "lumivex-gpu/codegen/dialect_kernels.hpp"
#include "lumivex-gpu/vulkan/vulkan_fixture.hpp"

namespace lumivex::test::vulkan {
namespace {

using namespace codegen::dialect;
using gpu::LaunchGrid;

// Dyadic values: every sum and product below is exact in binary32.
std::vector<float> dyadic(size_t n, int salt = 0) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(static_cast<int>((i * 7 + salt) % 29) - 14) * 0.25f;
  return v;
}

// Every feature in both forms a client gives its kernels: buffers bound as
// storage buffers, and buffers reached by device address (the form of a
// stream whose buffers outgrow a binding).
class DialectTest : public VulkanTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    if (!opened_ || !GetParam()) return;
    auto addressed = client_.reach_buffers_by_address();
    ASSERT_TRUE(addressed.has_value()) << addressed.error().debug();
  }
};

INSTANTIATE_TEST_SUITE_P(Forms, DialectTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ByAddress" : "Bound";
                         });

TEST_P(DialectTest, GridStrideLoopCoversEveryLengthWithACappedGrid) {
  struct Case {
    uint32_t n;
    uint32_t total_threads;
  };
  // Lengths below, at and above the capped grid, not multiples of 256, and 1.
  const Case cases[] = {{1, 256}, {255, 256}, {257, 256}, {1000, 256}, {3000, 1024}, {1024, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n=" << c.n << " total=" << c.total_threads);
    const auto src = dyadic(c.n);
    auto in = upload(src);
    // One extra element after the end must stay untouched.
    auto out = zeros((c.n + 1) * 4);
    const uint32_t groups = grid_stride_groups(c.n, c.total_threads);
    ASSERT_LE(groups * 256, c.total_threads);
    run(grid_stride_kernel(c.total_threads), {groups, 1, 1}, {in.whole(), out.view(0, c.n * 4)},
        {c.n, 0.5f});
    auto want = grid_stride_ref(src, 0.5f);
    want.push_back(0.0f);
    EXPECT_EQ(read<float>(out), want);
  }
}

TEST_P(DialectTest, TiledKernelWithHaloMatchesClampedReference) {
  struct Case {
    int width, height, radius;
  };
  // Frames smaller than, equal to and one past a 32x8 tile; a single pixel.
  const Case cases[] = {{33, 9, 1}, {1, 1, 1}, {20, 5, 2}, {32, 8, 2}, {70, 17, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " r=" << c.radius);
    const size_t n = static_cast<size_t>(c.width) * c.height;
    std::vector<float> src(n);
    for (size_t i = 0; i < n; ++i) src[i] = static_cast<float>((i * 5) % 11);
    auto in = upload(src);
    auto out = zeros(n * 4);
    run(tile_kernel(c.radius), tile_grid(c.width, c.height), {in.whole(), out.whole()},
        {int32_t{c.width}, int32_t{c.height}});
    EXPECT_EQ(read<float>(out), tile_ref(src, c.width, c.height, c.radius));
  }
}

TEST_P(DialectTest, EightLaneShufflesOfFloatIntAndUint) {
  struct Case {
    ShuffleMode mode;
    uint32_t arg;
  };
  const Case cases[] = {{ShuffleMode::Lane, 0}, {ShuffleMode::Lane, 5}, {ShuffleMode::Lane, 7},
                        {ShuffleMode::Xor, 1},  {ShuffleMode::Xor, 6},  {ShuffleMode::Up, 1},
                        {ShuffleMode::Up, 3},   {ShuffleMode::Up, 7},   {ShuffleMode::Down, 1},
                        {ShuffleMode::Down, 4}, {ShuffleMode::Down, 7}};
  const uint32_t n = 128;  // two groups of 64
  std::vector<float> f(n);
  std::vector<int32_t> s(n);
  std::vector<uint32_t> u(n);
  for (uint32_t i = 0; i < n; ++i) {
    f[i] = static_cast<float>(i) * 0.5f + 0.25f;
    s[i] = -static_cast<int32_t>(i) * 3 - 1;
    u[i] = 0x80000000u + i * 11;
  }
  auto fin = upload(f);
  auto iin = upload(s);
  auto uin = upload(u);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode=" << static_cast<int>(c.mode) << " arg=" << c.arg);
    auto fout = zeros(n * 4), iout = zeros(n * 4), uout = zeros(n * 4), lanes = zeros(n * 4);
    run(shuffle_kernel(c.mode), {n / 64, 1, 1},
        {fin.whole(), iin.whole(), uin.whole(), fout.whole(), iout.whole(), uout.whole(),
         lanes.whole()},
        {c.arg});
    const auto got_f = read<float>(fout);
    const auto got_s = read<int32_t>(iout);
    const auto got_u = read<uint32_t>(uout);
    const auto got_lane = read<uint32_t>(lanes);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t from = shuffle_source(c.mode, i, c.arg);
      ASSERT_EQ(got_lane[i], i % 8) << "i=" << i;
      ASSERT_EQ(got_f[i], f[from]) << "i=" << i;
      ASSERT_EQ(got_s[i], s[from]) << "i=" << i;
      ASSERT_EQ(got_u[i], u[from]) << "i=" << i;
    }
  }
}

TEST_P(DialectTest, IntegerAtomicsInBuffersAndSharedMemory) {
  for (int counters : {1, 3}) {
    SCOPED_TRACE(::testing::Message() << "counters=" << counters);
    const uint32_t n = 1000;
    std::vector<uint32_t> keys(n);
    for (uint32_t i = 0; i < n; ++i) keys[i] = (i * 37 + 11) % 17;
    auto k = upload(keys);
    auto counts = zeros(counters * 4), olds = zeros(n * 4), totals = zeros(counters * 4);
    run(atomic_kernel(counters), {(n + 63) / 64, 1, 1},
        {k.whole(), counts.whole(), olds.whole(), totals.whole()}, {n});
    const AtomicRef want = atomic_ref(keys, counters);
    EXPECT_EQ(read<uint32_t>(counts), want.counts);
    EXPECT_EQ(read<int32_t>(totals), want.totals);
    // The old values returned to the increments of one counter are exactly
    // 0, 1, ..., count - 1 in some order.
    const auto got_olds = read<uint32_t>(olds);
    for (int c = 0; c < counters; ++c) {
      std::vector<uint32_t> seen;
      for (uint32_t i = 0; i < n; ++i) {
        if (keys[i] % counters == static_cast<uint32_t>(c)) seen.push_back(got_olds[i]);
      }
      std::sort(seen.begin(), seen.end());
      for (uint32_t j = 0; j < seen.size(); ++j) ASSERT_EQ(seen[j], j) << "counter " << c;
    }
  }
}

// Whole 64-bit adds: low halves whose sums carry into the high ones, high
// halves that wrap past 2^64; the old values of one counter chain from 0 to
// its sum, each the one before plus an addend.
TEST_P(DialectTest, SixtyFourBitAtomicAddsCarryAcrossTheHalves) {
  if (!client_.props().buffer_int64_atomics) {
    LMX_MISSING("the device offers no 64-bit atomics on buffers");
  }
  const int counters = 3;
  const uint32_t n = 1000;
  std::vector<uint32_t> his(n), los(n);
  for (uint32_t i = 0; i < n; ++i) {
    his[i] = i % 5 == 0 ? 0xfffffff0u + i % 16 : i * 2654435761u;
    los[i] = 0xffffffffu - i * 7919u;
  }
  auto h = upload(his), l = upload(los);
  auto words = zeros(counters * 8), olds = zeros(n * 8);
  run(atomic64_kernel(counters), {(n + 63) / 64, 1, 1},
      {h.whole(), l.whole(), words.whole(), olds.whole()}, {n});
  const std::vector<uint64_t> want = atomic64_ref(his, los, counters);
  EXPECT_EQ(read<uint64_t>(words), want);
  const auto halves = read<uint32_t>(olds);
  for (int c = 0; c < counters; ++c) {
    // Each old value plus its addend is another's old value or the sum.
    std::multiset<uint64_t> olds_of, nexts;
    for (uint32_t i = c; i < n; i += counters) {
      const uint64_t old = (uint64_t{halves[2 * i + 1]} << 32) | halves[2 * i];
      olds_of.insert(old);
      nexts.insert(old + ((uint64_t{his[i]} << 32) | los[i]));
    }
    olds_of.insert(want[c]);
    nexts.insert(0);
    EXPECT_EQ(olds_of, nexts) << "counter " << c;
  }
}

TEST_P(DialectTest, ScalarsArriveInOrderWithTheirTypes) {
  auto ints = zeros(12), uints = zeros(8), floats = zeros(12);
  run(scalar_kernel(), {1, 1, 1}, {ints.whole(), uints.whole(), floats.whole()},
      {int32_t{-7}, 1.5f, uint32_t{0xFFFFFFF0u}, int32_t{2000000000}, -0.375f});
  EXPECT_EQ(read<int32_t>(ints), (std::vector<int32_t>{-7, 2000000000, 1999999993}));
  EXPECT_EQ(read<uint32_t>(uints), (std::vector<uint32_t>{0xFFFFFFF0u, 0xFFFFFFF1u}));
  EXPECT_EQ(read<float>(floats), (std::vector<float>{1.5f, -0.375f, -0.5625f}));
}

TEST_P(DialectTest, ViewsAtAlignedOffsetsAreIndexedFromTheirStart) {
  const uint64_t align = client_.props().storage_offset_alignment;
  ASSERT_GT(align, 0u);
  const uint32_t n = 10;
  // Source slot 3 of a buffer of slots, destination slot 2 of another; every
  // other byte must stay as it was.
  const uint64_t slot = ((n * 4 + align - 1) / align) * align;
  std::vector<float> big(slot / 4 * 5);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<float>(i);
  auto src = upload(big);
  std::vector<float> sentinel(slot / 4 * 4, -1.0f);
  auto dst = upload(sentinel);
  run(grid_stride_kernel(256), {1, 1, 1}, {src.view(3 * slot, n * 4), dst.view(2 * slot, n * 4)},
      {n, 2.0f});
  auto want = sentinel;
  for (uint32_t i = 0; i < n; ++i) want[2 * slot / 4 + i] = big[3 * slot / 4 + i] * 2.0f + 1.0f;
  EXPECT_EQ(read<float>(dst), want);
  // A read of a view starts at the view too.
  EXPECT_EQ(read<float>(dst.view(2 * slot, 8)),
            (std::vector<float>{want[2 * slot / 4], want[2 * slot / 4 + 1]}));
}

// A buffer read as texels, bound at an offset (a multiple of 256 bytes,
// which every device's texel alignment divides) beside one read as a storage
// buffer; by address both are storage buffers. Dyadic values keep every
// result exact.
TEST_P(DialectTest, BuffersReadAsTexelsAtAnOffset) {
  for (uint32_t n : {1u, 70u, 1000u}) {
    SCOPED_TRACE(::testing::Message() << "n=" << n);
    const uint64_t slot = (uint64_t{n} * 4 + 255) / 256 * 256;
    std::vector<float> ring(slot / 4 * 3);
    for (size_t i = 0; i < ring.size(); ++i) ring[i] = static_cast<float>(i % 97) * 0.5f;
    const auto plain = dyadic(n, 3);
    auto in = upload(ring), other = upload(plain);
    auto out = zeros(n * 4);
    run(texels_kernel(), {(n + 63) / 64, 1, 1},
        {in.view(2 * slot, n * 4), other.whole(), out.whole()}, {n});
    const std::span<const float> input(ring.data() + 2 * slot / 4, n);
    EXPECT_EQ(read<float>(out), texels_ref(input, plain));
  }
}

TEST_P(DialectTest, FloatLanesOfWidthOneTwoAndFour) {
  const uint32_t n = 70;
  for (int width : {1, 2, 4}) {
    SCOPED_TRACE(::testing::Message() << "width=" << width);
    const auto src = dyadic(n * width, width);
    auto in = upload(src);
    auto out = zeros(n * width * 4), sums = zeros(n * 2 * 4);
    run(lanes_kernel(width), {(n + 63) / 64, 1, 1}, {in.whole(), out.whole(), sums.whole()}, {n});
    const LanesRef want = lanes_ref(src, width);
    EXPECT_EQ(read<float>(out), want.dst);
    EXPECT_EQ(read<float>(sums), want.sums);
  }
}

TEST_P(DialectTest, ByReferenceParametersStructsArraysAndPrecise) {
  const uint32_t n = 100;
  // Values whose squares round, so a fused multiply-add would show.
  std::vector<float> src(2 * n);
  for (uint32_t i = 0; i < 2 * n; ++i) {
    src[i] = 1.0f + static_cast<float>((i * 2654435761u) % 1000003u) / 1000003.0f * 3.0f;
  }
  auto in = upload(src);
  auto out = zeros(9 * n * 4);
  run(inout_kernel(), {(n + 63) / 64, 1, 1}, {in.whole(), out.whole()}, {n});
  EXPECT_EQ(read<float>(out), inout_ref(src));
}

TEST_P(DialectTest, NamesThatGlslReservesStillWork) {
  const uint32_t n = 128;
  const auto src = dyadic(n, 3);
  auto in = upload(src);
  auto out = zeros(n * 4);
  run(reserved_names_kernel(), {n / 64, 1, 1}, {in.whole(), out.whole()}, {-2.0f});
  EXPECT_EQ(read<float>(out), reserved_names_ref(src, -2.0f));
}

TEST_P(DialectTest, MathConversionsBitCastsAndCompileTimeValues) {
  const uint32_t n = 29;
  std::vector<float> src(n);
  for (uint32_t i = 0; i < n; ++i) src[i] = 0.5f + static_cast<float>(i) * 0.125f;
  auto in = upload(src);
  auto f = zeros(kMathFloats * n * 4), ints = zeros(kMathInts * n * 4),
       uints = zeros(kMathUints * n * 4);
  run(math_kernel(), {1, 1, 1}, {in.whole(), f.whole(), ints.whole(), uints.whole()}, {n});
  const MathRef want = math_ref(src);
  const auto got = read<float>(f);
  ASSERT_EQ(got.size(), want.floats.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i], want.floats[i], want.float_tolerance[i])
        << "element " << i / kMathFloats << " slot " << i % kMathFloats
        << " x=" << src[i / kMathFloats];
  }
  EXPECT_EQ(read<int32_t>(ints), want.ints);
  EXPECT_EQ(read<uint32_t>(uints), want.uints);
}

}  // namespace
}  // namespace lumivex::test::vulkan
