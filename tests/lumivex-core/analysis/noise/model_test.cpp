// The host noise model against the worked values of its definition:
// quantiles, block levels on tiny frames, the estimator, the correlation
// factor, the offset table, the static gate and coverage, the noise curve
// and the cell classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "analysis/noise/constants.hpp"
#include "analysis/noise/curve.hpp"
#include "analysis/noise/estimator.hpp"
#include "analysis/noise/layout.hpp"
#include "analysis/noise/reading.hpp"
#include "analysis/noise/spatial.hpp"
#include "analysis/noise/stats.hpp"
#include "analysis/noise/strength_map.hpp"
#include "analysis/noise/temporal.hpp"
#include "analysis/noise/truncation.hpp"
#include "lumivex-core/analysis/noise/reference.hpp"
#include "quality/photo_clip.hpp"
#include "streams/nlmeans/offset_lut.hpp"
#include "support/require.hpp"

namespace lumivex::core::analysis::noise {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(NoiseStats, QuantilesAndMedians) {
  struct Case {
    std::vector<float> v;
    float p25, median;
  };
  const Case cases[] = {
      {{3.0f}, 3.0f, 3.0f},
      {{1.0f, 2.0f}, 1.0f + 0.25f * 1.0f, (1.0f + 2.0f) * 0.5f},
      {{1.0f, 5.0f, 6.0f, 7.0f}, 1.0f + 0.75f * 4.0f, 5.5f},
      {{1, 2, 3, 4, 5}, 2.0f, 3.0f},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 3.0f, 5.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percentile_sorted(c.v, 0.25f), c.p25) << c.v.size() << " values";
    EXPECT_EQ(median_sorted(c.v), c.median) << c.v.size() << " values";
  }
  std::vector<float> v{3.0f, -0.0f, 0.0f, 1.0f};
  ASSERT_TRUE(sort_ascending(v));
  EXPECT_EQ(v, (std::vector<float>{-0.0f, 0.0f, 1.0f, 3.0f}));
  EXPECT_TRUE(std::signbit(v[0])) << "equal values keep their order";
  std::vector<float> with_nan{1.0f, kNaN, 0.5f};
  auto sorted = sort_ascending(with_nan);
  ASSERT_FALSE(sorted);
  EXPECT_EQ(sorted.error().message(), "noise stats are never NaN");
  std::vector<float> lone{kNaN};
  EXPECT_TRUE(sort_ascending(lone)) << "a single value is never compared";
}

TEST(NoiseLayout, BlockInteriorsAndRegions) {
  const SpatialGrid hd{1920, 1080};
  EXPECT_EQ(hd.blocks_x(), 60u);
  EXPECT_EQ(hd.blocks_y(), 135u);
  EXPECT_EQ(hd.interior_count(0, 0), 31u * 7u);
  EXPECT_EQ(hd.interior_count(59, 134), 31u * 7u);
  EXPECT_EQ(hd.interior_count(5, 5), 256u);
  EXPECT_EQ((SpatialGrid{33, 8}).interior_count(1, 0), 0u);
  EXPECT_EQ((SpatialGrid{32, 8}).interior_count(0, 0), 180u);
  EXPECT_EQ((SpatialGrid{2, 40}).interior_count(0, 1), 0u);
  EXPECT_EQ((SpatialGrid{1, 1}).interior_count(0, 0), 0u);
  // 16 x 16 with one lane: 39 words; a region of 156 bytes strides 160.
  const TemporalGrid one{16, 16, 1};
  EXPECT_EQ(one.region_words(), 39u);
  EXPECT_EQ(one.region_stride(16), 160u);
  EXPECT_EQ((TemporalGrid{17, 17, 4}).record_len(), 45u);
  EXPECT_EQ((TemporalGrid{17, 17, 4}).group_start(0), 9u);
  EXPECT_EQ((TemporalGrid{17, 17, 1}).block_width(1), 1u);
  // Regions past 4 GiB do not wrap.
  const TemporalGrid huge{65535, 65535, 4};
  EXPECT_EQ(huge.region_bytes(), uint64_t{4096} * 4096 * 45 * 4);
  // Matched records: 3 x lanes + 35 words, the quadrant groups after the
  // block's sums, the shift, its frame and its score last.
  const MatchedGrid matched{{40, 25, 4}};
  EXPECT_EQ(matched.record_len(), 47u);
  EXPECT_EQ(matched.region_words(), 3u * 2u * 47u);
  EXPECT_EQ(matched.count_word(1), 9u);
  EXPECT_EQ(matched.clipped_word(), 16u);
  EXPECT_EQ(matched.whole_square_word(), 17u);
  EXPECT_EQ(matched.whole_count_word(), 18u);
  EXPECT_EQ(matched.quadrant_start(3), 37u);
  EXPECT_EQ(matched.shift_word(), 43u);
  EXPECT_EQ(matched.source_word(), 45u);
  EXPECT_EQ(matched.score_word(), 46u);
}

// A slot's block records with the given residual sum in every real lane.
std::vector<float> records(uint32_t width, uint32_t height, float sum) {
  const SpatialGrid grid{width, height};
  std::vector<float> r(grid.region_floats(), 0.0f);
  for (size_t b = 0; b < grid.blocks(); ++b) r[4 * b] = r[4 * b + 1] = sum;
  return r;
}

TEST(SpatialLevel, PercentileOfBlockLevelsOnTinyFrames) {
  // No interior pixel at all.
  for (auto [w, h] : {std::pair{2u, 9u}, std::pair{40u, 2u}, std::pair{1u, 1u}}) {
    auto levels = sigma_block_p25_from_partials(records(w, h, 1.0f), 1, w, h);
    ASSERT_TRUE(levels);
    EXPECT_EQ(*levels, (std::array<float, 3>{0, 0, 0}));
  }
  // One block of 30 x 6 interior pixels.
  auto one = sigma_block_p25_from_partials(records(32, 8, 9.0f), 2, 32, 8);
  ASSERT_TRUE(one);
  const float level = (9.0f * 1.2533141f) / (180.0f * 6.0f);
  EXPECT_EQ(*one, (std::array<float, 3>{level, level, 0.0f}));
  // Width 33: the second block column holds no interior pixel and is skipped
  // though its record is not zero; the first has 31 x 6.
  auto narrow = sigma_block_p25_from_partials(records(33, 8, 9.0f), 1, 33, 8);
  ASSERT_TRUE(narrow);
  EXPECT_EQ(*narrow, (std::array<float, 3>{(9.0f * 1.2533141f) / (186.0f * 6.0f), 0.0f, 0.0f}));
  // Two blocks of 31 x 6: the lower level plus a quarter of the gap.
  std::vector<float> two = records(64, 8, 0.0f);
  two[0] = 31.0f * 6.0f * 3.0f;
  two[4] = 31.0f * 6.0f;
  auto pair = sigma_block_p25_from_partials(two, 1, 64, 8);
  ASSERT_TRUE(pair);
  const float a = (two[4] * 1.2533141f) / (186.0f * 6.0f);
  const float b = (two[0] * 1.2533141f) / (186.0f * 6.0f);
  EXPECT_EQ((*pair)[0], a + (b - a) * 0.25f);
  // A NaN record is the device's fault, returned.
  std::vector<float> bad = records(64, 16, 1.0f);
  bad[4] = kNaN;
  auto failed = sigma_block_p25_from_partials(bad, 1, 64, 16);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "noise stats are never NaN");
}

TEST(NoiseEstimator, FloorsSeedsAndBlends) {
  NoiseEstimator e;
  EXPECT_EQ(
      [&] {
        const auto h = e.update(std::vector<float>{0.0f, 0.01f}, false);
        return std::vector<float>(h.begin(), h.end());
      }(),
      (std::vector<float>{0.00039215686f, 0.01f}));
  const auto second = e.update(std::vector<float>{0.01f, 0.01f}, false);
  EXPECT_EQ(second[0], 0.0023137257f);
  EXPECT_FLOAT_EQ(second[1], 0.01f);
  // Fewer values blend the first ones and return the whole history; more
  // values ignore the extra ones.
  const float kept = second[1];
  EXPECT_EQ(e.update(std::vector<float>{1.0f}, false).size(), 2u);
  EXPECT_EQ((*e.history())[1], kept);
  EXPECT_EQ(e.update(std::vector<float>{1.0f, 1.0f, 1.0f}, false).size(), 2u);
  // A NaN or a value under the floor gives the floor, blended or replaced.
  EXPECT_EQ(e.update(std::vector<float>{kNaN, 0.0f}, true)[0], NoiseEstimator::kFloor);
  EXPECT_EQ(e.update(std::vector<float>{kNaN, 0.0f}, false)[0], NoiseEstimator::kFloor);
  EXPECT_EQ(e.update(std::vector<float>{0.5f, 0.25f}, true)[1], 0.25f);
  e.reset();
  EXPECT_FALSE(e.history());
  EXPECT_TRUE(e.update({}, false).empty());
  EXPECT_TRUE(e.history());
  EXPECT_TRUE(e.update(std::vector<float>{1.0f}, false).empty());
}

// A motion search's noise floor: sigma0 without a temporal reading, else
// sigma0 held to twice the reading, so a picture that moved without noise
// (a reading of none) trusts only what matches, whatever texture the frame
// level counts.
TEST(MatchNoiseLevel, TheFrameLevelRaisesTheReadingAtMostTwice) {
  const struct {
    float sigma0;
    std::optional<float> temporal;
    float expected;
  } cases[] = {
      {15.7f / 255, std::nullopt, 15.7f / 255},  // no reading: the folded level
      {15.7f / 255, 0.1f / 255, 0.2f / 255},     // moved without noise
      {10.0f / 255, 10.0f / 255, 10.0f / 255},   // the reading sets sigma0
      {16.0f / 255, 10.0f / 255, 16.0f / 255},   // texture within twice the reading
      {25.0f / 255, 10.0f / 255, 20.0f / 255},   // texture past it
      {0.0f, 3.0f / 255, 0.0f},                  // never above sigma0
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(match_noise_level(c.sigma0, c.temporal), c.expected)
        << c.sigma0 * 255 << " with " << (c.temporal ? *c.temporal * 255 : -1.0f);
  }
}

TEST(CorrelationFactor, PiecewiseLinearTable) {
  const std::pair<float, float> table[] = {
      {-1.0f, 1.0f}, {0.0f, 1.0f},       {0.2f, 1.0333333f}, {0.3f, 1.05f}, {0.4f, 1.15f},
      {0.5f, 1.25f}, {0.6f, 1.3833334f}, {0.65f, 1.45f},     {1.0f, 1.45f}, {kNaN, 1.45f},
  };
  for (auto [rho, factor] : table) EXPECT_FLOAT_EQ(correlation_factor(rho), factor) << rho;
}

TEST(SpatialOffsetTable, WorkedValues) {
  const auto s1 = streams::nlmeans::build_spatial_offset_lut(1, 0.5f, 1.0f);
  EXPECT_EQ(s1[1], 0.5f);
  EXPECT_FLOAT_EQ(s1[0], 0.62478578f);
  const auto s2 = streams::nlmeans::build_spatial_offset_lut(2, 0.3f, 1.0f);
  const std::vector<float> middle(s2.begin() + 10, s2.begin() + 15);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(middle[i], (std::vector<float>{0.91f, 0.70000005f, 0, 0.70000005f, 0.91f}[i]));
  }
  EXPECT_EQ(streams::nlmeans::build_spatial_offset_lut(2, 1.0f, 0.5f),
            std::vector<float>(25, 0.0f));
  EXPECT_EQ(streams::nlmeans::build_spatial_offset_lut(2, 0.3f, 0.0f),
            std::vector<float>(25, 0.0f));
  const auto s3 = streams::nlmeans::build_spatial_offset_lut(3, 0.4f, 0.2f);
  for (int dy = -3; dy <= 3; ++dy) {
    for (int dx = -3; dx <= 3; ++dx) {
      const float v = s3[7 * (3 + dy) + 3 + dx];
      EXPECT_EQ(v, s3[7 * (3 - dy) + 3 - dx]);
      EXPECT_EQ(v, s3[7 * (3 + dx) + 3 + dy]);
    }
  }
}

TEST(NoiseConstants, SigmaFloorIsTheF32Quotient) {
  EXPECT_EQ(kSigmaFloor, 0.0011764707f);
  EXPECT_NE(kSigmaFloor, static_cast<float>(0.3 / 255.0)) << "the double quotient rounds lower";
  EXPECT_EQ(std::nextafter(static_cast<float>(0.3 / 255.0), 1.0f), kSigmaFloor);
}

// In-place temporal records of one lane, all words at zero to begin with.
struct Records {
  TemporalGrid grid;
  std::vector<float> words;

  Records(uint32_t width, uint32_t height)
      : grid{width, height, 1}, words(grid.region_words(), 0.0f) {}
  float* rec(uint64_t b) { return words.data() + b * grid.record_len(); }
};

// Matched temporal records of one lane, each block matched in place: block
// b with the sums of d and d^2 over the samples of its odd rows, their count,
// the lag sum and its pairs, the sum of d over all its rows and its count,
// and no clipped sample; the records of blocks no helper touched count no
// sample at all.
struct Matched {
  MatchedGrid layout;
  std::vector<float> words;
  ClippedSamples clipped_rule = kLumaClipped;

  Matched(uint32_t width, uint32_t height)
      : layout{{width, height, 1}}, words(layout.region_words(), 0.0f) {}
  float* rec(uint64_t b) { return words.data() + b * layout.record_len(); }
  uint32_t bw(uint64_t b) const {
    return layout.blocks.block_width(static_cast<uint32_t>(b % layout.blocks.blocks_x()));
  }
  uint32_t bh(uint64_t b) const {
    return layout.blocks.block_height(static_cast<uint32_t>(b / layout.blocks.blocks_x()));
  }
  // A block that is static at its match, with noise level sigma and lag-1
  // correlation rho over its odd rows.
  void noisy(uint64_t b, float sigma, float rho = 0.0f) {
    const float var = 2.0f * sigma * sigma;
    const float samples = static_cast<float>(bw(b) * (bh(b) / 2));
    const float pairs = static_cast<float>((bw(b) - 1) * (bh(b) / 2));
    rec(b)[0] = 0.0f;
    rec(b)[1] = var * samples;
    rec(b)[layout.count_word(0)] = samples;
    rec(b)[layout.lag_word()] = rho * var * pairs;
    rec(b)[layout.pairs_word()] = pairs;
    rec(b)[layout.mean_word()] = 0.0f;
    rec(b)[layout.mean_count_word()] = static_cast<float>(bw(b) * bh(b));
  }
  // A block the search could not match: its mean difference far from zero.
  void moving(uint64_t b) { rec(b)[layout.mean_word()] = 0.5f * rec(b)[layout.mean_count_word()]; }
  // `share` of the block's samples inside the band cut by the limits, every
  // sample of its odd rows inside the band.
  void clipped(uint64_t b, float share) {
    const float measured = rec(b)[layout.count_word(0)];
    rec(b)[layout.clipped_word()] = share * measured / (1.0f - share);
    rec(b)[layout.whole_count_word()] = measured / (1.0f - share);
  }
  void shift(uint64_t b, float sx, float sy, float own = 0.0f) {
    rec(b)[layout.shift_word()] = sx;
    rec(b)[layout.shift_word() + 1] = sy;
    rec(b)[layout.source_word()] = own;
  }
  // Quadrant q of block b: `count` samples of noise sigma at `level`.
  void quadrant(uint64_t b, uint32_t q, float sigma, float level, float count = 32.0f) {
    float* w = rec(b) + layout.quadrant_start(q);
    w[0] = 0.0f;
    w[1] = 2.0f * sigma * sigma * count;
    w[2] = level * count;
    w[3] = level - 0.01f;
    w[4] = level + 0.01f;
    w[5] = count;
  }
  TemporalNoiseReading read(uint32_t channels = 1,
                            std::optional<QuadrantFields> quadrants = std::nullopt,
                            uint32_t row_step = 1, bool stand_ins = true) {
    const TemporalGrid& g = layout.blocks;
    auto r = temporal_noise_reading(words, channels, 1, g.width, g.height, quadrants, row_step,
                                    clipped_rule, stand_ins);
    EXPECT_TRUE(r) << r.error().chain();
    return r ? *r : TemporalNoiseReading{};
  }
};

TEST(TemporalReading, EmptyWhenNothingCanBeMeasured) {
  EXPECT_FALSE(Matched(0, 16).read().valid());
  EXPECT_FALSE(Matched(48, 32).read().valid()) << "a cleared region counts no sample";
  // A pair identical in place: every block at the floor.
  Matched same(48, 32);
  for (uint64_t b = 0; b < 6; ++b) same.noisy(b, 0.0f);
  EXPECT_FALSE(same.read().valid()) << "a repeated frame says nothing of the noise";
  // One block above the floor, one at it: no spread to trust.
  Matched one_above(32, 16);
  one_above.noisy(0, 0.01f);
  one_above.noisy(1, 0.0f);
  EXPECT_FALSE(one_above.read().valid());
  // A block whose mean difference at its match is exactly the limit is no
  // candidate, nor is a block shorter than 8 rows, which chose its match
  // from too few rows; the remaining one measures alone.
  Matched limit(32, 23);
  limit.noisy(0, 0.01f);
  limit.noisy(1, 0.01f);
  limit.rec(1)[limit.layout.mean_word()] = kStaticMeanLimit * 256.0f;
  limit.noisy(2, 0.01f);
  const auto alone = limit.read();
  ASSERT_TRUE(alone.valid());
  EXPECT_EQ(alone.stats->coverage, 0.25f);
  // With 8 rows the bottom block counts.
  Matched eight(32, 24);
  for (uint64_t b = 0; b < 3; ++b) eight.noisy(b, 0.01f);
  EXPECT_EQ(eight.read().stats->coverage, 0.75f);
}

// With a row step the reading takes the measured rows' blocks alone, and its
// coverage is their share of those rows: the rows between, which the kernel
// leaves unwritten, count for nothing (here they hold blocks that would
// move the median and the coverage). The row step of a reading that needs
// the level alone keeps at least 8 rows and 256 blocks.
TEST(TemporalReading, ARowStepReadsTheMeasuredRowsAlone) {
  Matched m(64, 96);  // 4 x 6 blocks
  for (uint64_t b = 0; b < 24; ++b) {
    const uint64_t row = b / 4;
    if (row % 3 == 0) {
      m.noisy(b, 0.01f + 0.001f * static_cast<float>(b % 4));
    } else {
      m.noisy(b, 0.05f);
      if (b % 2 == 0) m.moving(b);
    }
  }
  m.moving(0);
  const auto every = m.read();
  ASSERT_TRUE(every.valid());
  EXPECT_GT(every.stats->sigma_median[0], 0.02f) << "the rows between dominate every row";
  const auto sampled = m.read(1, std::nullopt, 3);
  ASSERT_TRUE(sampled.valid());
  EXPECT_NEAR(sampled.stats->sigma_median[0], 0.012f, 1e-6f);
  EXPECT_EQ(sampled.stats->coverage, 7.0f / 8.0f);
  EXPECT_FALSE(temporal_noise_reading(m.words, 1, 1, 64, 96, QuadrantFields{}, 2).has_value())
      << "the quadrant fields need every row";

  const auto step = [](uint32_t w, uint32_t h) {
    return sampled_row_step(TemporalGrid{.width = w, .height = h, .stored_ch = 1});
  };
  EXPECT_EQ(step(320, 180), 1u);
  EXPECT_EQ(step(640, 360), 3u);
  EXPECT_EQ(step(1920, 1080), 9u);
  EXPECT_EQ(step(16, 4000), 1u) << "one column: 256 blocks need every row";
}

// A picture that moved without noise: more than half of the candidates show
// none at a match away from their place (another shift, or their own
// frame), and the reading says so with levels of 0, where a repeated frame
// gives none. A few blocks that matched poorly (the bottom of a frame whose
// rows repeat) do not make that picture noisy.
TEST(TemporalReading, ANoiselessMovingPictureReadsNoNoise) {
  for (auto [sx, own, clean_blocks, valid] :
       {std::tuple{2.0f, 0.0f, 5u, true}, std::tuple{0.0f, 1.0f, 5u, true},
        std::tuple{2.0f, 0.0f, 4u, false}, std::tuple{0.0f, 0.0f, 5u, false}}) {
    SCOPED_TRACE(testing::Message()
                 << "shift " << sx << ", own " << own << ", " << clean_blocks << " of 8 clean");
    Matched m(64, 32);
    for (uint64_t b = 0; b < 8; ++b) {
      m.noisy(b, b < clean_blocks ? 0.0f : 0.02f + 0.001f * static_cast<float>(b));
      m.shift(b, b < clean_blocks ? sx : 1.0f, 0.0f, b < clean_blocks ? own : 0.0f);
    }
    const auto r = m.read();
    EXPECT_EQ(r.valid() && r.stats->sigma_median[0] == 0.0f, valid);
    if (valid) {
      EXPECT_EQ(r.stats->coverage, static_cast<float>(clean_blocks) / 8.0f);
      EXPECT_FALSE(r.curve);
    } else {
      EXPECT_TRUE(!r.valid() || r.stats->sigma_median[0] > 0.02f) << "the noisy blocks read";
    }
  }
}

TEST(TemporalReading, GateAtFiveTimesTheLowerQuartileAndTheFloor) {
  const float a = 0.01f;
  auto gate = [](std::vector<float> sigmas) {
    std::vector<StaticGateCandidate> c(sigmas.size());
    for (size_t i = 0; i < c.size(); ++i) c[i].gate_sigma = sigmas[i];
    auto accepted = accepted_static_blocks(c);
    EXPECT_TRUE(accepted);
    return accepted ? *accepted : std::nullopt;
  };
  // Exactly five times the quartile is accepted, one ulp more is not.
  auto at = gate({a, a, a, a, 5.0f * a, std::nextafter(5.0f * a, 1.0f)});
  ASSERT_TRUE(at);
  EXPECT_EQ(at->size(), 5u);
  // Exactly the floor is rejected, and with a spread above it the rest pass.
  auto floor = gate({kSigmaFloor, a, 2.0f * a});
  ASSERT_TRUE(floor);
  EXPECT_EQ(floor->size(), 2u);
  // Equal levels above the floor pass; plus one at the floor, nothing does.
  EXPECT_EQ(gate({a, a, a})->size(), 3u);
  EXPECT_FALSE(gate({a, a, a, 0.0f}));
  EXPECT_EQ(gate({})->size(), 0u);
  // A single block alone gives gate 5 sigma and is accepted.
  Matched single(16, 16);
  single.noisy(0, a);
  const auto reading = single.read();
  ASSERT_TRUE(reading.valid());
  EXPECT_FLOAT_EQ(reading.stats->sigma_median[0], a);
  EXPECT_EQ(reading.stats->coverage, 1.0f);
}

// Over noise alone every block's level is one estimate of the same noise, and
// the lower quartile of 128-sample estimates lies 4% below it: less the
// spread, the floor is the noise's own level again. Equal levels keep it.
TEST(TemporalReading, TheLowerQuartileOfNoiseAloneIsTheNoise) {
  const float sigma = 10.0f / 255.0f;
  std::mt19937 rng(83);
  std::normal_distribution<float> gauss(0.0f, kSqrt2 * sigma);
  Matched m(320, 176);
  const uint64_t blocks = m.layout.blocks.blocks();
  for (uint64_t b = 0; b < blocks; ++b) {
    double sum = 0.0, squares = 0.0;
    const int n = static_cast<int>(m.bw(b) * (m.bh(b) / 2));
    for (int i = 0; i < n; ++i) {
      const double d = gauss(rng);
      sum += d;
      squares += d * d;
    }
    const double var = (squares - sum * sum / n) / (n - 1);
    m.noisy(b, static_cast<float>(std::sqrt(var / 2.0)));
  }
  const auto reading = m.read();
  ASSERT_TRUE(reading.valid());
  EXPECT_NEAR(reading.stats->sigma_median[0], sigma, 0.01f * sigma);
  EXPECT_LT(reading.stats->sigma_p25[0], 0.97f * sigma);
  EXPECT_NEAR(reading.stats->sigma_floor[0], sigma, 0.015f * sigma);

  Matched equal(64, 64);
  for (uint64_t b = 0; b < 16; ++b) equal.noisy(b, sigma);
  const auto flat = equal.read();
  ASSERT_TRUE(flat.valid());
  EXPECT_FLOAT_EQ(flat.stats->sigma_floor[0], sigma);
}

TEST(TemporalReading, CoverageAndCorrelationLimits) {
  // 20 blocks, one static: coverage exactly 0.05 is valid; of 21, it is not.
  for (auto [blocks, valid] : {std::pair{20u, true}, std::pair{21u, false}}) {
    Matched r(16 * blocks, 16);
    for (uint32_t b = 1; b < blocks; ++b) r.moving(b);
    r.noisy(0, 0.01f, 0.25f);
    const auto reading = r.read();
    EXPECT_EQ(reading.valid(), valid) << blocks << " blocks";
    if (valid) {
      EXPECT_FLOAT_EQ(reading.stats->correlation, 0.25f);
    }
  }
  // A block without pairs (every other sample left out) gives no
  // correlation: alone, no reading.
  Matched edge(32, 16);
  edge.moving(0);
  edge.noisy(1, 0.01f);
  edge.rec(1)[edge.layout.pairs_word()] = 0.0f;
  EXPECT_FALSE(edge.read().valid());
  // It still counts as a level and stays out of the correlations;
  // correlations clamp into [0, 1]; an even count takes the mean of the
  // middle two levels.
  edge.noisy(0, 0.02f, -3.0f);
  const auto both = edge.read(1);
  ASSERT_TRUE(both.valid());
  EXPECT_EQ(both.stats->correlation, 0.0f);
  EXPECT_FLOAT_EQ(both.stats->sigma_median[0], (0.01f + 0.02f) * 0.5f);
  EXPECT_EQ(both.stats->sigma_median[1], 0.0f);
  EXPECT_FALSE(both.curve) << "no quadrant fields asked for";
  Matched high(16, 16);
  high.noisy(0, 0.01f, 4.0f);
  EXPECT_EQ(high.read().stats->correlation, 1.0f);
  // A shift or frame word no kernel writes (not a whole number, beyond any
  // reach, not a number, a frame word other than 0, 1 and 2) leaves its block
  // out.
  for (auto [word, value] : {std::pair{0u, 0.5f}, std::pair{0u, 65.0f}, std::pair{1u, kNaN},
                             std::pair{2u, 3.0f}, std::pair{2u, 0.5f}}) {
    Matched odd(32, 16);
    odd.noisy(0, 0.01f);
    odd.noisy(1, 0.03f);
    odd.rec(1)[odd.layout.shift_word() + word] = value;
    EXPECT_FLOAT_EQ(odd.read().stats->sigma_median[0], 0.01f) << word << ": " << value;
  }
}

// A block whose best match in the older frame lies on the edge of the search
// may have moved further: it is left out, one shift short of the edge it
// counts, and a match on the edge in its own frame counts too. A frame with
// more such blocks than static ones moved beyond the search, and gives no
// reading; as many of each still reads.
TEST(TemporalReading, MatchesOnTheEdgeOfTheSearchAreOutOfReach) {
  const float r = static_cast<float>(kMatchRadius);
  // The centre block of 3x3 reads 0.03 at its shift, two others 0.01 and 0.011.
  for (auto [sx, sy, own, counts] :
       {std::tuple{r - 1, 0.0f, 0.0f, true}, std::tuple{1 - r, r - 1, 0.0f, true},
        std::tuple{r, 0.0f, 0.0f, false}, std::tuple{-r, 0.0f, 0.0f, false},
        std::tuple{0.0f, r, 0.0f, false}, std::tuple{3.0f, -r, 0.0f, false},
        std::tuple{r, 0.0f, 1.0f, true}, std::tuple{r - 1, 1.0f, 2.0f, true}}) {
    Matched m(48, 48);
    m.noisy(0, 0.01f);
    m.noisy(1, 0.011f);
    m.noisy(4, 0.03f);
    m.shift(4, sx, sy, own);
    const auto reading = m.read();
    ASSERT_TRUE(reading.valid());
    EXPECT_FLOAT_EQ(reading.stats->sigma_median[0], counts ? 0.011f : 0.0105f)
        << sx << "," << sy << " own " << own;
  }
  for (auto [edge_blocks, valid] : {std::pair{4u, true}, std::pair{5u, false}}) {
    Matched m(48, 48);
    for (uint64_t b = 0; b < 9; ++b) m.noisy(b, 0.01f + 0.001f * static_cast<float>(b));
    for (uint64_t b = 0; b < edge_blocks; ++b) m.shift(b, r, -r);
    EXPECT_EQ(m.read().valid(), valid) << edge_blocks << " blocks on the edge";
  }
  // A shift that stood in for the edge's winner (frame word 2) counts as the
  // edge's winner would where its match shows the block moved: 4:2:0 chroma
  // of strokes a pixel wide under an odd pan matches nowhere.
  for (auto [stood_in, valid] : {std::pair{4u, true}, std::pair{5u, false}}) {
    Matched m(48, 48);
    for (uint64_t b = 0; b < 9; ++b) m.noisy(b, 0.01f + 0.001f * static_cast<float>(b));
    for (uint64_t b = 0; b < stood_in; ++b) {
      m.shift(b, 1.0f, r - 1, 2.0f);
      m.moving(b);
    }
    EXPECT_EQ(m.read().valid(), valid) << stood_in << " moved blocks stood in for the edge";
  }
  // Without stand-ins (chroma) such a block counts as the edge's winner,
  // still or not.
  for (bool stand_ins : {true, false}) {
    Matched m(48, 48);
    for (uint64_t b = 0; b < 9; ++b) m.noisy(b, 0.01f + 0.001f * static_cast<float>(b));
    for (uint64_t b = 0; b < 5; ++b) m.shift(b, 1.0f, r - 1, 2.0f);
    EXPECT_EQ(m.read(1, std::nullopt, 1, stand_ins).valid(), stand_ins);
  }
}

// Texture a pixel or two wide can match on the even samples the choice ranks
// while its odd rows differ by its whole contrast: such a block's level is the
// texture's, and it is left out. Its odd rows' mean square (every sample,
// measured or not) may reach four times the mean square the choice ranked,
// and a quarter of a code value squared besides, where the choice saw no
// difference at all. Records without those words (no sample) count.
TEST(TemporalReading, AMatchItsOddRowsDoNotBearOutIsLeftOut) {
  constexpr float kCode2 = 1.0f / (255.0f * 255.0f);
  // (mean square ranked, odd rows' mean square, whether the block counts)
  for (auto [chosen, measured, counts] :
       {std::tuple{2.0e-3f, 2.0e-3f, true}, std::tuple{2.0e-3f, 7.9e-3f, true},
        std::tuple{2.0e-3f, 8.1e-3f, false}, std::tuple{2.0e-3f, 0.2f, false},
        std::tuple{0.0f, 0.2f * kCode2, true}, std::tuple{0.0f, 0.3f * kCode2, false}}) {
    Matched m(48, 16);
    m.noisy(0, 0.01f);
    m.noisy(1, 0.011f);
    m.noisy(2, 0.03f);
    float* rec = m.rec(2);
    rec[m.layout.score_word()] = chosen * 64.0f;  // the 64 even samples of a whole block
    rec[m.layout.whole_square_word()] = measured * 128.0f;
    rec[m.layout.whole_count_word()] = 128.0f;
    const auto reading = m.read();
    ASSERT_TRUE(reading.valid());
    EXPECT_FLOAT_EQ(reading.stats->sigma_median[0], counts ? 0.011f : 0.0105f)
        << chosen << " ranked, " << measured << " measured";
  }
}

// A saturated picture: its flattest blocks are clipped, and their noise,
// cut short by the limits, reads low. A block with more than 1/32 of its
// samples inside the band cut by the limits is left out; one with exactly
// that share still counts, its level raised by what the cut took where the
// stream gives that back (chroma's, not luma's). Samples
// the band leaves out (a region saturated by the picture itself) do not
// count against their block, but a channel with fewer than 16 samples left
// gives its block no level.
TEST(TemporalReading, ClippedBlocksAreLeftOut) {
  Matched r(16 * 24, 16);
  for (uint64_t b = 0; b < 24; ++b) {
    const bool sky = b % 3 != 0;
    r.noisy(b, sky ? 0.006f : 0.01f);
    if (sky) r.clipped(b, 0.25f);
  }
  const auto unclipped = r.read();
  ASSERT_TRUE(unclipped.valid());
  EXPECT_FLOAT_EQ(unclipped.stats->sigma_median[0], 0.01f);
  EXPECT_FLOAT_EQ(unclipped.stats->coverage, 8.0f / 24.0f);
  for (uint64_t b = 0; b < 24; ++b) {
    if (b % 3 != 0) r.clipped(b, kMaxClippedShare);
  }
  EXPECT_FLOAT_EQ(r.read().stats->sigma_median[0], 0.006f);
  r.clipped_rule.give_back = true;
  EXPECT_FLOAT_EQ(r.read().stats->sigma_median[0], 0.006f * truncation_gain(kMaxClippedShare));
  // Beyond 1/8 a block gives back what 1/8 would.
  r.clipped_rule.max_share = kMaxClippedShareOfColour;
  for (uint64_t b = 0; b < 24; ++b) {
    if (b % 3 != 0) r.clipped(b, 0.2f);
  }
  EXPECT_FLOAT_EQ(r.read().stats->sigma_median[0], 0.006f * truncation_gain(kMaxGivenBackShare));
  for (auto [samples, counts] : {std::pair{16.0f, true}, std::pair{15.0f, false}}) {
    Matched few(32, 16);
    few.noisy(0, 0.01f);
    few.noisy(1, 0.03f);
    float* rec = few.rec(1);
    rec[1] = 2.0f * 0.03f * 0.03f * samples;
    rec[few.layout.count_word(0)] = samples;
    EXPECT_FLOAT_EQ(few.read().stats->sigma_median[0], counts ? 0.02f : 0.01f) << samples;
  }
}

// Noise near the top of the range, cut at 255 and rounded as a camera's
// samples are, measured as the matched kernel measures it: the difference of
// two frames over the pairs with neither value at a limit. The factor brings
// that level back to the noise's, from none clipped to a share of pairs a
// colour stream still measures.
TEST(TruncationGain, BringsACutLevelBackToTheNoise) {
  std::mt19937 rng(11);
  for (const float mean : {200.0f, 235.0f, 240.0f, 245.0f}) {
    for (const float sigma : {5.0f, 10.0f}) {
      std::normal_distribution<float> noise(mean, sigma);
      const auto sample = [&] { return std::clamp(std::round(noise(rng)), 0.0f, 255.0f); };
      double sum = 0.0, sq = 0.0, kept = 0.0, cut = 0.0;
      for (int i = 0; i < 400000; ++i) {
        const float a = sample(), b = sample();
        if (a == 255.0f || b == 255.0f) {
          cut += 1.0;
          continue;
        }
        sum += a - b;
        sq += double(a - b) * (a - b);
        kept += 1.0;
      }
      const double var = sq / kept - (sum / kept) * (sum / kept);
      const float share = static_cast<float>(cut / (cut + kept));
      if (share > 0.3f) continue;
      const float level = static_cast<float>(std::sqrt(var / 2.0));
      // The rounding adds 1/12 of a code value squared.
      const float truth = std::sqrt(sigma * sigma + 1.0f / 12.0f);
      EXPECT_NEAR(level * truncation_gain(share), truth, 0.015f * truth)
          << "mean " << mean << ", sigma " << sigma << ", share " << share << ", read " << level;
    }
  }
  EXPECT_EQ(truncation_gain(0.0f), 1.0f);
  EXPECT_EQ(truncation_gain(kNaN), 1.0f);
  EXPECT_GT(truncation_gain(0.25f), 1.2f);
  EXPECT_EQ(truncation_gain(0.9f), truncation_gain(0.5f));
}

// The record counts the clipped samples of all its lanes together: a lane
// that measured every sample of its odd rows keeps its level, while the
// lane whose samples the limits cut takes them all (blue: U at 240 clipped,
// V at 110 not).
TEST(TemporalReading, OnlyTheLaneTheLimitsCutIsRaised) {
  const MatchedGrid layout{{16 * 8, 16, 2}};
  std::vector<float> words(layout.region_words(), 0.0f);
  const float pixels = 16.0f * 8.0f, cut = 12.0f;
  for (uint64_t b = 0; b < 8; ++b) {
    float* rec = words.data() + b * layout.record_len();
    const float samples[2] = {pixels - cut, pixels};
    const float sigma[2] = {0.02f, 0.03f};
    for (uint32_t k = 0; k < 2; ++k) {
      rec[layout.square_word(k)] = 2.0f * sigma[k] * sigma[k] * samples[k];
      rec[layout.count_word(k)] = samples[k];
    }
    rec[layout.pairs_word()] = pixels - 8.0f;
    rec[layout.clipped_word()] = cut;
    rec[layout.whole_count_word()] = pixels;
    rec[layout.mean_count_word()] = 2.0f * pixels;
  }
  const auto r = temporal_noise_reading(words, 2, 2, 16 * 8, 16, std::nullopt, 1,
                                        ClippedSamples{kMaxClippedShareOfColour, true}, true);
  ASSERT_TRUE(r && r->valid());
  EXPECT_FLOAT_EQ(r->stats->sigma_median[0], 0.02f * truncation_gain(cut / pixels));
  EXPECT_FLOAT_EQ(r->stats->sigma_median[1], 0.03f);
}

// With the quadrant fields the curve comes from the quadrants of the blocks
// the reading accepted, measured at their matches, so their texture does not
// matter and noise twice the median still enters its bin; a block the gate
// turned away gives none, a block whose match its odd rows do not bear out
// gives its quadrants and no level.
TEST(TemporalReading, CurveFromTheAcceptedBlocksQuadrants) {
  constexpr uint32_t w = 128, h = 96;  // 48 blocks, 192 quadrants
  Records in_place(w, h);
  for (uint64_t b = 0; b < in_place.grid.blocks(); ++b) {
    for (uint32_t q = 0; q < 4; ++q) {
      float* g = in_place.rec(b) + in_place.grid.group_start(q);
      g[3] = 1.0f;  // strongly textured: no cell is flat
      g[4] = 0.1f;
      g[5] = 0.9f;
    }
  }
  const QuadrantFields fields{in_place.words, std::nullopt};
  // Noise growing with brightness: 0.005, 0.01 and 0.02 at levels 0.25, 0.5
  // and 0.75 (bins 4, 8 and 12), 64 quadrants each.
  const auto noisy_at = [](uint64_t b, uint32_t q) {
    const uint32_t i = static_cast<uint32_t>((b + q) % 3);
    return std::pair{0.005f * static_cast<float>(1 << i), 0.25f * static_cast<float>(1 + i)};
  };
  Matched r(w, h);
  for (uint64_t b = 0; b < r.layout.blocks.blocks(); ++b) {
    r.noisy(b, 0.01f);
    for (uint32_t q = 0; q < 4; ++q) r.quadrant(b, q, noisy_at(b, q).first, noisy_at(b, q).second);
  }
  const auto reading = r.read(1, fields);
  ASSERT_TRUE(reading.valid());
  ASSERT_TRUE(reading.curve);
  ASSERT_TRUE(reading.classes);
  EXPECT_EQ(reading.curve_report.stop, CurveStop::kBuilt);
  EXPECT_EQ(reading.curve_report.samples, 192u);
  EXPECT_EQ(reading.curve_report.populated, 3u);
  EXPECT_FLOAT_EQ(reading.curve->median_sigma, 0.01f);
  EXPECT_FLOAT_EQ(reading.curve->bins[4], 0.5f);
  EXPECT_FLOAT_EQ(reading.curve->bins[12], 2.0f);
  for (const auto& cell : reading.classes->cells) EXPECT_NE(cell.cell_class, QuarterCell::kFlat);
  // Blocks whose odd rows do not bear out their match (an edge a pixel off
  // on the even samples) give no level, but their quadrants that do (within
  // four times the mean square the choice ranked) still give the curve its
  // samples: here 30 of the 48 blocks, whose level would have been the
  // median; one quadrant beyond its block's bound is left out.
  Matched unconfirmed = r;
  for (uint64_t b = 0; b < 30; ++b) {
    unconfirmed.noisy(b, 0.02f);
    float* rec = unconfirmed.rec(b);
    rec[unconfirmed.layout.score_word()] = 2.0e-4f * 64.0f;  // noise of 0.01 where it chose
    rec[unconfirmed.layout.whole_square_word()] = 1.0e-2f * 128.0f;
    rec[unconfirmed.layout.whole_count_word()] = 128.0f;
  }
  const auto kept = unconfirmed.read(1, fields);
  ASSERT_TRUE(kept.valid());
  EXPECT_FLOAT_EQ(kept.stats->sigma_median[0], 0.01f);
  ASSERT_TRUE(kept.curve);
  EXPECT_EQ(kept.curve_report.blocks, 48u);
  EXPECT_EQ(kept.curve_report.samples, 192u);
  unconfirmed.quadrant(0, 0, 0.03f, 0.25f);
  const auto one_out = unconfirmed.read(1, fields);
  EXPECT_EQ(one_out.curve_report.unconfirmed, 1u);
  EXPECT_EQ(one_out.curve_report.samples, 191u);
  // Blocks the gate turns away (above 5 times the lower quartile) take their
  // quadrants with them: bin 12 goes, and so does the curve.
  Matched gated = r;
  for (uint64_t b = 0; b < 16; ++b) gated.noisy(b, 0.1f);
  for (uint64_t b = 16; b < gated.layout.blocks.blocks(); ++b) {
    for (uint32_t q = 0; q < 4; ++q) {
      if (noisy_at(b, q).second == 0.75f) gated.quadrant(b, q, 0.0f, 0.75f);
    }
  }
  const auto fewer = gated.read(1, fields);
  ASSERT_TRUE(fewer.valid());
  EXPECT_FALSE(fewer.curve);
  EXPECT_EQ(fewer.curve_report.stop, CurveStop::kTooFewBins);
  EXPECT_EQ(fewer.curve_report.blocks, 32u);
  // A stream that does not follow the curve (a chroma stream) still gets its
  // cells, judged against its samples' median alone.
  QuadrantFields chroma = fields;
  chroma.follows_curve = false;
  const auto judged = gated.read(1, chroma);
  EXPECT_FALSE(judged.curve);
  ASSERT_TRUE(judged.classes);
  EXPECT_EQ(judged.classes->cells.size(), 192u);
  // Without a reading there is no curve to report.
  EXPECT_EQ(Matched(w, h).read(1, fields).curve_report.stop, CurveStop::kNoReading);
}

CurveQuarter sample(float sigma, float level) { return {sigma, level, 0.1f, 0.9f}; }

void add_bin(std::vector<CurveQuarter>& s, float level, float sigma, size_t count) {
  for (size_t i = 0; i < count; ++i) s.push_back(sample(sigma, level));
}

TEST(NoiseCurve, BinsInterpolationAndShortages) {
  auto curve = [](const std::vector<CurveQuarter>& s) {
    auto c = build_noise_curve(s);
    EXPECT_TRUE(c);
    return c ? *c : std::nullopt;
  };
  EXPECT_FALSE(curve({}));
  EXPECT_FALSE(curve({sample(0.0f, 0.5f)}));
  std::vector<CurveQuarter> s;
  add_bin(s, 3.5f / 16, 0.01f, 32);
  add_bin(s, 7.5f / 16, 0.02f, 32);
  EXPECT_FALSE(curve(s)) << "two populated bins";
  add_bin(s, 12.5f / 16, 0.04f, 31);
  EXPECT_FALSE(curve(s)) << "31 samples do not populate a bin";
  add_bin(s, 12.5f / 16, 0.04f, 1);
  auto c = curve(s);
  ASSERT_TRUE(c);
  const float med = c->median_sigma;
  EXPECT_EQ(med, 0.02f);
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(c->bins[i], 0.01f / med) << i;
  for (int i = 12; i < 16; ++i) EXPECT_EQ(c->bins[i], 0.04f / med) << i;
  EXPECT_EQ(c->bins[7], 0.02f / med);
  EXPECT_EQ(c->bins[5], (0.01f + (0.02f - 0.01f) * 0.5f) / med);
  EXPECT_EQ(c->bins[10], (0.02f + (0.04f - 0.02f) * 0.6f) / med);

  // Bin edges: 1.0 and above in 15, 0.0625 in 1, negative levels in 0; the
  // limits themselves still enter.
  std::vector<CurveQuarter> edges;
  add_bin(edges, 1.0f, 0.03f, 32);
  add_bin(edges, 0.0625f, 0.02f, 32);
  for (int i = 0; i < 32; ++i) {
    edges.push_back({0.01f, -0.5f, kDarkLimit, kBrightLimit});
  }
  auto e = curve(edges);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->bins[0] * e->median_sigma, 0.01f);
  EXPECT_EQ(e->bins[1] * e->median_sigma, 0.02f);
  EXPECT_EQ(e->bins[15] * e->median_sigma, 0.03f);
  // Past the limits a sample counts for the median only.
  edges.back().min_level = std::nextafter(kDarkLimit, 0.0f);
  EXPECT_FALSE(curve(edges));
}

// A quadrant is a sample when it holds measured samples, did not move apart
// from its block (its mean difference within four standard errors of its
// noise, whatever the noise) and shows noise above the floor.
TEST(NoiseCurve, QuadrantSamplesOfAcceptedBlocks) {
  Matched r(32, 16);
  const float sigma = 0.01f, n = 32.0f;
  const float se = std::sqrt(2.0f * sigma * sigma / n);  // of the mean difference
  for (uint32_t q = 0; q < 4; ++q) r.quadrant(0, q, sigma, 0.5f);
  // Quadrants 1 and 2 with the same noise about a mean of 3.9 and 4.1
  // standard errors.
  for (auto [q, errors] : {std::pair{1u, 3.9f}, std::pair{2u, 4.1f}}) {
    const float mean = errors * se;
    r.rec(0)[r.layout.quadrant_start(q)] = mean * n;
    r.rec(0)[r.layout.quadrant_start(q) + 1] = (2.0f * sigma * sigma + mean * mean) * n;
  }
  r.quadrant(0, 3, 0.5f * kSigmaFloor, 0.5f);  // below the floor
  r.quadrant(1, 0, 0.05f, 0.25f);
  r.quadrant(1, 1, 0.05f, 0.25f, 0.0f);  // no measured sample
  r.quadrant(1, 2, 0.05f, 0.25f);        // block 1 is not listed below
  CurveReport report;
  const std::vector<uint64_t> blocks{0};
  const auto s = *collect_curve_quarters(blocks, r.words, 1, &report);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_FLOAT_EQ(s[0].sigma, sigma);
  EXPECT_FLOAT_EQ(s[1].sigma, sigma);
  EXPECT_EQ(s[0].level, 0.5f);
  EXPECT_EQ(s[0].min_level, 0.5f - 0.01f);
  EXPECT_EQ(report.moved, 1u);
  EXPECT_EQ(report.quiet, 1u);
  EXPECT_EQ(report.samples, 2u);
  // A record past the region is the caller's broken invariant.
  const std::vector<uint64_t> past{2};
  EXPECT_FALSE(collect_curve_quarters(past, r.words, 1));
}

// A map's record words: cell (cx, cy) of a width x height frame gets group
// words w0 .. w8.
struct CellRecords {
  TemporalGrid grid;
  std::vector<float> words;
  CellRecords(uint32_t w, uint32_t h) : grid{w, h, 1}, words(grid.region_words(), 0.0f) {}
  float* cell(uint32_t cx, uint32_t cy) {
    const uint64_t b = uint64_t{cy / 2} * grid.blocks_x() + cx / 2;
    return words.data() + b * grid.record_len() + grid.group_start(2 * (cy % 2) + cx % 2);
  }
  // A flat-looking full cell of level 0.5 and noise sigma.
  void flat(uint32_t cx, uint32_t cy, float sigma, float gxx = 1.0f, float gyy = 1.0f) {
    float* w = cell(cx, cy);
    w[0] = 0.0f;
    w[1] = 2.0f * sigma * sigma * 64.0f;
    w[2] = 0.5f * 64.0f;
    w[3] = 0.0f;
    w[4] = 0.4f;
    w[5] = 0.6f;
    w[6] = gxx;
    w[7] = gyy;
    w[8] = 0.0f;
  }
};

NoiseCurve unit_curve(float median) {
  NoiseCurve c;
  c.bins.fill(1.0f);
  c.median_sigma = median;
  return c;
}

uint8_t class_of(const QuarterMap& m, size_t cx, size_t cy) {
  return m.cells[cy * m.cols + cx].cell_class;
}

TEST(QuarterClasses, FlatTestsAndTheirLimits) {
  EXPECT_TRUE(classify_quarters({}, 1, 0, 16, unit_curve(0.01f), {})->cells.empty());
  // Width 20: cells of column 3 lie outside, those of column 2 are partial.
  CellRecords r(20, 16);
  for (uint32_t cx = 0; cx < 3; ++cx) {
    for (uint32_t cy = 0; cy < 2; ++cy) r.flat(cx, cy, 0.01f);
  }
  const float sigma = 0.01f;  // expected = 2.5 x 0.01: flat below it
  auto map = *classify_quarters(r.words, 1, 20, 16, unit_curve(0.01f), {});
  ASSERT_EQ(map.cols, 4u);
  ASSERT_EQ(map.rows, 2u);
  EXPECT_EQ(class_of(map, 0, 0), QuarterCell::kFlat);
  EXPECT_EQ(map.cells[0].level, 0.5f);
  EXPECT_EQ(class_of(map, 3, 0), QuarterCell::kNoData);
  r.cell(2, 0)[3] = 3.0e38f;  // what the kernel stores for a partial quadrant
  map = *classify_quarters(r.words, 1, 20, 16, unit_curve(0.01f), {});
  EXPECT_EQ(class_of(map, 2, 0), QuarterCell::kMeasured);
  EXPECT_EQ(map.cells[2].level, 0.5f * 64.0f / 32.0f)
      << "the level divides by the 32 pixels inside";

  // A cell compared at its block's match moved only when its mean difference
  // is beyond its own noise: at a sigma of 20/255 a mean of 3/255 is noise.
  CellRecords noisy(16, 16);
  const float strong = 20.0f / 255.0f;
  noisy.flat(0, 0, strong);
  noisy.cell(0, 0)[0] = 3.0f / 255.0f * 64.0f;
  noisy.cell(0, 0)[1] += 3.0f / 255.0f * 3.0f / 255.0f * 64.0f;
  EXPECT_EQ(class_of(*classify_quarters(noisy.words, 1, 16, 16, unit_curve(strong), {}), 0, 0),
            QuarterCell::kFlat);

  // Each test alone turns a flat cell into a measured one.
  struct Case {
    const char* name;
    int word;
    float value;
  };
  const float var64 = 2.0f * sigma * sigma * 64.0f;
  const Case cases[] = {
      {"dark minimum", 4, std::nextafter(kDarkLimit, 0.0f)},
      {"bright maximum", 5, std::nextafter(kBrightLimit, 1.0f)},
      {"moved: a mean beyond four standard errors", 0,
       4.01f * std::sqrt(2.0f * sigma * sigma / 64.0f) * 64.0f},
      {"texture at 0.55 sigma^2", 3, (sigma * 0.55f) * sigma},
      {"noise at the floor", 1, 2.0f * kSigmaFloor * kSigmaFloor * 64.0f},
      {"noise at the expected level", 1, var64 * 6.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CellRecords one(16, 16);
    one.flat(0, 0, sigma);
    one.cell(0, 0)[c.word] = c.value;
    const float measured = std::sqrt(one.cell(0, 0)[1] / 64.0f) / kSqrt2;
    if (c.word == 1 && measured > kSigmaFloor) {
      // The curve read at level 0.5 times 2.5 median: sigma must stay below.
      EXPECT_GE(measured, unit_curve(0.01f).bins[8] * 0.01f * 2.5f);
    }
    EXPECT_EQ(class_of(*classify_quarters(one.words, 1, 16, 16, unit_curve(0.01f), {}), 0, 0),
              QuarterCell::kMeasured);
  }
}

TEST(QuarterClasses, CurvePositionFollowsTheLevel) {
  // Flat when sigma < 2.5 x 0.004 x the curve at the level: the curve value
  // 1 is the boundary for sigma 0.01.
  auto flat_at = [](float level, float sigma, std::vector<std::pair<int, float>> bins) {
    NoiseCurve c = unit_curve(0.004f);
    for (auto [i, v] : bins) c.bins[i] = v;
    CellRecords r(16, 16);
    r.flat(0, 0, sigma);
    r.cell(0, 0)[2] = level * 64.0f;
    return class_of(*classify_quarters(r.words, 1, 16, 16, c, {}), 0, 0) == QuarterCell::kFlat;
  };
  // Levels up to 1/32 read bins[0].
  EXPECT_FALSE(flat_at(1.0f / 32.0f, 0.01f, {{0, 0.5f}, {1, 10.0f}}));
  EXPECT_FALSE(flat_at(0.0f, 0.01f, {{0, 0.5f}, {1, 10.0f}}));
  // Level 0.25 reads the mean of bins 3 and 4 (here 1): sigma 0.008 is flat,
  // 0.012 is not.
  EXPECT_TRUE(flat_at(0.25f, 0.008f, {{3, 0.0f}, {4, 2.0f}}));
  EXPECT_FALSE(flat_at(0.25f, 0.012f, {{3, 0.0f}, {4, 2.0f}}));
  // Levels from 31/32 read bins[15].
  EXPECT_TRUE(flat_at(31.0f / 32.0f, 0.01f, {{14, 0.5f}, {15, 2.0f}}));
}

// A cell is flat while its noise stays below the curve read at its level,
// times the median noise, times 2.5: just below that product it is flat, just
// above it is not. The product is worked out here in double from the curve.
TEST(QuarterClasses, NoiseLimitIsTheCurveAtTheLevelTimesTheMedianTimesTwoAndAHalf) {
  NoiseCurve curve;
  for (size_t i = 0; i < 16; ++i) curve.bins[i] = 0.6f + 0.1f * static_cast<float>(i);
  curve.median_sigma = 0.004f;
  const auto limit = [&](double level) {
    const double p = std::clamp(16.0 * level - 0.5, 0.0, 15.0);
    const size_t i = std::min<size_t>(static_cast<size_t>(p), 14);
    const double at = (double{curve.bins[i + 1]} - curve.bins[i]) * (p - i) + curve.bins[i];
    return at * curve.median_sigma * 2.5;
  };
  for (float level : {0.02f, 0.3f, 0.55f, 0.99f}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    for (double side : {1.0 - 1e-4, 1.0 + 1e-4}) {
      CellRecords r(16, 16);
      r.flat(0, 0, static_cast<float>(limit(level) * side));
      r.cell(0, 0)[2] = level * 64.0f;
      const auto map = *classify_quarters(r.words, 1, 16, 16, curve, {});
      EXPECT_EQ(class_of(map, 0, 0), side < 1.0 ? QuarterCell::kFlat : QuarterCell::kMeasured)
          << "noise " << side << " times the limit " << limit(level);
    }
  }
}

TEST(QuarterClasses, CoherentNeighbourhoodsDemoteFlatCells) {
  // A 48 x 48 frame: 6 x 6 cells, all flat with isotropic gradients, but one
  // corner cell with gradients along x only.
  CellRecords r(48, 48);
  for (uint32_t cy = 0; cy < 6; ++cy) {
    for (uint32_t cx = 0; cx < 6; ++cx) r.flat(cx, cy, 0.01f);
  }
  r.cell(0, 0)[6] = 1000.0f;
  r.cell(0, 0)[7] = 0.0f;
  const NoiseCurve curve = unit_curve(0.01f);
  for (std::optional<float> off : {std::optional<float>{}, std::optional<float>{1.0f}}) {
    const auto map = *classify_quarters(r.words, 1, 48, 48, curve, off);
    for (const auto& cell : map.cells) EXPECT_EQ(cell.cell_class, QuarterCell::kFlat);
  }
  const auto map = *classify_quarters(r.words, 1, 48, 48, curve, 0.5f);
  for (size_t cy = 0; cy < 6; ++cy) {
    for (size_t cx = 0; cx < 6; ++cx) {
      const bool near = cx <= 1 && cy <= 1;  // the neighbourhoods holding cell (0, 0)
      EXPECT_EQ(class_of(map, cx, cy), near ? QuarterCell::kMeasured : QuarterCell::kFlat)
          << cx << ", " << cy;
    }
  }
  // Cut 0 demotes every flat cell, a neighbourhood without gradients too;
  // measured cells stay measured.
  CellRecords still(16, 16);
  for (uint32_t c = 0; c < 4; ++c) still.flat(c % 2, c / 2, 0.01f, 0.0f, 0.0f);
  still.cell(1, 1)[4] = 0.0f;
  const auto all = *classify_quarters(still.words, 1, 16, 16, curve, 0.0f);
  for (const auto& cell : all.cells) EXPECT_EQ(cell.cell_class, QuarterCell::kMeasured);
}

// The second pass on textured input: the statistics of a noisy (sigma 20),
// still crop of each of two photographs (from the CPU reference of the kernel that
// writes them), classified at cuts across the range. A flat cell is demoted
// exactly when the coherence of its neighbourhood's summed gradient tensor
// reaches the cut, the coherence worked out here in double from the tensor's
// eigenvalues, (l1 - l2) / (l1 + l2), which weighs the cross term and the
// diagonal terms as the definition does. Real texture has gradients in every
// direction, so a coherence that weighs one term wrong moves cells across
// the cuts (synthetic gradients along an axis hide a wrong cross term).
TEST(QuarterClasses, APhotographsCellsAreDemotedAsTheirTensorsEigenvaluesSay) {
  constexpr uint32_t kW = 384, kH = 256;
  constexpr double kSigma = 20.0;
  size_t decided = 0, demoted = 0;
  for (const char* name : {"kodim05.ppm", "kodim13.ppm"}) {
    SCOPED_TRACE(name);
    const auto photo = quality::load_kodak(name);
    if (!photo) LMX_MISSING("the Kodak photographs of the test data are missing");
    const quality::LumaClip noisy =
        quality::add_noise(quality::pan_luma(*photo, kW, kH, 2, 200, 150, 0, 0), kSigma, 3);
    // Slot 1 against slot 2 in place, as the kernel measures a still pair.
    test::analysis::noise::Ring ring{kW, kH, 1, 3, std::vector<float>(3 * kW * kH, 0.0f)};
    for (uint32_t slot = 1; slot < 3; ++slot) {
      for (uint32_t i = 0; i < kW * kH; ++i) {
        ring.values[slot * kW * kH + i] = noisy.frames[slot - 1][i] / 255.0f;
      }
    }
    const std::vector<float> stats =
        test::analysis::noise::temporal_stats_reference(ring, 2, 1, true);
    NoiseCurve curve;
    curve.bins.fill(1.0f);
    curve.median_sigma = static_cast<float>(kSigma / 255.0);
    const QuarterMap first = *classify_quarters(stats, 1, kW, kH, curve, std::nullopt);
    const TemporalGrid grid{.width = kW, .height = kH, .stored_ch = 1};
    // The gradient words of a cell, in double.
    const auto gradient = [&](size_t cx, size_t cy) {
      const uint64_t b = uint64_t{cy / 2} * grid.blocks_x() + cx / 2;
      const float* w =
          stats.data() + b * grid.record_len() + grid.group_start(2 * (cy % 2) + cx % 2);
      return std::array<double, 3>{w[6], w[7], w[8]};
    };
    for (const float cut : {0.1f, 0.21f, 0.35f, 0.5f, 0.7f, 0.9f}) {
      SCOPED_TRACE(testing::Message() << "cut " << cut);
      const QuarterMap map = *classify_quarters(stats, 1, kW, kH, curve, cut);
      for (size_t cy = 0; cy < map.rows; ++cy) {
        for (size_t cx = 0; cx < map.cols; ++cx) {
          if (first.cells[cy * map.cols + cx].cell_class != QuarterCell::kFlat) continue;
          double sxx = 0, syy = 0, sxy = 0;
          for (size_t y = cy > 0 ? cy - 1 : 0; y <= std::min(cy + 1, map.rows - 1); ++y) {
            for (size_t x = cx > 0 ? cx - 1 : 0; x <= std::min(cx + 1, map.cols - 1); ++x) {
              if (first.cells[y * map.cols + x].cell_class == QuarterCell::kNoData) continue;
              const auto g = gradient(x, y);
              sxx += g[0];
              syy += g[1];
              sxy += g[2];
            }
          }
          const double half_spread = std::sqrt(0.25 * (sxx - syy) * (sxx - syy) + sxy * sxy);
          const double mean = 0.5 * (sxx + syy);
          const double coherence = mean <= 0.0 ? 0.0 : half_spread / mean;
          // Within rounding of the cut, 32-bit sums may fall either way.
          if (std::abs(coherence - cut) < 1e-4) continue;
          const bool want_demoted = coherence >= cut;
          EXPECT_EQ(map.cells[cy * map.cols + cx].cell_class,
                    want_demoted ? QuarterCell::kMeasured : QuarterCell::kFlat)
              << "cell " << cx << ", " << cy << ": coherence " << coherence;
          ++decided;
          demoted += want_demoted ? 1 : 0;
        }
      }
    }
  }
  // Enough flat cells on either side of the cuts that a coherence off by a
  // weight shows.
  EXPECT_GE(demoted, 200u);
  EXPECT_GE(decided - demoted, 200u);
}

}  // namespace
}  // namespace lumivex::core::analysis::noise
