// The coarse and fine block-matching kernels, in every form the registry lists, against their
// CPU references, as the kernel registry runs them on every device, bit for bit: random planes with
// many equal sums (so the tie rules decide), textures moved by a known shift, seeds, grids whose
// last workgroup of eight blocks is partly past the grid, and the confidence at its worked points,
// NaN sums and thresholds whose square leaves the float range included.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernels/motion/block_match_coarse.hpp"
#include "kernels/motion/block_match_fine.hpp"
#include "lumivex-core/kernels/motion/reference.hpp"
#include "lumivex-core/kernels/motion/reference_checks.hpp"
#include "support/device.hpp"

namespace lumivex::test::kernels::motion {
namespace {

namespace k = core::kernels::motion;

// Four grey levels: many candidates share the smallest sum.
std::vector<float> coarse_grey(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<float> v(size_t{w} * h);
  for (float& f : v) f = static_cast<float>(gen() % 4) / 4.0f;
  return v;
}

// A texture with no repeats, moved by (dx, dy): pixel (x, y) of the result
// is pixel (x - dx, y - dy) of the texture, clamped.
std::vector<float> texture(uint32_t w, uint32_t h, int32_t dx, int32_t dy) {
  std::vector<float> v(size_t{w} * h);
  for (int32_t y = 0; y < static_cast<int32_t>(h); ++y) {
    for (int32_t x = 0; x < static_cast<int32_t>(w); ++x) {
      const int32_t sx = std::clamp(x - dx, 0, static_cast<int32_t>(w) - 1);
      const int32_t sy = std::clamp(y - dy, 0, static_cast<int32_t>(h) - 1);
      const uint32_t hash =
          static_cast<uint32_t>(sx) * 73856093u ^ static_cast<uint32_t>(sy) * 19349663u;
      v[static_cast<size_t>(y) * w + static_cast<size_t>(x)] =
          static_cast<float>(hash % 251) / 256.0f;
    }
  }
  return v;
}

// Searches on one client in the run's form, each field and confidence kept
// for the comparison of the forms.
struct BlockMatch {
  gpu::GpuClient& client;
  FormRun& run;
  int searches = 0;

  // The record's kernel in the form.
  template <class Info>
  k::MotionKernel<Info> kernel(const Info& info) {
    auto described = k::describe(info, run.form);
    EXPECT_TRUE(described) << described.error().chain();
    return described ? *described : k::MotionKernel<Info>{};
  }

  std::vector<int32_t> coarse(const std::vector<float>& centre, const std::vector<float>& neighbour,
                              const k::NlmMcBlockMatchCoarseInfo& info) {
    auto c = upload(client, centre);
    auto n = upload(client, neighbour);
    auto mv = upload(
        client, std::vector<int32_t>(2 * size_t{info.fine_blocks_x} * info.fine_blocks_y, -12345));
    k::ClientLauncher l(client);
    auto ok = launch(l, kernel(info), {c.whole(), n.whole(), mv.whole()});
    EXPECT_TRUE(ok) << ok.error().chain();
    std::vector<int32_t> field = read_back<int32_t>(client, mv);
    run.keep("coarse search " + std::to_string(searches++), field);
    return field;
  }

  struct Fine {
    std::vector<int32_t> field;
    std::vector<float> confidence;
  };
  Fine fine(const std::vector<float>& centre, const std::vector<float>& neighbour,
            const k::NlmMcBlockMatchFineInfo& info, uint32_t blocks_y, std::vector<int32_t> seeds,
            uint32_t use_seed, float noise_floor, float thsad) {
    auto c = upload(client, centre);
    auto n = upload(client, neighbour);
    auto mv = upload(client, seeds);
    auto conf = upload(client, std::vector<float>(size_t{info.blocks_x} * blocks_y, -1.0f));
    k::ClientLauncher l(client);
    auto ok = launch(
        l, kernel(info),
        {c.whole(), n.whole(), mv.whole(), conf.whole(), noise_floor, thsad, use_seed, blocks_y});
    EXPECT_TRUE(ok) << ok.error().chain();
    Fine out{read_back<int32_t>(client, mv), read_back<float>(client, conf)};
    const std::string what = "fine search " + std::to_string(searches++);
    run.keep(what + ": field", out.field);
    run.keep(what + ": confidence", out.confidence);
    return out;
  }

  // Runs the fine search and expects the reference's field and confidence,
  // bit for bit; what the device gave, for further checks.
  Fine expect_fine_as_reference(const std::vector<float>& centre,
                                const std::vector<float>& neighbour,
                                const k::NlmMcBlockMatchFineInfo& info, const FineGeometry& g,
                                const std::vector<int32_t>& seeds, uint32_t use_seed,
                                float noise_floor, float thsad) {
    const auto got = fine(centre, neighbour, info, g.blocks_y, seeds, use_seed, noise_floor, thsad);
    std::vector<int32_t> want_field = seeds;
    std::vector<float> want_conf(size_t{g.blocks_x} * g.blocks_y, -1.0f);
    block_match_fine(centre, neighbour, g, use_seed, noise_floor, thsad, true, want_field,
                     want_conf);
    EXPECT_EQ(got.field, want_field);
    expect_same_floats(got.confidence, want_conf, "confidence");
    return got;
  }
};

CoarseGeometry geometry_of(const k::NlmMcBlockMatchCoarseInfo& i) {
  return {i.level_width, i.level_height,  i.blksize,       i.step,     i.search_radius,
          i.level_scale, i.fine_blocks_x, i.fine_blocks_y, i.fine_step};
}

void coarse_search_matches_its_reference(BlockMatch& b) {
  struct Case {
    const char* name;
    k::NlmMcBlockMatchCoarseInfo info;
  };
  const Case cases[] = {
      // 24 x 12 level of a 97 x 49 frame, step 8, three levels: coarse column
      // 11 also covers fine column 12.
      {"97 wide, three levels", {24, 12, 4, 2, 2, 4, 13, 7, 8}},
      // 17 x 9 with step 6 and three levels: the first coarse row and column
      // write nothing, both fine rows come from coarse row 1.
      {"17 x 9, three levels", {4, 2, 4, 1, 2, 4, 3, 2, 6}},
      // A level smaller than one block: one workgroup writes the whole field.
      {"3 x 2 level", {3, 2, 4, 4, 1, 2, 2, 2, 3}},
      // Radius 8: 289 candidates over 64 threads.
      {"radius 8", {24, 12, 4, 2, 8, 2, 12, 6, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto centre = coarse_grey(c.info.level_width, c.info.level_height, 1);
    const auto neighbour = coarse_grey(c.info.level_width, c.info.level_height, 2);
    const auto field = b.coarse(centre, neighbour, c.info);
    EXPECT_EQ(field, block_match_coarse(centre, neighbour, geometry_of(c.info)));
    // The coarse blocks' ranges cover the whole fine grid.
    EXPECT_EQ(std::count(field.begin(), field.end(), -12345), 0);
    // Identical planes: the zero offset ties at 0 and wins everywhere.
    const auto same = b.coarse(centre, centre, c.info);
    EXPECT_EQ(same, std::vector<int32_t>(same.size(), 0));
  }
}

void coarse_search_finds_a_shift_and_scales_it(BlockMatch& b) {
  // A level shifted by (-3, 2) level pixels is written as (-12, 8) at a scale
  // of 4 on the interior blocks.
  const k::NlmMcBlockMatchCoarseInfo info{.level_width = 24,
                                          .level_height = 12,
                                          .blksize = 4,
                                          .step = 2,
                                          .search_radius = 4,
                                          .level_scale = 4,
                                          .fine_blocks_x = 12,
                                          .fine_blocks_y = 6,
                                          .fine_step = 8};
  const auto centre = texture(24, 12, 0, 0);
  const auto neighbour = texture(24, 12, -3, 2);
  const auto field = b.coarse(centre, neighbour, info);
  EXPECT_EQ(field, block_match_coarse(centre, neighbour, geometry_of(info)));
  for (uint32_t fy = 1; fy + 2 < 6; ++fy) {
    for (uint32_t fx = 2; fx + 3 < 12; ++fx) {
      EXPECT_EQ(field[2 * (fy * 12 + fx)], -12) << fx << ", " << fy;
      EXPECT_EQ(field[2 * (fy * 12 + fx) + 1], 8) << fx << ", " << fy;
    }
  }
}

void ties_go_to_the_first_candidate_unless_the_seed_ties(BlockMatch& b) {
  // Columns alternate between two values and rows are equal; the neighbour
  // is the same stripes in the other phase. Every vector with an odd x
  // matches exactly, whatever its y; the zero vector does not.
  constexpr uint32_t kW = 16, kH = 8;
  std::vector<float> stripes(kW * kH), shifted(kW * kH);
  for (uint32_t i = 0; i < stripes.size(); ++i) {
    stripes[i] = (i % kW) % 2 == 0 ? 0.25f : 0.75f;
    shifted[i] = (i % kW) % 2 == 0 ? 0.75f : 0.25f;
  }
  const k::NlmMcBlockMatchFineInfo info{.write_confidence = false,
                                        .width = kW,
                                        .height = kH,
                                        .blksize = 4,
                                        .step = 4,
                                        .search_radius = 1,
                                        .blocks_x = 4};
  // Block 1, away from the side edges. Unseeded, the first exact candidate
  // in order wins: (-1, -1).
  const auto plain = b.fine(stripes, shifted, info, 2, std::vector<int32_t>(16, 0), 0, 0.0f, 1.0f);
  EXPECT_EQ(plain.field[2], -1);
  EXPECT_EQ(plain.field[3], -1);
  // Seeded at (1, 0), the candidates (1, -1), (1, 0), (1, 1) match; the seed
  // ties with the earlier (1, -1) and is kept.
  std::vector<int32_t> seeds(16, 0);
  seeds[2] = 1;
  const auto seeded = b.fine(stripes, shifted, info, 2, seeds, 1, 0.0f, 1.0f);
  EXPECT_EQ(seeded.field[2], 1);
  EXPECT_EQ(seeded.field[3], 0);
  // Identical planes without a seed: the zero vector ties and wins.
  const auto same = b.fine(stripes, stripes, info, 2, std::vector<int32_t>(16, 5), 0, 0.0f, 1.0f);
  EXPECT_EQ(same.field, std::vector<int32_t>(16, 0));
}

void fine_search_matches_its_reference_with_and_without_seeds(BlockMatch& b) {
  // 24 x 16, blocks of 8 every 4 pixels: the last blocks reach past the edge.
  constexpr uint32_t kW = 24, kH = 16, kBx = 6, kBy = 4;
  const k::NlmMcBlockMatchFineInfo info{.write_confidence = true,
                                        .width = kW,
                                        .height = kH,
                                        .blksize = 8,
                                        .step = 4,
                                        .search_radius = 2,
                                        .blocks_x = kBx};
  const FineGeometry g{kW, kH, 8, 4, 2, kBx, kBy};
  const auto centre = coarse_grey(kW, kH, 7);
  const auto neighbour = coarse_grey(kW, kH, 8);
  std::mt19937 gen(5);
  std::vector<int32_t> seeds(2 * kBx * kBy);
  for (int32_t& v : seeds) v = static_cast<int32_t>(gen() % 9) - 4;
  seeds[0] = -1000;  // far outside: every read clamps, the result keeps the seed
  // use_seed 2 is no seed.
  for (uint32_t use_seed : {0u, 1u, 2u}) {
    SCOPED_TRACE("use_seed " + std::to_string(use_seed));
    const auto got =
        b.expect_fine_as_reference(centre, neighbour, info, g, seeds, use_seed, 0.5f, 3.0f);
    if (use_seed == 1) {
      EXPECT_LE(got.field[0], -998);
    }
  }
  // A texture moved by (2, -1) gives exactly that vector on interior blocks.
  const auto moved = b.fine(texture(kW, kH, 0, 0), texture(kW, kH, 2, -1), info, kBy,
                            std::vector<int32_t>(2 * kBx * kBy, 0), 0, 0.0f, 1.0f);
  for (uint32_t b : {7u, 8u, 9u, 13u, 14u}) {
    EXPECT_EQ(moved.field[2 * b], 2) << "block " << b;
    EXPECT_EQ(moved.field[2 * b + 1], -1) << "block " << b;
    EXPECT_EQ(moved.confidence[b], 1.0f) << "block " << b;
  }
}

void sums_of_full_precision_noise_add_in_the_reference_order(BlockMatch& b) {
  // NL4D's search (blocks of 16 every 8 pixels, radius 4) on values with full
  // mantissas, near the truth so that the confidence stays between 0 and 1:
  // any other order of a sum's terms changes its last bits, and the
  // confidence shows them. 72 x 40 gives 9 block columns, so the last
  // workgroup of eight blocks holds one.
  constexpr uint32_t kW = 72, kH = 40, kBx = 9, kBy = 5;
  const k::NlmMcBlockMatchFineInfo info{.write_confidence = true,
                                        .width = kW,
                                        .height = kH,
                                        .blksize = 16,
                                        .step = 8,
                                        .search_radius = 4,
                                        .blocks_x = kBx};
  const FineGeometry g{kW, kH, 16, 8, 4, kBx, kBy};
  std::mt19937 gen(21);
  std::uniform_real_distribution<float> value(0.0f, 1.0f), noise(-0.05f, 0.05f);
  std::vector<float> centre(kW * kH), neighbour(kW * kH);
  for (size_t i = 0; i < centre.size(); ++i) centre[i] = value(gen);
  for (size_t i = 0; i < centre.size(); ++i) {
    const size_t from = (i % kW) >= 2 ? i - 2 : i;  // the picture moved 2 right
    neighbour[i] = centre[from] + noise(gen);
  }
  std::vector<int32_t> seeds(2 * kBx * kBy);
  for (int32_t& v : seeds) v = static_cast<int32_t>(gen() % 5) - 2;
  for (uint32_t use_seed : {0u, 1u}) {
    SCOPED_TRACE("use_seed " + std::to_string(use_seed));
    const auto want_conf =
        b.expect_fine_as_reference(centre, neighbour, info, g, seeds, use_seed, 2.0f, 6.0f)
            .confidence;
    const auto between = std::count_if(want_conf.begin(), want_conf.end(),
                                       [](float c) { return c > 0.0f && c < 1.0f; });
    EXPECT_GT(between, static_cast<long>(want_conf.size() / 2));
  }
}

void the_largest_blocks_and_search_match_the_reference(BlockMatch& b) {
  // Blocks of 32 every 16 pixels at radius 8: 289 candidates, which the
  // fewer-reads form sums in four tiles of 9 and 8 candidate rows and
  // columns; full mantissas, seeds and clamped reads past every edge.
  constexpr uint32_t kW = 72, kH = 40, kBx = 5, kBy = 3;
  const k::NlmMcBlockMatchFineInfo info{.write_confidence = true,
                                        .width = kW,
                                        .height = kH,
                                        .blksize = 32,
                                        .step = 16,
                                        .search_radius = 8,
                                        .blocks_x = kBx};
  const FineGeometry g{kW, kH, 32, 16, 8, kBx, kBy};
  std::mt19937 gen(29);
  std::uniform_real_distribution<float> value(0.0f, 1.0f), noise(-0.05f, 0.05f);
  std::vector<float> centre(kW * kH), neighbour(kW * kH);
  for (size_t i = 0; i < centre.size(); ++i) centre[i] = value(gen);
  for (size_t i = 0; i < centre.size(); ++i) {
    const size_t from = i >= 3 * kW ? i - 3 * kW : i;  // the picture moved 3 down
    neighbour[i] = centre[from] + noise(gen);
  }
  std::vector<int32_t> seeds(2 * kBx * kBy);
  for (int32_t& v : seeds) v = static_cast<int32_t>(gen() % 7) - 3;
  const auto got = b.expect_fine_as_reference(centre, neighbour, info, g, seeds, 1, 8.0f, 20.0f);
  EXPECT_EQ(got.field[2 * 6 + 1], 3) << "an interior block finds the move";
}

void the_still_window_matches_its_reference(BlockMatch& b) {
  // Noisy textures moved by (2, 1) with seeds that miss it by up to ten
  // pixels, as a coarse level's can: the window around no motion holds the
  // truth where the seed's does not. Radius 4 (one tile of candidates in the
  // fewer-reads form) and radius 8 (four tiles and the shared sums, with the
  // barrier between the windows), full mantissas.
  struct Case {
    const char* name;
    uint32_t blksize, step, radius;
  };
  const Case cases[] = {{"blocks of 16, radius 4", 16, 8, 4}, {"blocks of 16, radius 8", 16, 8, 8}};
  constexpr uint32_t kW = 72, kH = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t bx = (kW + c.step - 1) / c.step, by = (kH + c.step - 1) / c.step;
    const k::NlmMcBlockMatchFineInfo info{.write_confidence = true,
                                          .width = kW,
                                          .height = kH,
                                          .blksize = c.blksize,
                                          .step = c.step,
                                          .search_radius = c.radius,
                                          .blocks_x = bx,
                                          .still_window = true};
    const FineGeometry g{.width = kW,
                         .height = kH,
                         .blksize = c.blksize,
                         .step = c.step,
                         .search_radius = c.radius,
                         .blocks_x = bx,
                         .blocks_y = by,
                         .still_window = true,
                         .still_margin = k::still_margin(c.blksize)};
    std::mt19937 gen(31);
    std::normal_distribution<float> noise(0.0f, 0.04f);
    const auto picture = texture(kW, kH, 0, 0);
    const auto moved = texture(kW, kH, 2, 1);
    std::vector<float> centre(picture), neighbour(moved);
    for (float& v : centre) v += noise(gen);
    for (float& v : neighbour) v += noise(gen);
    std::vector<int32_t> seeds(2 * size_t{bx} * by);
    for (int32_t& v : seeds) v = static_cast<int32_t>(gen() % 21) - 10;
    // The floor of noise 0.04 on a block: 2 x 0.04 / sqrt(pi) a pixel.
    const float floor = 0.0451352f * static_cast<float>(c.blksize * c.blksize);
    const auto got = b.expect_fine_as_reference(centre, neighbour, info, g, seeds, 1, floor, 6.0f);
    // Planes of four grey levels, where many sums tie and the margin
    // decides between windows whose winners differ by a few levels.
    b.expect_fine_as_reference(coarse_grey(kW, kH, 3), coarse_grey(kW, kH, 4), info, g, seeds, 1,
                               40.0f, 6.0f);
    // Seeds of no motion, where the window around no motion is the seed's
    // and its scan is left out: a whole first row of blocks (every block of
    // its workgroups), every third block elsewhere among moving ones, and
    // a search around no motion (use_seed 0); the answers stay the
    // reference's, which scans both windows everywhere.
    std::vector<int32_t> still_seeds(seeds);
    for (uint32_t i = 0; i < bx * by; ++i) {
      if (i < bx || i % 3 == 0) still_seeds[2 * i] = still_seeds[2 * i + 1] = 0;
    }
    b.expect_fine_as_reference(centre, neighbour, info, g, still_seeds, 1, floor, 6.0f);
    b.expect_fine_as_reference(centre, neighbour, info, g, still_seeds, 0, floor, 6.0f);
    // Seeds whose window holds all of the window around no motion but for
    // a row or a column, most of it, its corner, or none of it (a seed past
    // twice the radius on either axis), in every direction: where the
    // windows overlap, the second window takes the first's sums.
    const int32_t r = static_cast<int32_t>(c.radius);
    const std::array<std::array<int32_t, 2>, 12> table{{{1, 0},
                                                        {0, -1},
                                                        {2, 1},
                                                        {-2, 1},
                                                        {1, -2},
                                                        {-1, -1},
                                                        {2 * r, 2 * r},
                                                        {-2 * r, 2 * r},
                                                        {2 * r + 1, 0},
                                                        {0, -2 * r - 1},
                                                        {-r, r + 1},
                                                        {2 * r + 1, -2 * r - 1}}};
    std::vector<int32_t> table_seeds(seeds);
    for (uint32_t i = 0; i < bx * by; ++i) {
      table_seeds[2 * i] = table[(i / 2) % table.size()][0];
      table_seeds[2 * i + 1] = table[(i / 2) % table.size()][1];
    }
    b.expect_fine_as_reference(centre, neighbour, info, g, table_seeds, 1, floor, 6.0f);
    b.expect_fine_as_reference(coarse_grey(kW, kH, 3), coarse_grey(kW, kH, 4), info, g, table_seeds,
                               1, 40.0f, 6.0f);
    // An interior block whose seed window misses the move finds it.
    for (uint32_t i = 0; i < bx * by; ++i) {
      const uint32_t x = i % bx, y = i / bx;
      if ((x + 1) * c.step + c.blksize > kW || (y + 1) * c.step + c.blksize > kH) continue;
      EXPECT_EQ(got.field[2 * i], 2) << "block " << i;
      EXPECT_EQ(got.field[2 * i + 1], 1) << "block " << i;
    }
  }
  // A move the window around no motion does not reach keeps the seed's
  // winner: blocks of 16 at radius 4, the picture moved by 7.
  constexpr uint32_t kBx = 9, kBy = 5;
  const k::NlmMcBlockMatchFineInfo info{.write_confidence = false,
                                        .width = kW,
                                        .height = kH,
                                        .blksize = 16,
                                        .step = 8,
                                        .search_radius = 4,
                                        .blocks_x = kBx,
                                        .still_window = true};
  std::vector<int32_t> seeds(2 * kBx * kBy);
  for (size_t i = 0; i < seeds.size(); i += 2) seeds[i] = 6;
  const auto far =
      b.fine(texture(kW, kH, 0, 0), texture(kW, kH, 7, 0), info, kBy, seeds, 1, 0.0f, 1.0f);
  EXPECT_EQ(far.field[2 * 10], 7);
  EXPECT_EQ(far.field[2 * 10 + 1], 0);
}

void confidence_at_its_worked_points(BlockMatch& b) {
  // One 16 x 16 block, radius 0: its sum is 256 |a - b| = 64.
  const k::NlmMcBlockMatchFineInfo info{.write_confidence = true,
                                        .width = 16,
                                        .height = 16,
                                        .blksize = 16,
                                        .step = 8,
                                        .search_radius = 0,
                                        .blocks_x = 1};
  const std::vector<float> centre(256, 0.5f);
  const std::vector<float> neighbour(256, 0.25f);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float noise_floor, thsad, want;
    bool nan_plane;
  };
  const Case cases[] = {
      {"sum at the floor", 64.0f, 1.0f, 1.0f, false},
      {"sum below the floor", 100.0f, 1.0f, 1.0f, false},
      {"excess half of thsad", 32.0f, 64.0f, 0.6f, false},
      {"excess equal to thsad", 0.0f, 64.0f, 0.0f, false},
      {"excess beyond thsad", 0.0f, 32.0f, 0.0f, false},
      // thsad^2 underflows to 0 or overflows: never NaN, never negative.
      {"thsad squared underflows", 0.0f, 1e-30f, 0.0f, false},
      {"thsad squared overflows", 0.0f, 1e30f, 0.0f, false},
      {"an infinite floor", inf, 1.0f, 1.0f, false},
      {"a NaN sum", 0.0f, 64.0f, 0.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> n = neighbour;
    if (c.nan_plane) n[17] = nan;
    const auto got = b.fine(centre, n, info, 1, {7, 7}, 0, c.noise_floor, c.thsad);
    EXPECT_NEAR(got.confidence[0], c.want, 1e-6f);
    EXPECT_EQ(got.confidence[0],
              block_confidence(c.nan_plane ? nan : 64.0f, c.noise_floor, c.thsad));
    // No seed: the only candidate is the zero vector.
    EXPECT_EQ(got.field, (std::vector<int32_t>{0, 0}));
  }
}

void a_frame_smaller_than_one_block_still_matches(BlockMatch& b) {
  const k::NlmMcBlockMatchFineInfo info{.write_confidence = true,
                                        .width = 8,
                                        .height = 8,
                                        .blksize = 16,
                                        .step = 8,
                                        .search_radius = 1,
                                        .blocks_x = 1};
  const auto centre = texture(8, 8, 0, 0);
  const auto got = b.fine(centre, centre, info, 1, {3, -3}, 1, 0.0f, 1.0f);
  // Every read clamps; the result still follows the rules.
  std::vector<int32_t> field{3, -3};
  std::vector<float> conf(1);
  block_match_fine(centre, centre, {8, 8, 16, 8, 1, 1, 1}, 1, 0.0f, 1.0f, true, field, conf);
  EXPECT_EQ(got.field, field);
  expect_same_floats(got.confidence, conf, "confidence");
}

// A check as the registry runs it in each form.
template <class Check>
auto in_form(Check check) {
  return [check](gpu::GpuClient& client, FormRun& run) {
    BlockMatch b{.client = client, .run = run};
    check(b);
  };
}

}  // namespace

std::vector<ReferenceCheck> block_match_coarse_checks() {
  return {
      {"CoarseSearchMatchesItsReference", in_form(coarse_search_matches_its_reference)},
      {"CoarseSearchFindsAShiftAndScalesIt", in_form(coarse_search_finds_a_shift_and_scales_it)},
      {"TiesGoToTheFirstCandidateUnlessTheSeedTies",
       in_form(ties_go_to_the_first_candidate_unless_the_seed_ties)}};
}

std::vector<ReferenceCheck> block_match_fine_checks() {
  return {{"FineSearchMatchesItsReferenceWithAndWithoutSeeds",
           in_form(fine_search_matches_its_reference_with_and_without_seeds)},
          {"SumsOfFullPrecisionNoiseAddInTheReferenceOrder",
           in_form(sums_of_full_precision_noise_add_in_the_reference_order)},
          {"TheLargestBlocksAndSearchMatchTheReference",
           in_form(the_largest_blocks_and_search_match_the_reference)},
          {"TheStillWindowMatchesItsReference", in_form(the_still_window_matches_its_reference)},
          {"ConfidenceAtItsWorkedPoints", in_form(confidence_at_its_worked_points)},
          {"AFrameSmallerThanOneBlockStillMatches",
           in_form(a_frame_smaller_than_one_block_still_matches)}};
}

}  // namespace lumivex::test::kernels::motion
