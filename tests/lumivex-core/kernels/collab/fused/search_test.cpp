// The collaborative filter's patch searches on the Vulkan device against
// their CPU reference: the spatial best-eight list of reference patches
// across a frame (corners, edges, interior) and the trajectory grid that
// follows its seeds through neighbour frames along a motion field with
// gated, missing and wild vectors. Both loop forms leave the same lists.
// The frames are a photograph panned by a known vector, quantised to
// sixteenths so that every distance is exact and ties are common.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "lumivex-core/kernels/collab/fused/reference.hpp"
#include "lumivex-core/kernels/collab/fused/test_kernels.hpp"
#include "support/device.hpp"
#include "support/stream_support.hpp"

namespace lumivex::test::kernels::collab::fused {
namespace {

using test::read_back;
using test::upload;

struct Pass {
  SearchShape shape;
  SearchFrames frames;
  std::vector<uint32_t> refs;  // x, y per group
};

constexpr uint32_t kGroups = 16;

Pass make_pass(const Photo& photo, uint32_t channels, uint32_t radius, bool warp_uniform) {
  Pass p;
  SearchShape& s = p.shape;
  s.lanes = channels == 1 ? 1 : channels == 2 ? 2 : 4;
  s.channels = channels;
  s.warp_uniform = warp_uniform;
  s.radius = radius;
  s.grid_frames = radius == 1 ? 2 : 4;
  SearchFrames& f = p.frames;
  f.width = s.width;
  f.height = s.height;
  f.channels = channels;
  f.lanes = s.lanes;
  f.spatial_radius = s.spatial_radius;
  f.radius = radius;
  f.refine = s.refine;
  f.mv_stride = s.mv_stride;
  f.conf_stride = s.conf_stride;
  f.blk_step = s.blk_step;
  f.blksize = s.blksize;
  f.blocks_x = s.blocks_x;
  f.blocks_y = s.blocks_y;
  f.c_min = 0.5f;

  // Window position q (0 .. 2r) sits in ring slot (q + 1) mod (2r + 1) and
  // shows the photograph moved by (q - r) x (3, -2).
  const uint32_t slots = 2 * radius + 1;
  const int32_t dx = 3, dy = -2, x0 = 200, y0 = 150;
  f.ring.assign(size_t{slots} * f.height * f.width * f.lanes, 0.0f);
  for (uint32_t q = 0; q < slots; ++q) {
    const uint32_t slot = (q + 1) % slots;
    const int32_t o = static_cast<int32_t>(q) - static_cast<int32_t>(radius);
    for (uint32_t y = 0; y < f.height; ++y) {
      for (uint32_t x = 0; x < f.width; ++x) {
        const size_t src = (size_t(y0 + o * dy + y) * photo.width + (x0 + o * dx + x)) * 3;
        const size_t dst = ((size_t{slot} * f.height + y) * f.width + x) * f.lanes;
        for (uint32_t c = 0; c < channels; ++c) {
          f.ring[dst + c] = std::round(photo.rgb[src + c] / 16.0f) / 16.0f;
        }
        if (f.lanes == 4) f.ring[dst + 3] = 9.0f;  // the spare lane never counts
      }
    }
    if (q == radius) {
      f.centre_slot = slot;
    } else {
      f.neighbour_slots.push_back(slot);
    }
  }
  // Neighbour step t is window position t (t < r) or t + 1. Vectors point to
  // where the content went, off by a block-dependent pixel, some far off;
  // confidences above, at and below c_min, and NaN.
  const uint32_t blocks = f.blocks_x * f.blocks_y;
  f.mv_field.assign(size_t{2 * radius} * f.mv_stride, 0);
  f.confidence.assign(size_t{2 * radius} * f.conf_stride, 0.0f);
  const float conf_values[] = {0.9f, 0.5f, 0.3f, std::numeric_limits<float>::quiet_NaN(), 0.7f};
  for (uint32_t t = 0; t < 2 * radius; ++t) {
    const int32_t q = static_cast<int32_t>(t < radius ? t : t + 1);
    const int32_t o = q - static_cast<int32_t>(radius);
    for (uint32_t b = 0; b < blocks; ++b) {
      const int32_t jitter = static_cast<int32_t>((b * 7 + t * 3) % 3) - 1;
      const bool wild = (b + t) % 5 == 4;
      f.mv_field[t * f.mv_stride + 2 * b] = wild ? 40 : -o * dx + jitter;
      f.mv_field[t * f.mv_stride + 2 * b + 1] = wild ? -30 : -o * dy - jitter;
      f.confidence[t * f.conf_stride + b] = conf_values[(b * 3 + t) % 5];
    }
  }
  p.refs = {0,  0,  24, 16, 24, 0,  0,  16, 8, 8, 12, 4, 4,  12, 20, 8,
            16, 16, 2,  3,  23, 15, 10, 10, 6, 1, 17, 9, 13, 13, 24, 7};
  return p;
}

class CollabSearch : public test::VulkanTest {
 protected:
  struct Result {
    std::vector<float> list_dist, grid_dist;
    std::vector<uint32_t> list_pos, grid_pos;
  };

  std::optional<Result> run(const Pass& p) {
    auto& gpu = client();
    const uint32_t units = 8 * kGroups;
    auto list_dist = zeros(gpu, units * 4), list_pos = zeros(gpu, units * 4),
         grid_dist = zeros(gpu, units * 32), grid_pos = zeros(gpu, units * 32);
    const std::vector<gpu::BufferView> views = {upload(gpu, p.frames.ring).whole(),
                                                upload(gpu, p.frames.mv_field).whole(),
                                                upload(gpu, p.frames.confidence).whole(),
                                                upload(gpu, p.frames.neighbour_slots).whole(),
                                                upload(gpu, p.refs).whole(),
                                                list_dist.whole(),
                                                list_pos.whole(),
                                                grid_dist.whole(),
                                                grid_pos.whole()};
    const std::vector<gpu::ScalarValue> scalars = {p.frames.centre_slot, p.frames.c_min};
    auto ok = gpu.launch(search_kernel(p.shape), {kGroups / 8, 1, 1}, views, scalars);
    EXPECT_TRUE(ok.has_value()) << ok.error().chain();
    if (!ok) return std::nullopt;
    return Result{read_back<float>(gpu, list_dist), read_back<float>(gpu, grid_dist),
                  read_back<uint32_t>(gpu, list_pos), read_back<uint32_t>(gpu, grid_pos)};
  }

  // Compares a device result with the reference; counts the grids that came
  // out complete and the column entries left empty.
  void expect_reference(const Pass& p, const Result& r, int* complete, int* empty) {
    for (uint32_t g = 0; g < kGroups; ++g) {
      SCOPED_TRACE("group " + std::to_string(g) + " at (" + std::to_string(p.refs[2 * g]) + ", " +
                   std::to_string(p.refs[2 * g + 1]) + ")");
      const auto list = spatial_search(p.frames, p.refs[2 * g], p.refs[2 * g + 1]);
      std::array<uint32_t, 8> group_pos;
      for (uint32_t l = 0; l < 8; ++l) {
        EXPECT_EQ(r.list_dist[8 * g + l], list[l].dist) << "list entry " << l;
        EXPECT_EQ(r.list_pos[8 * g + l], list[l].pos) << "list entry " << l;
        group_pos[l] = list[l].pos;
      }
      const auto grid = trajectory_grid(p.frames, group_pos, p.shape.grid_frames);
      bool full = true;
      for (uint32_t j = 0; j < 8; ++j) {
        full = full && grid[j].dist < 1.0e38f;
        *empty += grid[j].dist >= 1.0e38f ? 1 : 0;
      }
      *complete += full ? 1 : 0;
      for (uint32_t l = 0; l < 8; ++l) {
        for (uint32_t j = 0; j < 8; ++j) {
          const size_t at = 8 * (8 * g + l) + j;
          ASSERT_EQ(r.grid_dist[at], grid[j].dist) << "lane " << l << " grid entry " << j;
          ASSERT_EQ(r.grid_pos[at], grid[j].pos) << "lane " << l << " grid entry " << j;
        }
      }
    }
  }
};

std::optional<Photo> photo_or_missing() { return load_kodak("kodim05.ppm"); }

TEST_F(CollabSearch, BothFormsMatchTheReferenceOnOneChannel) {
  const auto photo = photo_or_missing();
  if (!photo) LMX_MISSING("the Kodak photographs of LUMIVEX_TEST_DATA are missing");
  std::optional<Result> forms[2];
  for (bool uniform : {false, true}) {
    SCOPED_TRACE(uniform ? "counted form" : "branching form");
    const Pass p = make_pass(*photo, 1, 2, uniform);
    forms[uniform] = run(p);
    ASSERT_TRUE(forms[uniform].has_value());
    int complete = 0, empty = 0;
    expect_reference(p, *forms[uniform], &complete, &empty);
    // The data reaches both outcomes of the grid.
    EXPECT_GT(complete, 0);
    EXPECT_GT(empty, 0);
  }
  EXPECT_EQ(forms[0]->grid_pos, forms[1]->grid_pos);
  EXPECT_EQ(forms[0]->list_pos, forms[1]->list_pos);
}

TEST_F(CollabSearch, ThreeChannelsIgnoreTheSpareLane) {
  const auto photo = photo_or_missing();
  if (!photo) LMX_MISSING("the Kodak photographs of LUMIVEX_TEST_DATA are missing");
  const Pass p = make_pass(*photo, 3, 1, true);
  const auto r = run(p);
  ASSERT_TRUE(r.has_value());
  int complete = 0, empty = 0;
  expect_reference(p, *r, &complete, &empty);
  EXPECT_GT(complete, 0);
}

}  // namespace
}  // namespace lumivex::test::kernels::collab::fused
