// The Haar and variance ladders along a group's stack of members, as a
// dialect include: stack_haar_fwd, stack_haar_inv and stack_variance_ladder,
// built from the levels of the transforms include for lengths 8, 4 and 2.
//
// The member count k is a run-time value, the same in all lanes of a group:
// each level runs only when k reaches its length, so positions at and beyond
// the largest power of two not above k (and any position above 7) are never
// touched. For k a power of two the forward ladder is the orthonormal Haar
// transform of members 0 .. k - 1 with the group's mean term at position 0.
//
// Needs: kernels/collab/transforms.hpp's kTransformsSource before it.
// Depends on: nothing else. Thread safety: constants.
#pragma once

#include <string_view>

namespace lumivex::core::kernels::collab::fused {

inline constexpr std::string_view kStackLaddersSource = R"(
void stack_haar_fwd(ARRAY_PARAM(float, coef, 64), uint k) {
  if (k >= 8u) {
    haar_reg_fwd_level(coef, 8u);
  }
  if (k >= 4u) {
    haar_reg_fwd_level(coef, 4u);
  }
  if (k >= 2u) {
    haar_reg_fwd_level(coef, 2u);
  }
}

void stack_haar_inv(ARRAY_PARAM(float, coef, 64), uint k) {
  if (k >= 2u) {
    haar_reg_inv_level(coef, 2u);
  }
  if (k >= 4u) {
    haar_reg_inv_level(coef, 4u);
  }
  if (k >= 8u) {
    haar_reg_inv_level(coef, 8u);
  }
}

void stack_variance_ladder(ARRAY_PARAM(float, var, 8), uint k) {
  if (k >= 8u) {
    variance_reg_level(var, 8u);
  }
  if (k >= 4u) {
    variance_reg_level(var, 4u);
  }
  if (k >= 2u) {
    variance_reg_level(var, 2u);
  }
}
)";

}  // namespace lumivex::core::kernels::collab::fused
