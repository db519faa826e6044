// The regulariser's CPU reference at a worked point, and its device
// functions at their worked values on the Vulkan device, through a test
// kernel (kernel_table.hpp). The kernel itself runs against the reference
// from the kernel registry (regularise_checks.cpp).
#include "kernels/motion/regularise.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "lumivex-core/kernels/motion/regularise/kernel_table.hpp"
#include "lumivex-core/kernels/motion/regularise/regularise_reference.hpp"
#include "support/device.hpp"

namespace lumivex::test::kernels::motion::regularise {
namespace {

namespace k = core::kernels::motion;
using test::read_back;
using test::upload;

// Checks a corner block, where three of the eight neighbours exist and two of the four direct ones
// are replaced by the own vector.
TEST(RegulariseReference, TheMedianVectorAndTheSlots) {
  const k::Nl4dMvRegulariseInfo info{
      .width = 16, .height = 16, .blksize = 8, .step = 8, .blocks_x = 2, .blocks_y = 2};
  const std::vector<int32_t> mv = {9, 9, 4, -2, 1, 0, 2, 7};
  const CandidateSet corner = candidate_set(info, mv, 0, 0);
  // The neighbours' x values 4, 1, 2 sort to 1, 2, 4 and their y values -2, 0, 7 are in order
  // already, so the middle entries give (2, 0).
  EXPECT_EQ(corner.reference, (Vec{2, 0}));
  // In slot order: own, median, left (outside, so own), right, up (outside, so own), down, zero.
  const std::array<Vec, 7> slots = {{{9, 9}, {2, 0}, {9, 9}, {4, -2}, {9, 9}, {1, 0}, {0, 0}}};
  EXPECT_EQ(corner.slots, slots);
}

using RegulariseFunctions = test::VulkanTest;

TEST_F(RegulariseFunctions, AtTheirWorkedValues) {
  // Only the first n values take part; after is the whole array once those n have been sorted in
  // place.
  struct MedianCase {
    int32_t n;
    std::array<int32_t, 8> values;
    int32_t median;
    std::array<int32_t, 8> after;
  };
  // Values behind the first n must neither move nor count: in the third case, including a -8 would
  // change the median 2. Even n takes the lower middle, so 1 to 8 gives 4.
  const MedianCase medians[] = {
      {1, {5, 3, 1, 0, 0, 0, 0, 0}, 5, {5, 3, 1, 0, 0, 0, 0, 0}},
      {2, {5, -3, 9, 9, 9, 9, 9, 9}, -3, {-3, 5, 9, 9, 9, 9, 9, 9}},
      {4, {4, 1, 3, 2, -8, -8, -8, -8}, 2, {1, 2, 3, 4, -8, -8, -8, -8}},
      {3, {7, 7, 1, 100, 0, 0, 0, 0}, 7, {1, 7, 7, 100, 0, 0, 0, 0}},
      {8, {8, 6, 4, 2, 7, 5, 3, 1}, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  std::vector<int32_t> cases_in;
  for (const auto& m : medians) {
    cases_in.push_back(m.n);
    cases_in.insert(cases_in.end(), m.values.begin(), m.values.end());
  }
  // (v, n, value for abs): clamp below, at and past the edge, abs of both signs.
  const std::vector<int32_t> coords = {-1, 5, -7, 5, 5, 0, 4, 5, 7, 0, 5, -2147483647, 6, 5, 3};
  // One pair per triple: (6, 5, 3) clamps 6 to 4 and keeps 3. -2147483647 is the lowest int32
  // whose absolute value still fits.
  const std::vector<int32_t> want_mapped = {0, 7, 4, 0, 4, 7, 0, 2147483647, 4, 3};
  auto cases_buf = upload(client(), cases_in);
  // No expected output contains -99, so an entry the kernel leaves unwritten fails the comparison.
  auto results = upload(client(), std::vector<int32_t>(cases_in.size(), -99));
  auto coords_buf = upload(client(), coords);
  auto mapped = upload(client(), std::vector<int32_t>(want_mapped.size(), -99));
  const gpu::KernelSpec spec = regularise_functions_kernel();
  // Bindings follow the order of the kernel's table: cases, results, coords, mapped. The scalars
  // are the two case counts in the same order, here 5 and 15 / 3 = 5.
  const std::array bindings{cases_buf.whole(), results.whole(), coords_buf.whole(), mapped.whole()};
  const std::array<gpu::ScalarValue, 2> scalars{uint32_t{std::size(medians)},
                                                static_cast<uint32_t>(coords.size() / 3)};
  LMX_ASSERT_OK(client().launch(spec, {1, 1, 1}, bindings, scalars));
  const auto got = read_back<int32_t>(client(), results);
  for (size_t i = 0; i < std::size(medians); ++i) {
    SCOPED_TRACE(testing::Message() << "median case " << i);
    // Each case occupies nine ints, so case 2 has its median at index 18 and its values at 19 to
    // 26.
    EXPECT_EQ(got[9 * i], medians[i].median);
    EXPECT_EQ(std::vector<int32_t>(got.begin() + 9 * i + 1, got.begin() + 9 * i + 9),
              std::vector<int32_t>(medians[i].after.begin(), medians[i].after.end()));
  }
  EXPECT_EQ(read_back<int32_t>(client(), mapped), want_mapped);
}

}  // namespace
}  // namespace lumivex::test::kernels::motion::regularise
