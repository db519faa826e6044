// Moving a denoiser allocates (its queues are deques, and libstdc++ gives a
// moved-from deque a new map). Creation moves them into the filter's
// instance, so a failed allocation there must leave the move as an
// exception the creating call turns into an error, not end the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <utility>

#include "lumivex-core/facade/scripted_backend.hpp"
#include "lumivex/core/facade/denoiser.hpp"
#include "lumivex/core/planar/planar.hpp"

namespace {
// While set, every allocation of this thread fails.
thread_local bool fail_allocations = false;
}  // namespace

// Replaces the process's allocation for this test binary; unarmed it is the
// ordinary one.
void* operator new(std::size_t size) {
  if (fail_allocations) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace lumivex::core {
namespace {

// Moves `from` with allocations failing; true when the move threw bad_alloc.
template <typename T>
bool move_throws(T& from) {
  fail_allocations = true;
  bool threw = false;
  try {
    T to(std::move(from));
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  fail_allocations = false;
  return threw;
}

TEST(FailedMove, ADenoiserMoveThatCannotAllocateThrowsInsteadOfEndingTheProcess) {
  test::facade::ScriptedFactory scripted;
  DenoiserOptions o;
  o.mode = DenoisingMode::temporal(1);
  o.algorithm = NlmeansOptions{};
  o.output_depth = Depth::Eight;
  auto d = Denoiser::create(get_default_accelerators(), Device::default_device(), 8, 8, o,
                            scripted.factory());
  ASSERT_TRUE(d.has_value()) << d.error().debug();
  EXPECT_TRUE(move_throws(*d));

  PlaneOptions po;
  po.intent = ChannelIntent::Luma;
  po.mode = DenoisingMode::temporal(1);
  auto p = PlanarDenoiser::create(po, FrameLayout{8, 6, Subsampling::Yuv420, Depth::Eight},
                                  scripted.factory());
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_TRUE(move_throws(*p));
}

}  // namespace
}  // namespace lumivex::core
