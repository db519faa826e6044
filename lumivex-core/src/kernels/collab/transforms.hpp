// The collaborative filter's transforms: the orthonormal 8-point DCT-II with
// a workgroup-shared basis, one Haar (and noise-variance) level along a
// group's stack of eight members, and a guarded reciprocal, as dialect
// includes; and the host tables of the DCT.
//
// The basis is computed on the host in double precision and emitted as
// binary32 literals (a device's cosine is loose away from [-pi, pi]);
// fill_dct8_basis copies it into shared memory.
//
// Needs (the DCT include only): the basis source before it and one of the
// two forms of the basis: a shared float array `dct_basis` of 64 entries
// (entry 8k + n: row k is frequency k, column n sample n), filled behind one
// workgroup barrier, or the same values as literals.
// Depends on: nothing else. Thread safety: constants; the generated source is
// built once, on first use, thread-safely.
#pragma once

#include <array>
#include <string_view>

namespace lumivex::core::kernels::collab {

// B[k][n] = c(k) cos(pi (2n + 1) k / 16), c(0) = 1/sqrt(8), c(k) = 1/2, in
// double precision, entry 8k + n.
const std::array<double, 64>& dct8_basis();

// The variances of the eight DCT coefficients of a stationary unit-variance
// sequence whose correlation at lag d is rho^d; eight 1.0 for rho <= 0.
// Computed in double, each rounded to float; rho is not clamped.
std::array<float, 8> dct_noise_profile(float rho);

// Dialect text: dct8_basis_entry(i), the basis entry i as a float literal.
std::string_view dct8_basis_source();

// Dialect text: the DCT basis in shared memory, one form of where the
// transforms below take their basis: DCT8_BASIS(i) reads the shared
// `dct_basis`, which prepare_dct8_basis(unit) fills (unit 0 .. 63 writes
// entry `unit`) behind one workgroup barrier that every unit reaches. Needs
// the shared `dct_basis` and dct8_basis_source() before it.
inline constexpr std::string_view kDct8SharedBasisSource = R"(
#define DCT8_BASIS(i) dct_basis[i]
#define DCT8_SUM
void fill_dct8_basis(uint unit) {
  if (unit < 64u) {
    dct_basis[unit] = dct8_basis_entry(unit);
  }
}

void prepare_dct8_basis(uint unit) {
  fill_dct8_basis(unit);
  barrier();
}
)";

// Dialect text: the other form, the basis as literals: no shared array, no
// barrier, no read per multiply (which a CPU device pays for as a memory
// access). With literal factors a shader compiler may factor a common
// constant out of a sum (a b + a c to a (b + c)), so the sums are PRECISE:
// they stay those of the shared basis. Needs dct8_basis_source() before it.
inline constexpr std::string_view kDct8LiteralBasisSource = R"(
#define DCT8_BASIS(i) dct8_basis_entry(i)
#define DCT8_SUM PRECISE
void prepare_dct8_basis(uint unit) {}
)";

// Dialect text: dct8_reg_fwd and dct8_reg_inv. Needs one of the two basis
// forms above before it.
inline constexpr std::string_view kDct8Source = R"(
// regs[k] = sum over n of B[k][n] regs[n], n ascending.
void dct8_reg_fwd(ARRAY_PARAM(float, regs, 8)) {
  float tmp[8];
  UNROLL for (uint i = 0u; i < 8u; ++i) {
    tmp[i] = regs[i];
  }
  UNROLL for (uint k = 0u; k < 8u; ++k) {
    DCT8_SUM float acc = 0.0f;
    UNROLL for (uint n = 0u; n < 8u; ++n) {
      acc = acc + (DCT8_BASIS(8u * k + n) * tmp[n]);
    }
    regs[k] = acc;
  }
}

// regs[n] = sum over k of B[k][n] regs[k], k ascending: the inverse.
void dct8_reg_inv(ARRAY_PARAM(float, regs, 8)) {
  float tmp[8];
  UNROLL for (uint i = 0u; i < 8u; ++i) {
    tmp[i] = regs[i];
  }
  UNROLL for (uint n = 0u; n < 8u; ++n) {
    DCT8_SUM float acc = 0.0f;
    UNROLL for (uint k = 0u; k < 8u; ++k) {
      acc = acc + (DCT8_BASIS(8u * k + n) * tmp[k]);
    }
    regs[n] = acc;
  }
}
)";

// Dialect text: safe_reciprocal, haar_reg_fwd_level, haar_reg_inv_level and
// variance_reg_level, with HAAR_C. Needs nothing.
inline constexpr std::string_view kTransformsSource = R"(
// The Haar factor, the float nearest 1/sqrt(2). Each butterfly output is
// PRECISE: one addition, then one multiplication, which a Vulkan compiler
// would otherwise regroup across levels.
#define HAAR_C 0.707106769f

// 1 / max(x, lo) for a finite x, else 0. The test reads the exponent bits,
// which no finite-math assumption can fold away.
float safe_reciprocal(float x, float lo) {
  float r = 0.0f;
  bool finite = (floatBitsToUint(x) & 0x7f800000u) != 0x7f800000u;
  if (finite) {
    r = 1.0f / max(x, lo);
  }
  return r;
}

// One forward Haar level over stack positions 0 .. len - 1 of each of the
// eight columns (entry 8m + c: position m, column c): sums to the low half,
// differences (first minus second) to the high half. Positions len .. 7 keep
// their values.
void haar_reg_fwd_level(ARRAY_PARAM(float, coef, 64), uint len) {
  uint h = len / 2u;
  UNROLL for (uint c = 0u; c < 8u; ++c) {
    float x[8];
    UNROLL for (uint i = 0u; i < len; ++i) {
      x[i] = coef[8u * i + c];
    }
    UNROLL for (uint j = 0u; j < h; ++j) {
      float a = x[2u * j];
      float b = x[2u * j + 1u];
      PRECISE float s = (a + b) * HAAR_C;
      coef[8u * j + c] = s;
      PRECISE float d = (a - b) * HAAR_C;
      coef[8u * (h + j) + c] = d;
    }
  }
}

// The inverse of haar_reg_fwd_level with the same length.
void haar_reg_inv_level(ARRAY_PARAM(float, coef, 64), uint len) {
  uint h = len / 2u;
  UNROLL for (uint c = 0u; c < 8u; ++c) {
    float x[8];
    UNROLL for (uint i = 0u; i < len; ++i) {
      x[i] = coef[8u * i + c];
    }
    UNROLL for (uint j = 0u; j < h; ++j) {
      float lo = x[j];
      float hi = x[h + j];
      PRECISE float s = (lo + hi) * HAAR_C;
      coef[8u * (2u * j) + c] = s;
      PRECISE float d = (lo - hi) * HAAR_C;
      coef[8u * (2u * j + 1u) + c] = d;
    }
  }
}

// The noise variances of the outputs of one Haar level, for independent
// noise: both outputs of a pair get the pair's mean.
void variance_reg_level(ARRAY_PARAM(float, var, 8), uint len) {
  uint h = len / 2u;
  float v[8];
  UNROLL for (uint i = 0u; i < len; ++i) {
    v[i] = var[i];
  }
  UNROLL for (uint j = 0u; j < h; ++j) {
    float s = (v[2u * j] + v[2u * j + 1u]) * 0.5f;
    var[j] = s;
    var[h + j] = s;
  }
}
)";

}  // namespace lumivex::core::kernels::collab
