// A CPU reference of nl4d_mv_regularise, written from its definition: the
// candidate set of a block, the cost of each candidate in the kernel's order
// of operations, the choice and the confidence.
//
// Owns: the reference functions. Depends on: the kernel's record only.
// Thread safety: pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kernels/motion/regularise.hpp"

namespace lumivex::test::kernels::motion::regularise {

struct Vec {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const Vec&, const Vec&) = default;
};

// The reference vector and the seven candidates of block (bx, by).
struct CandidateSet {
  Vec reference;
  std::array<Vec, 7> slots;
};
CandidateSet candidate_set(const core::kernels::motion::Nl4dMvRegulariseInfo& info,
                           const std::vector<int32_t>& mv_in, uint32_t bx, uint32_t by);

// The lower median of the first n values.
int32_t median_of(std::vector<int32_t> values, uint32_t n);

struct Regularised {
  std::vector<int32_t> mv;        // 2 per block
  std::vector<float> confidence;  // 1 per block
};
Regularised regularise_reference(const core::kernels::motion::Nl4dMvRegulariseInfo& info,
                                 const std::vector<float>& centre,
                                 const std::vector<float>& neighbour,
                                 const std::vector<int32_t>& mv_in, float lambda_pixel,
                                 float sad_noise_floor, float thsad);

}  // namespace lumivex::test::kernels::motion::regularise
