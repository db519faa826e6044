// Dialect test kernels: one small kernel per feature of the kernel dialect,
// each with a CPU reference written from its definition. The Vulkan tests run
// them on the device and compare; the CUDA tests compile every one of them.
//
// Owns: the test kernels' descriptions and reference computations. Depends on:
// the runtime's public kernel description only (no back end, no client).
// Thread safety: pure functions; the returned specs point at static text.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lumivex/gpu/kernel.hpp"

namespace lumivex::test::codegen {

// Every dialect test kernel at every specialisation the tests use.
std::vector<gpu::KernelSpec> all_dialect_kernels();

namespace dialect {

// ---- grid-stride element-wise loop ----------------------------------------
// "dt_grid_stride", 256-wide groups. Buffers: src (float, n, read), dst
// (float, n, write). Scalars: n (uint), scale (float). TOTAL_THREADS is the
// thread count of the capped grid; each thread strides by it.
// dst[i] = src[i] * scale + 1.
gpu::KernelSpec grid_stride_kernel(uint32_t total_threads);
// Workgroups to launch for n elements: ceil(n / 256) capped at
// total_threads / 256.
uint32_t grid_stride_groups(uint32_t n, uint32_t total_threads);
std::vector<float> grid_stride_ref(std::span<const float> src, float scale);

// ---- 32x8 tile with a halo in shared memory --------------------------------
// "dt_tile", groups of 32x8. Buffers: src (float, width*height, read), dst
// (float, width*height, write). Scalars: width, height (int). RADIUS sets the
// halo. dst(x, y) = sum over dx, dy in [-R, R] of
// src(clamp(x+dx), clamp(y+dy)) * (1 + (dx+R) + (2R+1)*(dy+R)).
gpu::KernelSpec tile_kernel(int radius);
gpu::LaunchGrid tile_grid(int width, int height);
std::vector<float> tile_ref(std::span<const float> src, int width, int height, int radius);

// ---- eight-lane shuffles ---------------------------------------------------
// "dt_shuffle", groups of 64, uses subgroups. Buffers: fin (float), iin (int),
// uin (uint) read; fout, iout, uout of the same types and lanes (uint) write;
// one element per invocation, element i = 64 x workgroup + local_unit().
// Scalar: arg (uint, the lane, mask or distance). lanes[i] = lane8(); each
// out = the shuffle of MODE applied to its in.
enum class ShuffleMode : int { Lane = 0, Xor = 1, Up = 2, Down = 3 };
gpu::KernelSpec shuffle_kernel(ShuffleMode mode);
// Index of the element that invocation i reads under the shuffle.
uint32_t shuffle_source(ShuffleMode mode, uint32_t i, uint32_t arg);

// ---- 32-bit integer atomics ------------------------------------------------
// "dt_atomic", groups of 64. Buffers: keys (uint, n, read), counts (uint,
// COUNTERS, read-write, zeroed), olds (uint, n, write), totals (int, COUNTERS,
// read-write, zeroed). Shared: partial (int, COUNTERS). Scalar: n (uint).
// For key k = keys[i] % COUNTERS: olds[i] = old value of an atomic increment
// of counts[k]; each group sums int(keys[i]) - 5 per counter in shared memory
// with atomics and adds its partial sums to totals with atomics.
gpu::KernelSpec atomic_kernel(int counters);
struct AtomicRef {
  std::vector<uint32_t> counts;
  std::vector<int32_t> totals;
};
AtomicRef atomic_ref(std::span<const uint32_t> keys, int counters);

// ---- 64-bit integer atomics -----------------------------------------------
// "dt_atomic64", groups of 64; needs a device with 64-bit buffer atomics.
// Buffers: his, los (uint, n, read), words (uint64_t, COUNTERS, read-write),
// old_halves (uint, 2n, write). Scalar: n (uint). Invocation i adds (his[i]
// << 32) | los[i] to words[i % COUNTERS] atomically, modulo 2^64, and writes
// the old word's low and high halves to old_halves[2i] and [2i + 1].
gpu::KernelSpec atomic64_kernel(int counters);
std::vector<uint64_t> atomic64_ref(std::span<const uint32_t> his, std::span<const uint32_t> los,
                                   int counters);

// ---- run-time scalars -------------------------------------------------------
// "dt_scalars", one group of 1. Buffers: ints (int, 3), uints (uint, 2),
// floats (float, 3), all write. Scalars in order: a (int), b (float), c
// (uint), d (int), e (float). Writes ints = {a, d, a + d}, uints = {c, c + 1},
// floats = {b, e, b * e}.
gpu::KernelSpec scalar_kernel();

// ---- float lanes of width 1, 2, 4 -------------------------------------------
// "dt_lanes", groups of 64. N = 1, 2 or 4 selects float, vec2 or vec4.
// Buffers: src (lane type, n, read), dst (lane type, n, write), sums (float,
// 2n, write). Scalar: n (uint). The arithmetic is in lanes_ref.
gpu::KernelSpec lanes_kernel(int width);
struct LanesRef {
  std::vector<float> dst;   // n * width floats
  std::vector<float> sums;  // 2n floats
};
LanesRef lanes_ref(std::span<const float> src, int width);

// ---- by-reference parameters, structs, private arrays, precise -------------
// "dt_inout", groups of 64, exact. Buffers: src (float, 2n, read), dst (float,
// 9n, write). Scalar: n (uint). The steps are in inout_ref.
gpu::KernelSpec inout_kernel();
std::vector<float> inout_ref(std::span<const float> src);

// ---- dependent launches -----------------------------------------------------
// "dt_increment", groups of 64. Buffer: counters (uint, n, read-write).
// Scalar: n (uint). counters[i] += 1.
gpu::KernelSpec increment_kernel();

// ---- buffers read as texels -------------------------------------------------
// "dt_texels", groups of 64. Buffers: input (float, read as texels; its name
// one GLSL reserves), plain (float, read), dst (float, n, write). Scalar: n
// (uint). dst[i] = 2 input[(7 i) % n] + input[i] - plain[i], every read of
// input through input_at.
gpu::KernelSpec texels_kernel();
std::vector<float> texels_ref(std::span<const float> input, std::span<const float> plain);

// ---- names that GLSL reserves ----------------------------------------------
// "dt_reserved_names", groups of 64. Buffers: input (float, read), output
// (float, write), one element per invocation; scalar: filter (float); shared:
// common (float, 64). output[i] = input of the mirrored invocation of the
// same group (63 - local index) times filter.
gpu::KernelSpec reserved_names_kernel();
std::vector<float> reserved_names_ref(std::span<const float> input, float filter);

// ---- math built-ins, conversions, bit casts, compile-time values -----------
// "dt_math", groups of 64. Buffers: src (float, n, read), dst (float,
// kMathFloats * n, write), ints (int, kMathInts * n, write), uints (uint,
// kMathUints * n, write). Scalar: n (uint). src values lie in [0.5, 4).
inline constexpr uint32_t kMathFloats = 21;
inline constexpr uint32_t kMathInts = 8;
inline constexpr uint32_t kMathUints = 6;
gpu::KernelSpec math_kernel();
struct MathRef {
  std::vector<float> floats;
  std::vector<float> float_tolerance;  // absolute, per float slot
  std::vector<int32_t> ints;
  std::vector<uint32_t> uints;
};
MathRef math_ref(std::span<const float> src);

}  // namespace dialect
}  // namespace lumivex::test::codegen
