// The noise kernels against their CPU references, as the kernel registry
// runs them on every device, in every form of the kernel it lists, on tiny frames of a three-slot
// ring: each writes its own slot's region, every word of it, and nothing else of sentinel-filled
// buffers.
#include "lumivex-core/analysis/noise/kernel_checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernels/noise/nlm_noise_partial.hpp"
#include "kernels/noise/nlm_noise_reduce.hpp"
#include "kernels/noise/nlm_temporal_noise_matched.hpp"
#include "kernels/noise/nlm_temporal_noise_stats.hpp"
#include "kernels/noise/nlm_temporal_stats_zero.hpp"
#include "lumivex-core/analysis/noise/reference.hpp"
#include "support/device.hpp"

namespace lumivex::test::analysis::noise {
namespace {

namespace k = core::kernels::noise;
using test::expect_near_floats;
using test::expect_same_floats;
using test::read_back;
using test::upload;

constexpr float kSentinel = -7.0f;
constexpr uint32_t kSlots = 3;

// A ring whose lanes hold varied values in [0, 1] (not only dyadic ones, so
// the order of additions shows), the fourth lane included.
Ring varied_ring(uint32_t width, uint32_t height, uint32_t n, uint32_t seed) {
  Ring ring{width, height, n, kSlots, {}};
  ring.values.resize(size_t{kSlots} * width * height * n);
  uint32_t s = seed;
  for (float& v : ring.values) {
    s = s * 1664525u + 1013904223u;
    v = static_cast<float>((s >> 8) % 4096u) / 4095.0f;
  }
  return ring;
}

std::vector<float> slice(const std::vector<float>& v, size_t first, size_t count) {
  return std::vector<float>(v.begin() + static_cast<ptrdiff_t>(first),
                            v.begin() + static_cast<ptrdiff_t>(first + count));
}

// Every float outside [first, first + count) still holds the sentinel.
void expect_untouched_outside(const std::vector<float>& got, size_t first, size_t count,
                              const std::string& what) {
  for (size_t i = 0; i < got.size(); ++i) {
    if (i >= first && i < first + count) continue;
    ASSERT_EQ(got[i], kSentinel) << what << ": float " << i << " outside the region changed";
  }
}

struct PartialCase {
  uint32_t width, height, n, channels;
};

// Slot 1 of the ring is measured into partials that extend past the region
// and then reduced into entry 1 of a three-slot results buffer.
void partial_and_reduce(gpu::GpuClient& client, const PartialCase& c, kernels::FormRun& run) {
  const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + ", n " +
                           std::to_string(c.n) + ", " + std::to_string(c.channels) + " channels";
  SCOPED_TRACE(name);
  const Ring ring = varied_ring(c.width, c.height, c.n, c.width * 131 + c.height);
  const k::NlmNoisePartialInfo info{.n = c.n,
                                    .width = c.width,
                                    .height = c.height,
                                    .channels = c.channels,
                                    .block_x = 32,
                                    .block_y = 8};
  const uint32_t records = info.blocks_x() * info.blocks_y();
  auto input = upload(client, ring.values);
  auto partials = upload(client, std::vector<float>(4 * records + 8, kSentinel));
  auto results = upload(client, std::vector<float>(4 * kSlots, kSentinel));
  LMX_ASSERT_OK(launch(
      client, info,
      {.input = input.whole(), .partials = partials.view(0, 16 * records), .frame = 1}, run.form));
  LMX_ASSERT_OK(launch(client, k::NlmNoiseReduceInfo{.block = 256},
                       {.partials = partials.view(0, 16 * records),
                        .results = results.whole(),
                        .slot = 1,
                        .num_partials = records}));

  const std::vector<float> got = read_back<float>(client, partials);
  run.keep(name + ": partials", got);
  const std::vector<float> want = noise_partial_reference(ring, c.channels, 1);
  expect_same_floats(slice(got, 0, want.size()), want, "partials");
  expect_untouched_outside(got, 0, want.size(), "partials");
  for (uint32_t b = 0; b < records; ++b) {
    for (uint32_t lane = c.channels; lane < 4; ++lane) {
      ASSERT_EQ(got[4 * b + lane], 0.0f) << "lane " << lane << " of record " << b;
    }
  }
  const std::vector<float> totals = read_back<float>(client, results);
  expect_same_floats(slice(totals, 4, 4), noise_reduce_reference(want, records, 256), "totals");
  expect_untouched_outside(totals, 4, 4, "results");
}

// Frames with and without interior pixels, partial last block columns (33:
// a column holding only the frame's last column) and rows, every lane count,
// and a fourth lane that is not zero; rows of more blocks than one workgroup
// of the fewer-reads form takes (300: ten blocks, the last of twelve columns;
// 257: nine, the last of one).
void matches_the_reference_and_writes_only_its_records_and_entry(gpu::GpuClient& client,
                                                                 kernels::FormRun& run) {
  for (const PartialCase& c :
       {PartialCase{33, 9, 1, 1}, PartialCase{40, 17, 2, 2}, PartialCase{35, 10, 4, 3},
        PartialCase{2, 5, 1, 1}, PartialCase{3, 3, 4, 3}, PartialCase{300, 20, 2, 2},
        PartialCase{257, 11, 4, 3}}) {
    partial_and_reduce(client, c, run);
  }
}

// More records than threads: each thread strides over several, and the
// order of additions is the reference's.
void strides_over_more_records_than_threads(gpu::GpuClient& client) {
  constexpr uint32_t kRecords = 600;
  std::vector<float> records(4 * kRecords);
  for (size_t i = 0; i < records.size(); ++i) records[i] = static_cast<float>(i % 97) / 7.0f;
  auto partials = upload(client, records);
  auto results = upload(client, std::vector<float>(4 * kSlots, kSentinel));
  LMX_ASSERT_OK(launch(client, k::NlmNoiseReduceInfo{.block = 256},
                       {.partials = partials.whole(),
                        .results = results.whole(),
                        .slot = 2,
                        .num_partials = kRecords}));
  const std::vector<float> got = read_back<float>(client, results);
  expect_same_floats(slice(got, 8, 4), noise_reduce_reference(records, kRecords, 256), "totals");
  expect_untouched_outside(got, 8, 4, "results");
  // No record gives zeros.
  LMX_ASSERT_OK(launch(
      client, k::NlmNoiseReduceInfo{.block = 256},
      {.partials = partials.whole(), .results = results.whole(), .slot = 0, .num_partials = 0}));
  expect_same_floats(slice(read_back<float>(client, results), 0, 4), {0, 0, 0, 0}, "empty");
}

struct StatsCase {
  uint32_t width, height, n;
  bool luma_fields;
  bool shifted = false;  // blocks name matches away from their place
};

// Three regions of `words` floats holding the sentinel, each starting at a
// multiple of the storage-buffer offset alignment; the statistics kernels
// write the region of slot 1.
struct SlotRegions {
  gpu::GpuBuffer buffer;
  uint64_t words = 0;
  uint64_t first = 0;  // float where slot 1's region starts

  gpu::BufferView slot_one() const { return buffer.view(first * 4, words * 4); }
};

SlotRegions sentinel_regions(gpu::GpuClient& client, uint64_t words) {
  const uint64_t alignment = std::max<uint64_t>(client.props().storage_offset_alignment, 1);
  const uint64_t stride = (words * 4 + alignment - 1) / alignment * alignment;
  return {upload(client, std::vector<float>(kSlots * stride / 4, kSentinel)), words, stride / 4};
}

// Matched records of a width x height frame naming, when `shifted`, block
// b's match at (b mod 5 - 2, b / 5 mod 5 - 2), in its own frame for every
// fourth block; every other word is a sentinel the kernel must not read.
std::vector<float> match_records(uint32_t width, uint32_t height, uint32_t n, bool shifted) {
  const k::NlmTemporalNoiseMatchedInfo info{
      .n = n, .width = width, .height = height, .stored_ch = n};
  const uint64_t blocks = uint64_t{(width + 15) / 16} * ((height + 15) / 16);
  std::vector<float> words(blocks * info.record_len(), kSentinel);
  for (uint64_t b = 0; b < blocks; ++b) {
    float* at = words.data() + b * info.record_len() + info.shift_word();
    at[0] = shifted ? static_cast<float>(b % 5) - 2.0f : 0.0f;
    at[1] = shifted ? static_cast<float>(b / 5 % 5) - 2.0f : 0.0f;
    at[2] = shifted && b % 4 == 3 ? 1.0f : 0.0f;
  }
  return words;
}

// Slot 2 against each block's match into the region of slot 1 of a
// three-region buffer whose regions start at aligned strides; then that
// region is cleared.
void temporal_stats_case(gpu::GpuClient& client, const StatsCase& c, kernels::FormRun& run) {
  const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + ", n " +
                           std::to_string(c.n) + (c.luma_fields ? ", luma fields" : "") +
                           (c.shifted ? ", shifted" : "");
  SCOPED_TRACE(name);
  const Ring ring = varied_ring(c.width, c.height, c.n, c.width * 7 + c.height * 3 + c.n);
  const k::NlmTemporalNoiseStatsInfo info{.n = c.n,
                                          .width = c.width,
                                          .height = c.height,
                                          .stored_ch = c.n,
                                          .block = 16,
                                          .luma_fields = c.luma_fields};
  const uint64_t words = uint64_t{(c.width + 15) / 16} * ((c.height + 15) / 16) * info.record_len();
  auto input = upload(client, ring.values);
  const std::vector<float> match_words = match_records(c.width, c.height, c.n, c.shifted);
  auto matches = upload(client, match_words);
  const SlotRegions stats = sentinel_regions(client, words);
  LMX_ASSERT_OK(launch(client, info,
                       {.input = input.whole(),
                        .matches = matches.whole(),
                        .stats = stats.slot_one(),
                        .slot_new = 2,
                        .slot_prev = 1},
                       run.form));

  const std::vector<float> got = read_back<float>(client, stats.buffer);
  run.keep(name + ": stats", got);
  const std::vector<float> want = temporal_stats_reference(ring, 2, 1, c.luma_fields, match_words);
  const size_t first = stats.first;
  expect_untouched_outside(got, first, words, "stats");
  // The texture word divides by 24, which the device may round differently;
  // every other word is exact.
  std::vector<float> got_region = slice(got, first, words);
  std::vector<float> want_region = want;
  const uint32_t r = info.record_len();
  for (uint64_t b = 0; b < words / r; ++b) {
    for (uint32_t q = 0; q < 4; ++q) {
      const uint64_t at = b * r + 2 * c.n + 1 + 9 * q + 3;
      expect_near_floats({got_region[at]}, {want_region[at]}, 0.0f, 2.5e-7f, "texture word");
      got_region[at] = want_region[at] = 0.0f;
    }
  }
  expect_same_floats(got_region, want_region, "records");

  const auto zero = k::NlmTemporalStatsZeroInfo::for_length(static_cast<uint32_t>(words));
  LMX_ASSERT_OK(launch(client, zero, {.dst = stats.slot_one()}));
  const std::vector<float> cleared = read_back<float>(client, stats.buffer);
  expect_same_floats(slice(cleared, first, words), std::vector<float>(words, 0.0f), "cleared");
  expect_untouched_outside(cleared, first, words, "cleared stats");
}

// One block; partial blocks of one column (17) and of four (20) with
// quadrants outside the frame; a last block row of 8 (40) and of 9 rows;
// every lane count, with and without the quadrant fields; in place and at
// matches up to 2 pixels off, in either frame, some reaching past the edges;
// rows of more blocks than one workgroup of the fewer-reads form takes (150:
// ten blocks, the last of six columns; 137: nine, the last of one).
void temporal_stats_match_the_reference_inside_their_region_only(gpu::GpuClient& client,
                                                                 kernels::FormRun& run) {
  for (const StatsCase& c :
       {StatsCase{16, 16, 1, true}, StatsCase{17, 17, 1, false}, StatsCase{20, 40, 2, true},
        StatsCase{24, 9, 4, true}, StatsCase{33, 20, 4, false}, StatsCase{80, 48, 1, true, true},
        StatsCase{40, 40, 4, true, true}, StatsCase{150, 41, 1, true, true},
        StatsCase{137, 20, 2, false, true}}) {
    temporal_stats_case(client, c, run);
  }
}

// A static pair whose mean level rises by g = 1/64 per pixel to the right: no
// difference anywhere; in each full quadrant gx = g at its 49 gradient
// positions and gy = 0; the 2 x 2 cell means step by 2g across, so the 12
// horizontal steps sum to 48 g^2 and the texture word is 2 g^2.
void ramp_gives_its_gradient_and_texture_exactly(gpu::GpuClient& client, kernels::FormRun& run) {
  const float g = 1.0f / 64.0f;
  Ring ring{16, 16, 1, kSlots, std::vector<float>(kSlots * 256)};
  for (uint32_t s = 0; s < kSlots; ++s) {
    for (uint32_t i = 0; i < 256; ++i) ring.values[s * 256 + i] = 0.25f + g * (i % 16);
  }
  const k::NlmTemporalNoiseStatsInfo info{
      .n = 1, .width = 16, .height = 16, .stored_ch = 1, .block = 16, .luma_fields = true};
  auto input = upload(client, ring.values);
  auto matches = upload(client, match_records(16, 16, 1, false));
  auto stats = upload(client, std::vector<float>(39, kSentinel));
  LMX_ASSERT_OK(launch(client, info,
                       {.input = input.whole(),
                        .matches = matches.whole(),
                        .stats = stats.whole(),
                        .slot_new = 2,
                        .slot_prev = 1},
                       run.form));
  const std::vector<float> got = read_back<float>(client, stats);
  run.keep("stats", got);
  for (uint32_t w = 0; w < 3; ++w) EXPECT_EQ(got[w], 0.0f) << "base word " << w;
  for (uint32_t q = 0; q < 4; ++q) {
    const float* group = got.data() + 3 + 9 * q;
    EXPECT_EQ(group[0], 0.0f);
    EXPECT_EQ(group[1], 0.0f);
    EXPECT_EQ(group[3], 2.0f * g * g) << "quadrant " << q;
    EXPECT_EQ(group[6], 49.0f * g * g) << "quadrant " << q;
    EXPECT_EQ(group[7], 0.0f);
    EXPECT_EQ(group[8], 0.0f);
    EXPECT_EQ(group[4], 0.25f + g * (8 * (q % 2))) << "quadrant minimum";
    EXPECT_EQ(group[5], 0.25f + g * (8 * (q % 2) + 7)) << "quadrant maximum";
  }
}

struct MatchedCase {
  uint32_t width, height, n, radius;
  enum Kind { kMoved, kStriped, kRepeating, kTiled } kind = kMoved;
  uint32_t row_step = 1;  // the block rows measured
  // Slot 2 given as both slots: a frame with none before it.
  bool alone = false;
};

// Slot 2 against slot 1 into the region of slot 1 of a three-region buffer:
// exactly the reference, nothing outside. Moved: slot 2 is slot 1 moved by
// (-3, 2) with a little change of its own, so blocks choose shifts other
// than none. Striped: the even rows are flat, 0.25 and 0.5 in turn, the
// other way round in slot 2, and the odd rows varied: every shift of two rows
// up or down (and six) scores the same, and the choice among them decides
// what is measured. Repeating: slot 2 repeats every 5 columns and slot 1 is
// unrelated, so blocks away from the right edge take a shift of their own
// frame. The varied values include 0.0 and 1.0 and means on both sides of
// the band's edges. With a row step the rows measured hold the reference's
// records and the others are not written. Alone, slot 2 is measured against
// its own frame only: every block with a candidate there takes it, however
// well slot 1 matches. Tiled: both slots repeat every 4 columns and rows,
// each with a little change of its own, so a block matches equally at every
// multiple of 4 and its older frame's winner often lies on the edge: the best
// shift inside the edge takes its place (its frame word 2), and no block
// keeps an edge shift.
void matched_stats_case(gpu::GpuClient& client, const MatchedCase& c, kernels::FormRun& run) {
  const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + ", n " +
                           std::to_string(c.n) + ", radius " + std::to_string(c.radius) +
                           ", kind " + std::to_string(c.kind) + ", row step " +
                           std::to_string(c.row_step) + (c.alone ? ", alone" : "");
  SCOPED_TRACE(name);
  Ring ring = varied_ring(c.width, c.height, c.n, c.width * 5 + c.height + c.n);
  const Ring wobble = varied_ring(c.width, c.height, c.n, 11);
  for (uint32_t y = 0; y < c.height; ++y) {
    for (uint32_t x = 0; x < c.width; ++x) {
      const uint32_t sx = std::min(x + 3, c.width - 1), sy = y >= 2 ? y - 2 : 0;
      for (uint32_t k = 0; k < c.n; ++k) {
        float& older = ring.values[((1ull * c.height + y) * c.width + x) * c.n + k];
        float& newer = ring.values[((2ull * c.height + y) * c.width + x) * c.n + k];
        if (c.kind == MatchedCase::kStriped) {
          if (y % 2 == 0) older = y % 4 == 0 ? 0.25f : 0.5f, newer = y % 4 == 0 ? 0.5f : 0.25f;
        } else if (c.kind == MatchedCase::kRepeating) {
          newer = wobble.at(0, x % 5, y, k);
        } else if (c.kind == MatchedCase::kTiled) {
          const float tile = 0.2f + 0.6f * wobble.at(0, x % 4, y % 4, k);
          older = tile + 0.02f * wobble.at(0, (x * 7 + 3) % c.width, (y * 5 + 1) % c.height, k);
          newer = tile + 0.02f * wobble.at(0, (x * 3 + 5) % c.width, (y * 11 + 2) % c.height, k);
        } else {
          newer = ring.at(1, sx, sy, k) + 0.01f * wobble.at(0, x, y, k);
        }
      }
    }
  }
  const k::NlmTemporalNoiseMatchedInfo info{.n = c.n,
                                            .width = c.width,
                                            .height = c.height,
                                            .stored_ch = c.n,
                                            .radius = c.radius,
                                            .row_step = c.row_step};
  const uint64_t words = uint64_t{(c.width + 15) / 16} * ((c.height + 15) / 16) * info.record_len();
  auto input = upload(client, ring.values);
  const SlotRegions stats = sentinel_regions(client, words);
  LMX_ASSERT_OK(launch(client, info,
                       {.input = input.whole(),
                        .stats = stats.slot_one(),
                        .slot_new = 2,
                        .slot_prev = c.alone ? 2u : 1u},
                       run.form));
  const std::vector<float> got = read_back<float>(client, stats.buffer);
  run.keep(name + ": matched stats", got);
  expect_untouched_outside(got, stats.first, words, "matched stats");
  std::vector<float> want = matched_stats_reference(ring, 2, c.alone ? 2 : 1, c.radius);
  const uint64_t row_words = uint64_t{(c.width + 15) / 16} * info.record_len();
  for (uint64_t w = 0; w < words; ++w) {
    if ((w / row_words) % c.row_step != 0) want[w] = kSentinel;
  }
  expect_same_floats(slice(got, stats.first, words), want, "records");
  if (c.kind == MatchedCase::kTiled) {
    const float edge = static_cast<float>(c.radius);
    uint32_t stood_in = 0;
    for (uint64_t at = info.record_len() - 4; at < words; at += info.record_len()) {
      EXPECT_LT(std::fabs(got[stats.first + at]), edge) << "word " << at << ": a shift of x";
      EXPECT_LT(std::fabs(got[stats.first + at + 1]), edge) << "word " << at + 1 << ": of y";
      const float source = got[stats.first + at + 2];
      EXPECT_TRUE(source == 0.0f || source == 2.0f) << "word " << at + 2 << ": the older frame";
      stood_in += source == 2.0f;
    }
    EXPECT_GT(stood_in, 0u) << "a shift inside the edge stood in for its winner";
  }
  if (c.kind == MatchedCase::kRepeating || (c.alone && c.radius > 2)) {
    for (uint64_t at = info.record_len() - 2; at < words; at += info.record_len()) {
      if (c.alone || at == info.record_len() - 2) {
        EXPECT_EQ(got[stats.first + at], 1.0f) << "word " << at << ": matched in its own frame";
      }
    }
  }
}

// One block at the largest radius; partial blocks of one column and one row
// (17), of four columns (20) and of nine rows (24 x 9); every lane count;
// radius 1 to 8 (no shift of the own frame lies beyond 2 pixels at 2); ties;
// texture repeating within the search;
// repeats in the own frame; a frame alone, at every lane count and both
// forms' block layouts; rows of more blocks than one workgroup of the
// fewer-reads form takes, the last workgroup part full (150: ten blocks, the
// last of six columns; 136 at radius 5: nine); every second and every third
// block row, the last row measured partial (40: rows 0 and 2 of three; 56:
// rows 0 and 3 of four).
void matched_stats_match_the_reference_inside_their_region_only(gpu::GpuClient& client,
                                                                kernels::FormRun& run) {
  for (const MatchedCase& c :
       {MatchedCase{16, 16, 1, 8}, MatchedCase{17, 17, 1, 2}, MatchedCase{20, 40, 2, 8},
        MatchedCase{24, 9, 4, 8}, MatchedCase{33, 20, 4, 1},
        MatchedCase{48, 32, 1, 8, MatchedCase::kStriped},
        MatchedCase{64, 48, 1, 8, MatchedCase::kTiled},
        MatchedCase{48, 32, 2, 8, MatchedCase::kTiled},
        MatchedCase{40, 24, 2, 8, MatchedCase::kRepeating},
        MatchedCase{32, 16, 1, 6, MatchedCase::kRepeating}, MatchedCase{150, 40, 1, 8},
        MatchedCase{136, 20, 2, 5, MatchedCase::kRepeating},
        MatchedCase{150, 40, 1, 8, MatchedCase::kMoved, 2},
        MatchedCase{40, 56, 2, 8, MatchedCase::kRepeating, 3},
        MatchedCase{40, 24, 2, 8, MatchedCase::kRepeating, 1, true},
        MatchedCase{48, 32, 4, 8, MatchedCase::kMoved, 1, true},
        MatchedCase{150, 40, 1, 5, MatchedCase::kMoved, 1, true}}) {
    matched_stats_case(client, c, run);
  }
}

// A pan of (-3, 2) pixels with nothing else changing: a block whose match
// lies inside the frame measures no difference at all once the search
// reaches three pixels, and a difference when it does not. Samples whose two
// values both sit at a limit (a row of 0.0 and 1.0) are neither measured nor
// clipped; a sample inside the band with one value at a limit is clipped.
// The record ends with the shift and its frame.
void a_pan_within_reach_leaves_no_difference(gpu::GpuClient& client, kernels::FormRun& run) {
  constexpr uint32_t w = 48, h = 48;
  Ring ring = varied_ring(w, h, 1, 5);
  for (float& v : ring.values) v = 0.1f + 0.8f * v;  // inside the band
  // Row 15 of the old frame from column 19 on alternates 0.0 and 1.0; it
  // becomes row 17 from column 16 on in the new frame. Row 19 of the new
  // frame (odd, inside block (1, 1)) holds 1.0 at column 20 where the old
  // frame holds 0.5 at its match: clipped.
  for (uint32_t x = 19; x < w; ++x) ring.values[(1ull * h + 15) * w + x] = x % 2 ? 0.0f : 1.0f;
  ring.values[(1ull * h + 17) * w + 23] = 0.5f;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      ring.values[(2ull * h + y) * w + x] =
          ring.at(1, std::min(x + 3, w - 1), y >= 2 ? y - 2 : 0, 0);
    }
  }
  ring.values[(2ull * h + 19) * w + 20] = 1.0f;
  auto input = upload(client, ring.values);
  const core::kernels::noise::NlmTemporalNoiseMatchedInfo one_lane{
      .n = 1, .width = w, .height = h, .stored_ch = 1, .radius = 3};
  const uint32_t record = one_lane.record_len(), centre = 4 * record;  // block (1, 1) of 3 x 3
  for (uint32_t radius : {3u, 2u}) {
    const std::string name = "radius " + std::to_string(radius);
    SCOPED_TRACE(name);
    auto stats = upload(client, std::vector<float>(9 * record, kSentinel));
    LMX_ASSERT_OK(launch(
        client,
        k::NlmTemporalNoiseMatchedInfo{
            .n = 1, .width = w, .height = h, .stored_ch = 1, .radius = radius},
        {.input = input.whole(), .stats = stats.whole(), .slot_new = 2, .slot_prev = 1}, run.form));
    const std::vector<float> got = read_back<float>(client, stats);
    run.keep(name + ": records", got);
    expect_same_floats(got, matched_stats_reference(ring, 2, 1, radius), "records");
    if (radius == 3) {
      const float* rec = got.data() + centre;
      EXPECT_EQ(rec[0], 0.0f);
      EXPECT_EQ(rec[1], 0.0f);
      EXPECT_EQ(rec[2], 8.0f * 16 - 16 - 1) << "odd rows but row 17 and the clipped sample";
      EXPECT_EQ(rec[4], 8.0f * 15 - 15 - 2) << "pairs of measured neighbours";
      EXPECT_EQ(rec[6], 256.0f - 16 - 1) << "every row's measured samples";
      EXPECT_EQ(rec[7], 1.0f) << "one clipped sample";
      EXPECT_EQ(rec[8], 0.25f) << "at the match only the clipped sample differs, by 0.5";
      EXPECT_EQ(rec[9], 8.0f * 16) << "every pixel of the odd rows, measured or not";
      EXPECT_EQ(rec[one_lane.record_len() - 4], 3.0f);
      EXPECT_EQ(rec[one_lane.record_len() - 3], -2.0f);
      EXPECT_EQ(rec[one_lane.record_len() - 2], 0.0f) << "matched in the older frame";
      EXPECT_EQ(rec[one_lane.record_len() - 1], 0.0f) << "its score: no difference";
      // The top-right block's match runs past the frame's right edge: those
      // pixels are left out, and what remains matches.
      EXPECT_EQ(got[2 * record + 1], 0.0f);
    } else {
      EXPECT_GT(got[centre + 1], 0.0f) << "out of reach: the difference remains";
    }
  }
}

// A step of one workgroup covers a region longer than its threads.
void grid_stride_covers_a_longer_region(gpu::GpuClient& client) {
  auto dst = upload(client, std::vector<float>(700, kSentinel));
  LMX_ASSERT_OK(launch(client, k::NlmTemporalStatsZeroInfo{.length = 600, .total_threads = 256},
                       {.dst = dst.whole()}));
  const std::vector<float> got = read_back<float>(client, dst);
  expect_same_floats(slice(got, 0, 600), std::vector<float>(600, 0.0f), "cleared");
  expect_untouched_outside(got, 0, 600, "past the length");
}

}  // namespace

std::vector<kernels::ReferenceCheck> noise_partial_checks() {
  return {{"MatchesTheReferenceAndWritesOnlyItsRecordsAndEntry",
           matches_the_reference_and_writes_only_its_records_and_entry}};
}

std::vector<kernels::ReferenceCheck> noise_reduce_checks() {
  return {{"StridesOverMoreRecordsThanThreads", strides_over_more_records_than_threads}};
}

std::vector<kernels::ReferenceCheck> temporal_noise_stats_checks() {
  return {{"MatchesTheReferenceInsideItsRegionOnly",
           temporal_stats_match_the_reference_inside_their_region_only},
          {"RampGivesItsGradientAndTextureExactly", ramp_gives_its_gradient_and_texture_exactly}};
}

std::vector<kernels::ReferenceCheck> temporal_noise_matched_checks() {
  return {{"MatchesTheReferenceInsideItsRegionOnly",
           matched_stats_match_the_reference_inside_their_region_only},
          {"APanWithinReachLeavesNoDifference", a_pan_within_reach_leaves_no_difference}};
}

std::vector<kernels::ReferenceCheck> temporal_stats_zero_checks() {
  return {{"GridStrideCoversALongerRegion", grid_stride_covers_a_longer_region}};
}

}  // namespace lumivex::test::analysis::noise
