// The collaborative filter's device functions, one family at a time, run on
// the Vulkan device through small test kernels and compared with their
// definitions: eight-lane identities, sums, transposes and insertions; the
// DCT basis and transforms and the guarded reciprocal; packed positions,
// window clamping and the fixed-point scatter.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "kernels/collab/transforms.hpp"
#include "lumivex-core/kernels/collab/device_test.hpp"
#include "lumivex-core/kernels/collab/packed_sums.hpp"
#include "lumivex-core/kernels/collab/reference.hpp"
#include "lumivex-core/kernels/collab/test_kernels.hpp"
#include "support/device.hpp"

namespace lumivex::test::kernels::collab {
namespace {

using test::read_back;
using test::upload;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using CollabDeviceFunctions = CollabDeviceTest;

// A best-eight list and the four candidates offered to it, one per group.
struct InsertCase {
  const char* what;
  BestEight list;
  std::array<ListEntry, 4> candidates;
};

// Numbers the positions upwards from first_pos, so an entry that has moved can be told by its
// position. The distances are taken as given and must already ascend.
BestEight ascending(std::array<float, 8> d, uint32_t first_pos) {
  BestEight l;
  for (uint32_t i = 0; i < 8; ++i) l[i] = {d[i], first_pos + i};
  return l;
}

std::vector<InsertCase> insert_cases() {
  // Fills the candidate places a case doesn't need: a NaN distance must not enter a list, so the
  // expected result stays that of the real candidates.
  const ListEntry none{kNaN, 999};
  std::vector<InsertCase> cases = {
      {"empty list takes a candidate in lane 0", BestEight{}, {{{5.0f, 77}, none, none, none}}},
      {"a best candidate shifts every entry",
       ascending({1, 2, 3, 4, 5, 6, 7, 8}, 101),
       {{{0.5f, 200}, none, none, none}}},
      {"a tie goes behind the equal entry",
       ascending({1, 2, 3, 5, 6, 7, 8, 9}, 101),
       {{{3.0f, 300}, none, none, none}}},
      {"worst-equal, worse, NaN and infinity change nothing",
       ascending({1, 2, 3, 4, 5, 6, 7, 8}, 101),
       {{{8.0f, 400}, {9.0f, 401}, {kNaN, 402}, {kInf, 403}}}},
      {"equal candidates keep their order",
       BestEight{},
       {{{4.0f, 1}, {2.0f, 2}, {2.0f, 3}, {1.0f, 4}}}},
      {"the reference stays first",
       BestEight{},
       {{{0.0f, 11}, {-1.0e38f, 12}, {0.0f, 13}, {0.0f, 14}}}},
  };
  // Further groups: pseudo-random lists and candidates with many ties.
  uint32_t seed = 12345;
  // A linear congruential generator modulo 2^32 with a fixed start, so each run sees the same
  // cases. The shift drops the low bits, which repeat after short periods in such a generator.
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  // The test below reads cases[g] for 16 groups, so this count and its kGroups must change
  // together.
  while (cases.size() < 16) {
    InsertCase c{"random", BestEight{}, {}};
    // Building the list by insertion keeps it sorted and leaves at least three lanes in their
    // initial state. Distances of 0 to 5 here and 0 to 6 for the candidates make ties frequent.
    for (int k = 0; k < 5; ++k)
      insert_candidate(c.list, static_cast<float>(next() % 6), next() % 1000);
    for (auto& cand : c.candidates) cand = {static_cast<float>(next() % 7), next() % 1000};
    cases.push_back(c);
  }
  return cases;
}

TEST_F(CollabDeviceFunctions, EightLanePrimitives) {
  // Sixteen groups of eight units fill two workgroups of 64, which is the kGroups / 8 given to
  // run.
  constexpr uint32_t kGroups = 16, kUnits = kGroups * 8;
  std::vector<float> values(kUnits), blocks(kGroups * 64);
  for (uint32_t i = 0; i < kUnits; ++i) {
    // Group 0 holds 0 to 7, whose sum can be checked by hand. The others hold multiples of one
    // eighth between -1 and 1.75, whose sums a float represents exactly.
    values[i] = i < 8 ? static_cast<float>(i) : static_cast<float>((i * 37) % 23) * 0.125f - 1.0f;
  }
  // Each entry has its own value, so one that lands in the wrong place can't pass for another.
  for (uint32_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<float>(i);
  const std::vector<InsertCase> cases = insert_cases();
  std::vector<float> list_dist(kUnits), cand_dist(kGroups * 4);
  std::vector<uint32_t> list_pos(kUnits), cand_pos(kGroups * 4);
  for (uint32_t g = 0; g < kGroups; ++g) {
    for (uint32_t l = 0; l < 8; ++l) {
      list_dist[8 * g + l] = cases[g].list[l].dist;
      list_pos[8 * g + l] = cases[g].list[l].pos;
    }
    for (uint32_t c = 0; c < 4; ++c) {
      cand_dist[4 * g + c] = cases[g].candidates[c].dist;
      cand_pos[4 * g + c] = cases[g].candidates[c].pos;
    }
  }
  auto& gpu = client();
  // Sizes are in bytes: four 32-bit ids per unit, one sum per unit, and two results per list lane
  // for the plain and the gated form of the insertion.
  auto ids = zeros(kUnits * 16), sums = zeros(kUnits * 4), once = zeros(blocks.size() * 4),
       twice = zeros(blocks.size() * 4), out_dist = zeros(kUnits * 8), out_pos = zeros(kUnits * 8);
  run(plane_ops_kernel(), kGroups / 8,
      {upload(gpu, values), upload(gpu, blocks), upload(gpu, list_dist), upload(gpu, list_pos),
       upload(gpu, cand_dist), upload(gpu, cand_pos), ids, sums, once, twice, out_dist, out_pos});

  const auto id = read_back<uint32_t>(gpu, ids);
  for (uint32_t w = 0; w < kGroups / 8; ++w) {
    std::set<uint32_t> units;
    for (uint32_t u = 0; u < 64; ++u) {
      const uint32_t i = 64 * w + u;
      EXPECT_EQ(id[4 * i], u % 8) << "lane8 of unit " << u;
      // Compared modulo 8, as a subgroup may be wider than the eight-lane group. Lane 13 belongs
      // to unit 5 of its group, and the base checked next is 13 - 5 = 8.
      EXPECT_EQ(id[4 * i + 1] % 8, u % 8) << "subgroup lane of unit " << u;
      EXPECT_EQ(id[4 * i + 2], id[4 * i + 1] - u % 8) << "group_base of unit " << u;
      units.insert(id[4 * i + 3]);
    }
    EXPECT_EQ(units.size(), 64u) << "local_unit numbers every unit once";
  }

  const auto sum = read_back<float>(gpu, sums);
  for (uint32_t g = 0; g < kGroups; ++g) {
    const float* x = &values[8 * g];
    // Adds in pairs, then pairs of pairs. Float addition depends on its grouping in general, so
    // the bitwise comparison below relies on this order.
    const float want = ((x[0] + x[1]) + (x[2] + x[3])) + ((x[4] + x[5]) + (x[6] + x[7]));
    for (uint32_t l = 0; l < 8; ++l) {
      EXPECT_EQ(std::bit_cast<uint32_t>(sum[8 * g + l]), std::bit_cast<uint32_t>(want))
          << "group " << g << " lane " << l;
    }
  }
  EXPECT_EQ(sum[0], 28.0f);

  const auto t1 = read_back<float>(gpu, once);
  for (uint32_t g = 0; g < kGroups; ++g) {
    for (uint32_t r = 0; r < 8; ++r) {
      for (uint32_t c = 0; c < 8; ++c) {
        // Row r, column c of the result must be row c, column r of the input block.
        ASSERT_EQ(t1[64 * g + 8 * r + c], blocks[64 * g + 8 * c + r]) << g << " " << r << " " << c;
      }
    }
  }
  EXPECT_EQ(read_back<float>(gpu, twice), blocks);

  const auto dist = read_back<float>(gpu, out_dist);
  const auto pos = read_back<uint32_t>(gpu, out_pos);
  for (uint32_t g = 0; g < kGroups; ++g) {
    SCOPED_TRACE(std::string(cases[g].what) + ", group " + std::to_string(g));
    // The reference offers the four candidates one after the other. Their order matters on ties,
    // because an equal candidate goes behind the entry already there.
    BestEight want = cases[g].list;
    for (const ListEntry& c : cases[g].candidates) insert_candidate(want, c.dist, c.pos);
    for (uint32_t form = 0; form < 2; ++form) {
      for (uint32_t l = 0; l < 8; ++l) {
        // The two forms alternate within a lane: the plain result of group 2, lane 3 is at 2 * (8
        // * 2 + 3) = 38 and the gated one at 39.
        const uint32_t at = 2 * (8 * g + l) + form;
        EXPECT_EQ(dist[at], want[l].dist) << (form ? "gated" : "plain") << " lane " << l;
        EXPECT_EQ(pos[at], want[l].pos) << (form ? "gated" : "plain") << " lane " << l;
      }
    }
  }
  // The worked examples, spelled out.
  EXPECT_EQ(dist[2 * 8 * 2 + 2 * 3], 3.0f);
  // Group 2 is the tie case: the list's own 3.0 keeps lane 2 with position 103, and the candidate
  // at 300 takes lane 3.
  EXPECT_EQ(pos[2 * 8 * 2 + 2 * 3], 300u);
  // The insertion pushed the 9.0 out of the last lane, so the 8.0 moved there.
  EXPECT_EQ(dist[2 * 8 * 2 + 2 * 7], 8.0f);
  // Group 5: the distance of -1.0e38 sorts ahead of the zeros, although the zero at position 11
  // was offered first.
  EXPECT_EQ(pos[2 * 8 * 5], 12u);
}

TEST_F(CollabDeviceFunctions, DctBasisTransformsAndGuardedReciprocal) {
  constexpr uint32_t kGroups = 8, kUnits = 64;
  std::vector<float> rows(kUnits * 8), blocks(kGroups * 64);
  for (uint32_t i = 0; i < rows.size(); ++i) {
    // The remainder is cast to int before 20 is taken off, since the unsigned difference would
    // wrap. The values run from -1.25 to 1.25 in sixteenths.
    rows[i] = static_cast<float>(static_cast<int>((i * 7919) % 41) - 20) / 16.0f;
  }
  for (uint32_t k = 0; k < 8; ++k) rows[k] = 0.75f;  // unit 0: a constant row
  for (uint32_t i = 0; i < blocks.size(); ++i) {
    blocks[i] = static_cast<float>((i * 104729) % 53) / 64.0f;
  }
  for (uint32_t k = 0; k < 64; ++k) blocks[k] = 0.5f;  // group 0: a constant block
  const std::vector<float> recip_in = {4.0f, 0.0f, -3.0f, kInf, kNaN, -kInf, 1e-13f, 2.0f};
  std::vector<float> recip_all(kUnits, 1.0f);
  // Units 0 to 7 take the inputs of interest. The rest divide a plain 1.0, and their results
  // aren't compared.
  std::copy(recip_in.begin(), recip_in.end(), recip_all.begin());

  auto& gpu = client();
  auto basis = zeros(kUnits * 4), fwd1 = zeros(rows.size() * 4), inv1 = zeros(rows.size() * 4),
       fwd2 = zeros(blocks.size() * 4), inv2 = zeros(blocks.size() * 4), recips = zeros(kUnits * 4);
  run(transforms_kernel(), 1,
      {upload(gpu, rows), upload(gpu, blocks), upload(gpu, recip_all), basis, fwd1, inv1, fwd2,
       inv2, recips});

  const auto got_basis = read_back<float>(gpu, basis);
  const auto& b = core::kernels::collab::dct8_basis();
  for (uint32_t u = 0; u < 64; ++u) EXPECT_EQ(got_basis[u], static_cast<float>(b[u])) << u;
  // Entry 3 lies in the row of frequency 0, where each entry is 1 / sqrt(8).
  EXPECT_EQ(got_basis[3], 0.35355338f);

  const auto f1 = read_back<float>(gpu, fwd1);
  const auto i1 = read_back<float>(gpu, inv1);
  for (uint32_t u = 0; u < kUnits; ++u) {
    // The reference transform works in double, so the tolerance below has to cover the rounding of
    // the device's floats alone.
    std::array<double, 8> x;
    for (int k = 0; k < 8; ++k) x[k] = rows[8 * u + k];
    const auto y = dct8(x);
    for (int k = 0; k < 8; ++k) {
      EXPECT_NEAR(f1[8 * u + k], y[k], 2e-6) << "unit " << u << " frequency " << k;
      EXPECT_NEAR(i1[8 * u + k], rows[8 * u + k], 2e-6) << "unit " << u << " sample " << k;
    }
  }
  // An orthonormal transform gathers a constant row a into its first coefficient as sqrt(8) * a,
  // here about 2.1213.
  EXPECT_NEAR(f1[0], std::sqrt(8.0) * 0.75, 1e-6);

  const auto f2 = read_back<float>(gpu, fwd2);
  const auto i2 = read_back<float>(gpu, inv2);
  for (uint32_t g = 0; g < kGroups; ++g) {
    const std::vector<float> block(blocks.begin() + 64 * g, blocks.begin() + 64 * (g + 1));
    const auto want = dct2_as_lanes(block);
    for (uint32_t e = 0; e < 64; ++e) {
      EXPECT_NEAR(f2[64 * g + e], want[e], 1e-5) << "group " << g << " entry " << e;
      EXPECT_NEAR(i2[64 * g + e], block[e], 1e-5) << "group " << g << " entry " << e;
    }
  }
  EXPECT_NEAR(f2[0], 4.0, 1e-5);  // 8a for the constant block

  const auto r = read_back<float>(gpu, recips);
  const float floor_inverse = 1.0f / 1e-12f;
  // Finite inputs below 1e-12, including 0 and -3, count as 1e-12 and give its inverse. Infinities
  // and NaN give 0; negative infinity must therefore be caught before the floor applies.
  const std::vector<float> want = {0.25f, floor_inverse, floor_inverse, 0.0f,
                                   0.0f,  0.0f,          floor_inverse, 0.5f};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(r[i], want[i]) << "input " << recip_in[i];
}

// The inputs of group_aggregate_kernel's units.
struct ScatterInput {
  // Ten per unit, in the order px, py, pt, climit, x, y, element, add_weight, channel, slot.
  std::vector<uint32_t> uints;
  // One per unit, the value to clamp; scatter takes the number of units from this list's length.
  std::vector<int32_t> ints;
  // floats holds a value and then a weight for each unit; kaiser holds eight taps that the units
  // share.
  std::vector<float> floats, kaiser;
  float scale = 1.0f;
};

class CollabScatter : public CollabDeviceFunctions {
 protected:
  // Runs the units of `in` on accumulators (2 slots, STORED_CH 2) that hold
  // `start`, in the pair or the packed layout, and returns them in the
  // pair's terms; `positions` and `clamps` receive the units' other results.
  PairSums scatter(const ScatterInput& in, const PairSums& start, bool packed,
                   const gpu::GpuBuffer& positions, const gpu::GpuBuffer& clamps) {
    auto& gpu = client();
    const uint32_t count = static_cast<uint32_t>(in.ints.size());
    const std::vector<gpu::GpuBuffer> inputs = {upload(gpu, in.uints), upload(gpu, in.ints),
                                                upload(gpu, in.floats), upload(gpu, in.kaiser)};
    if (!packed) {
      // Uploads fresh copies of the starting sums, so a caller can run both layouts from the same
      // start.
      auto accum = upload(gpu, start.accum), wsum = upload(gpu, start.wsum);
      run(group_aggregate_kernel(false), 1,
          {inputs[0], inputs[1], inputs[2], inputs[3], accum, wsum, positions, clamps},
          {count, in.scale});
      return {read_back<int32_t>(gpu, accum), read_back<int32_t>(gpu, wsum)};
    }
    const PackedSums words = pack_sums(start, kAggregateStoredCh);
    auto accum = upload(gpu, words.accum), wsum = upload(gpu, words.words);
    run(group_aggregate_kernel(true), 1,
        {inputs[0], inputs[1], inputs[2], inputs[3], accum, wsum, positions, clamps},
        {count, in.scale});
    // Unpacking here lets a test hold both layouts against one set of expected sums.
    return unpack_sums({read_back<uint64_t>(gpu, wsum), read_back<int32_t>(gpu, accum)},
                       kAggregateStoredCh);
  }
};

TEST_F(CollabScatter, PackedPositionsClampsAndFixedPointScatter) {
  constexpr float kScale = 1024.0f;
  // The taps are exact binary fractions, and those at 3 and 4 are 1. Elements 27, 28, 35 and 36
  // therefore scatter with exactly the unit's own weight.
  const std::vector<float> kaiser = {0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 0.75f, 0.5f, 0.25f};
  struct Case {
    uint32_t px, py, pt;
    int32_t cv;
    uint32_t climit;
    float value, weight;
    uint32_t x, y, element, add_weight, channel, slot;
  };
  // Scatters: element 0 and 63 at the patch corners, element 8j + l at
  // (x + l, y + j); saturation of value and weight, a zero weight, weights
  // left out, ties to even, and several units adding to one pixel.
  const std::vector<Case> cases = {
      {0, 0, 0, -5, 100, 0.5f, 1.0f, 0, 0, 0, 1, 0, 0},
      {8191, 8191, 63, 0, 100, 0.5f, 1.0f, 8, 4, 63, 1, 1, 1},
      {5, 3, 2, 37, 100, 0.25f, 1.0f, 3, 2, 8 * 3 + 4, 1, 0, 0},
      {4000, 17, 9, 100, 100, 7.5f, 1.0f, 1, 1, 8 * 3 + 3, 1, 0, 1},
      {1, 8000, 16, 101, 100, 0.5f, 1.5f, 2, 3, 8 * 4 + 4, 1, 1, 0},
      {77, 88, 1, 57, 0, 0.5f, -0.2f, 2, 3, 8 * 4 + 3, 1, 0, 0},
      {0, 1, 0, -1, 0, 0.75f, 0.0f, 0, 0, 9, 1, 0, 1},
      {3, 3, 3, 3, 3, 0.5f, 1.0f, 5, 1, 8 * 3 + 4, 0, 1, 1},
      {9, 9, 9, 9, 9, 2.5f / kScale, 1.0f, 6, 0, 8 * 3 + 3, 0, 0, 0},
      {10, 10, 10, 10, 10, 3.5f / kScale, 1.0f, 6, 0, 8 * 3 + 3, 0, 1, 0},
      {11, 11, 11, 11, 11, -7.0f, 1.0f, 0, 0, 0, 1, 1, 0},
  };
  const uint32_t pixels = kAggregateWidth * kAggregateHeight;
  const uint32_t slots = 2, stored = kAggregateStoredCh;
  std::vector<uint32_t> uints;
  std::vector<int32_t> ints;
  std::vector<float> floats;
  for (const Case& c : cases) {
    // The order here must stay that of ScatterInput::uints.
    uints.insert(uints.end(), {c.px, c.py, c.pt, c.climit, c.x, c.y, c.element, c.add_weight,
                               c.channel, c.slot});
    ints.push_back(c.cv);
    floats.insert(floats.end(), {c.value, c.weight});
  }
  std::vector<int32_t> accum(size_t{slots} * pixels * stored), wsum(size_t{slots} * pixels);
  // Starting from sums that are mostly not zero tells adding to a pixel from overwriting it.
  for (size_t i = 0; i < accum.size(); ++i) accum[i] = static_cast<int32_t>(i % 5) - 2;
  for (size_t i = 0; i < wsum.size(); ++i) wsum[i] = static_cast<int32_t>(i % 3);
  std::vector<int32_t> want_accum = accum, want_wsum = wsum;
  // The first and the last case meet at pixel (0, 0) of slot 0 in different channels, and both add
  // their weight, so that weight sum takes two additions.
  for (const Case& c : cases) {
    const uint32_t row = c.element / 8, column = c.element % 8;
    // For the third case, element 28 is row 3, column 4; from x = 3, y = 2 it reaches column 7 of
    // row 5 in slot 0.
    const uint32_t q = c.slot * pixels + (c.y + row) * kAggregateWidth + c.x + column;
    const float w = c.weight * (kaiser[row] * kaiser[column]);
    // The weight is applied before the conversion, so saturation acts on the weighted value: the
    // first case adds 0.5 * 0.0625 * 1024 = 32.
    want_accum[size_t{q} * stored + c.channel] += to_fixed(w * c.value, kScale);
    // A unit with add_weight 0 changes the value sum and leaves the weight sum alone.
    if (c.add_weight != 0) want_wsum[q] += to_fixed_weight(w, kScale);
  }

  auto& gpu = client();
  auto packed = zeros(cases.size() * 12), clamped = zeros(cases.size() * 4);
  const PairSums got =
      scatter({.uints = uints, .ints = ints, .floats = floats, .kaiser = kaiser, .scale = kScale},
              {accum, wsum}, false, packed, clamped);
  // The packed layout from the same sums: the same sums, read in the
  // pair's terms.
  const PairSums got_packed =
      scatter({.uints = uints, .ints = ints, .floats = floats, .kaiser = kaiser, .scale = kScale},
              {accum, wsum}, true, zeros(cases.size() * 12), zeros(cases.size() * 4));

  const auto p = read_back<uint32_t>(gpu, packed);
  const auto cl = read_back<uint32_t>(gpu, clamped);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    // Thirteen bits each for px and py and six for pt fill the 32-bit word, which limits them to
    // 8191, 8191 and 63.
    EXPECT_EQ(p[3 * i], (c.pt << 26) | (c.py << 13) | c.px);
    EXPECT_EQ(p[3 * i + 1], c.pt);
    EXPECT_EQ(p[3 * i + 2], c.px | (c.py << 16));
    const int32_t lim = static_cast<int32_t>(c.climit);
    // The limit becomes signed first so that a negative cv compares as negative: with a limit of
    // 100, -5 gives 0 and 101 gives 100.
    EXPECT_EQ(cl[i], static_cast<uint32_t>(std::clamp(c.cv, 0, lim)));
  }
  EXPECT_EQ(p[0], 0u);
  // The second case has the three fields at their largest, so each bit of the word is set.
  EXPECT_EQ(p[3], 0xFFFFFFFFu);
  EXPECT_EQ(p[4], 63u);
  EXPECT_EQ(got.accum, want_accum);
  EXPECT_EQ(got.wsum, want_wsum);
  EXPECT_EQ(got_packed.accum, want_accum);
  EXPECT_EQ(got_packed.wsum, want_wsum);
  // The worked values: v 0.5 at weight 1 is 512 with weight 5120; 7.5 and
  // a weight of 1.5 saturate at 5 x 1024; ties round to even.
  EXPECT_EQ(to_fixed(0.5f, kScale), 512);
  EXPECT_EQ(to_fixed_weight(1.0f, kScale), 5120);
  EXPECT_EQ(to_fixed(7.5f, kScale), 5120);
  EXPECT_EQ(to_fixed_weight(1.5f, kScale), 5120);
  // A negative weight counts as zero instead of lowering the sum.
  EXPECT_EQ(to_fixed_weight(-0.2f, kScale), 0);
  EXPECT_EQ(to_fixed(2.5f / kScale, kScale), 2);
  EXPECT_EQ(to_fixed(3.5f / kScale, kScale), 4);
}

// One 64-bit add where the pair makes two: at the pair's largest sums the
// packed words still read as the pair's, the weight field carrying nothing
// into the value. Three units add a weight of 5 S (S = 2^27, taps of 1) and
// a value of -5 S to one pixel, three more +5 S to another, and two units of
// channel 1 reach its limit too; the sums start so that they end on the
// int32 limits: weights 2^31 - 1, values -2^31 and 2^31 - 1.
TEST_F(CollabScatter, PackedWordsHoldThePairsLargestSums) {
  constexpr float kScale = 134217728.0f;
  // Three steps make 2013265920, which an int32 holds; a fourth would overflow it.
  constexpr int32_t kStep = 671088640;  // 5 S
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  const uint32_t pixels = kAggregateWidth * kAggregateHeight, stored = kAggregateStoredCh;
  // Element 8 x 3 + 3 of a patch: row and column taps 1.
  const uint32_t element = 27;
  // Element 27 is row 3, column 3, so units at x = 0 reach pixel a in column 3 and units at x = 4
  // reach pixel b in column 7, both in row 3.
  const uint32_t a = 3 * kAggregateWidth + 3, b = 3 * kAggregateWidth + 7;
  ScatterInput in{.uints = {},
                  .ints = {},
                  .floats = {},
                  .kaiser = {0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 0.75f, 0.5f, 0.25f},
                  .scale = kScale};
  // Units of channel 1 add no weight, so the weight sum of pixel a takes three steps and not five.
  auto unit = [&](uint32_t x, float value, uint32_t channel) {
    in.uints.insert(in.uints.end(),
                    {0, 0, 0, 0, x, 0, element, channel == 0 ? 1u : 0u, channel, 0});
    in.ints.push_back(0);
    in.floats.insert(in.floats.end(), {value, 1.0f});
  };
  for (int i = 0; i < 3; ++i) {
    unit(0, -5.0f, 0);
    unit(4, 5.0f, 0);
  }
  unit(0, 5.0f, 1);
  unit(0, 5.0f, 1);
  PairSums start{std::vector<int32_t>(size_t{2} * pixels * stored, 0),
                 std::vector<int32_t>(size_t{2} * pixels, 0)};
  // Each start leaves room for exactly the steps to come: 2147483647 - 2013265920 = 134217727. One
  // unit more would pass the limit, and one less would miss it.
  start.wsum[a] = start.wsum[b] = kMax - 3 * kStep;
  start.accum[a * stored] = kMin + 3 * kStep;
  start.accum[b * stored] = kMax - 3 * kStep;
  // Two steps here, for the two units of channel 1.
  start.accum[a * stored + 1] = kMax - 2 * kStep;
  // Copied from the start, so the comparison also demands that the pixels no unit reaches, slot 1
  // included, stay as they were.
  PairSums want = start;
  want.wsum[a] = want.wsum[b] = kMax;
  want.accum[a * stored] = kMin;
  want.accum[b * stored] = kMax;
  want.accum[a * stored + 1] = kMax;
  const uint32_t units = static_cast<uint32_t>(in.ints.size());
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "pair");
    // The kernel needs the last two buffers bound, but their contents aren't read in this test.
    const PairSums got = scatter(in, start, packed, zeros(units * 12), zeros(units * 4));
    EXPECT_EQ(got.wsum, want.wsum);
    EXPECT_EQ(got.accum, want.accum);
  }
}

}  // namespace
}  // namespace lumivex::test::kernels::collab
