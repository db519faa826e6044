// The words of the records the noise kernels write, defined once: the
// kernels' descriptions size their records and place their words with these,
// and the host's noise model (analysis/noise/layout.hpp) reads them with the
// same functions, so the two cannot disagree.
//
// Owns: kPartialRecordFloats, TemporalRecord, MatchedRecord. Depends on: the
// standard library only. Thread safety: values.
#pragma once

#include <cstdint>

namespace lumivex::core::kernels::noise {

// nlm_noise_partial: per block, per lane the sum of |residual|.
inline constexpr uint32_t kPartialRecordFloats = 4;

// nlm_temporal_noise_stats: per lane the sum of d and of d^2, the lane-0 lag
// sum, then four quadrant groups of nine words.
struct TemporalRecord {
  static constexpr uint32_t kQuadrantWords = 9;
  uint32_t stored_ch = 1;

  constexpr uint32_t group_start(uint32_t q) const {
    return 2 * stored_ch + 1 + kQuadrantWords * q;
  }
  constexpr uint32_t record_len() const { return group_start(4); }  // 2 stored_ch + 37
};

// nlm_temporal_noise_matched: per lane the sums of d and d^2 over the
// measured samples of the odd rows and their count; the lane-0 lag sum and
// its pairs; the lane-0 sum of d over every row's measured samples and its
// count; the clipped samples; the sum over the odd rows' samples of every
// lane's square, measured or not, and their count; four quadrant groups of
// six lane-0 words; the shift (sx, sy), its frame and its score.
struct MatchedRecord {
  static constexpr uint32_t kQuadrantWords = 6;
  uint32_t stored_ch = 1;

  constexpr uint32_t square_word(uint32_t lane) const { return stored_ch + lane; }
  constexpr uint32_t count_word(uint32_t lane) const { return 2 * stored_ch + lane; }
  constexpr uint32_t lag_word() const { return 3 * stored_ch; }
  constexpr uint32_t pairs_word() const { return 3 * stored_ch + 1; }
  constexpr uint32_t mean_word() const { return 3 * stored_ch + 2; }
  constexpr uint32_t mean_count_word() const { return 3 * stored_ch + 3; }
  constexpr uint32_t clipped_word() const { return 3 * stored_ch + 4; }
  constexpr uint32_t whole_square_word() const { return 3 * stored_ch + 5; }
  constexpr uint32_t whole_count_word() const { return 3 * stored_ch + 6; }
  constexpr uint32_t quadrant_start(uint32_t q) const {
    return 3 * stored_ch + 7 + kQuadrantWords * q;
  }
  // The sums one row files: the words before the quadrants, then one group
  // for each half of the row.
  constexpr uint32_t row_terms() const { return quadrant_start(2); }   // 3 stored_ch + 19
  constexpr uint32_t shift_word() const { return quadrant_start(4); }  // sx, then sy
  // 1: its own frame; 2: the older frame, a shift inside the search's edge
  // standing in for a winner on it.
  constexpr uint32_t source_word() const { return shift_word() + 2; }
  // The chosen shift's score: the sum over the block's even rows and columns
  // of every lane's square, the sum the choice ranked.
  constexpr uint32_t score_word() const { return source_word() + 1; }
  constexpr uint32_t record_len() const { return score_word() + 1; }  // 3 stored_ch + 35
};

// The samples nlm_temporal_noise_matched ranks a block's shifts on, its even
// rows and columns: of a block of bw x bh pixels inside the frame, how many
// its score sums.
constexpr uint32_t matched_choice_samples(uint32_t bw, uint32_t bh) {
  return ((bw + 1) / 2) * ((bh + 1) / 2);
}

}  // namespace lumivex::core::kernels::noise
