// The device's table of compiled kernels keeps none alive: a kernel lives
// while someone holds it and is built again once nobody does, and the table's
// own bookkeeping stays near the number of kernels in use however many keys
// pass through it.
#include "backend/kernel_table.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <vector>

#include "backend/backend.hpp"

namespace lumivex::gpu::backend {
namespace {

KernelKey key_of(uint64_t n) { return KernelKey{n, ~n}; }

TEST(KernelTable, AKernelNobodyHoldsIsBuiltAgain) {
  KernelTable table;
  int builds = 0;
  const KernelTable::Builder build = [&]() -> GpuResult<std::unique_ptr<Kernel>> {
    ++builds;
    return std::make_unique<Kernel>();
  };
  auto held = table.get_or_build(key_of(1), build);
  ASSERT_TRUE(held.has_value());
  auto again = table.get_or_build(key_of(1), build);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->get(), held->get());
  EXPECT_EQ(table.find(key_of(1)).get(), held->get());
  EXPECT_EQ(builds, 1);

  std::weak_ptr<Kernel> watch = *held;
  *held = nullptr;
  EXPECT_FALSE(watch.expired()) << "a second holder keeps it";
  *again = nullptr;
  EXPECT_TRUE(watch.expired()) << "the table keeps no kernel alive";
  EXPECT_EQ(table.find(key_of(1)), nullptr);
  EXPECT_EQ(table.size(), 0u);
  auto rebuilt = table.get_or_build(key_of(1), build);
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_EQ(builds, 2);
}

TEST(KernelTable, EntriesStayNearTheKernelsInUse) {
  KernelTable table;
  const KernelTable::Builder build = [] { return std::make_unique<Kernel>(); };
  std::vector<std::shared_ptr<Kernel>> kept;
  for (uint64_t n = 0; n < 5000; ++n) {
    auto k = table.get_or_build(key_of(n), build);
    ASSERT_TRUE(k.has_value());
    if (n % 100 == 0) kept.push_back(std::move(*k));  // one in a hundred stays in use
  }
  EXPECT_EQ(table.size(), kept.size());
  EXPECT_LE(table.entries(), 2 * kept.size() + 64) << "entries of released kernels are dropped";
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(table.find(key_of(i * 100)), kept[i]) << i;
  }
}

TEST(KernelTable, AFailedBuildIsNotKept) {
  KernelTable table;
  auto failed = table.get_or_build(key_of(7), []() -> GpuResult<std::unique_ptr<Kernel>> {
    return fault(GpuFault::Kind::Compile, "no");
  });
  ASSERT_FALSE(failed.has_value());
  auto thrown = table.get_or_build(
      key_of(7), []() -> GpuResult<std::unique_ptr<Kernel>> { throw std::bad_alloc(); });
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error().kind(), GpuFault::Kind::OutOfMemory);
  auto built = table.get_or_build(key_of(7), [] { return std::make_unique<Kernel>(); });
  EXPECT_TRUE(built.has_value());
}

}  // namespace
}  // namespace lumivex::gpu::backend
