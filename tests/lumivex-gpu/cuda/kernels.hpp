// Kernels that exercise the CUDA prelude and generator feature by feature:
// every GLSL name on every type the dialect allows, mixed argument types,
// by-reference parameters, shared memory on both sides of the static limit,
// atomics and eight-lane shuffles.
#pragma once

#include <vector>

#include "lumivex/gpu/kernel.hpp"

namespace lumivex::gpu::test {

// Math and vector operations on float, int, uint, vec2 and vec4, with mixed
// int/uint/float arguments and unsuffixed float literals.
inline KernelSpec math_kernel() {
  KernelSpec s;
  s.name = "cuda_math_names";
  s.group = {64, 1, 1};
  // The body loads v2[i] and v4[i] and stores the results back at the same index, so these two
  // need ReadWrite. fin, iin and uin are loaded and not written.
  s.buffers = {
      {"fin", ElemType::Float, Access::ReadOnly}, {"iin", ElemType::Int, Access::ReadOnly},
      {"uin", ElemType::Uint, Access::ReadOnly},  {"v2", ElemType::Vec2, Access::ReadWrite},
      {"v4", ElemType::Vec4, Access::ReadWrite},  {"fout", ElemType::Float, Access::WriteOnly},
      {"iout", ElemType::Int, Access::WriteOnly}, {"uout", ElemType::Uint, Access::WriteOnly}};
  // An invocation with i >= n returns before it touches a buffer, so n may be less than the
  // dispatched size: with n = 100 and two groups of 64, invocations 100 to 127 do nothing.
  s.scalars = {{"n", ScalarType::Uint}, {"bias", ScalarType::Int}, {"gain", ScalarType::Float}};
  // The constants cover the int64_t, uint32_t, float and bool forms. MOST_NEGATIVE is the lowest
  // 32-bit int, whose digits without the sign do not fit an int; the body halves it to
  // -1073741824, which leaves room for the other terms. FLAG is tested with #if, so it has to
  // reach the source as a macro: C++ preprocessing takes an unknown identifier for 0 and would
  // drop the block.
  s.consts = {{"WIDTH", int64_t{64}}, {"NEG", int64_t{-3}}, {"MOST_NEGATIVE", int64_t{-2147483648}},
              {"COUNT", uint32_t{7}}, {"SCALE", 0.1f},      {"NEG_SCALE", -2.5f},
              {"FLAG", true}};
  // Results are summed into r, ki, ku, b and d and end in a buffer, so the compiler cannot discard
  // the calls as dead code. accumulate and fill return nothing: r gains 0.5 and tmp[3] becomes f *
  // 3 only if their parameters refer to the caller's variables. The index i & 3u stays inside the
  // vec4, for example 2 for i = 6.
  s.body = R"(
struct Pair {
  float a;
  int b;
};

float sq(float x) { return x * x; }

void accumulate(INOUT(float) total, float x) { total += x; }

void fill(ARRAY_PARAM(float, values, 4), float x) {
  for (int k = 0; k < 4; ++k) values[k] = x * float(k);
}

void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= n) return;
  float f = fin[i];
  int k = iin[i];
  uint u = uin[i];

  // float: every listed function, literals without suffix
  float r = min(f, 1.0) + max(f, 0.5) + clamp(f, 0.0, 1.0) + abs(f);
  r += exp(f) + exp2(f) + log(f + 2.0) + log2(f + 2.0) + sqrt(abs(f)) + inversesqrt(f + 1e-3);
  r += pow(abs(f), 1.5) + floor(f) + ceil(f) + round(f) + sin(f) + cos(f);
  r += mix(f, 2.0, 0.25) + fma(f, 2.0, 1.0) + sq(f) * SCALE + NEG_SCALE;
  r += float(isnan(f)) + float(isinf(f)) + gain;
  // float mixed with int and uint
  r += min(f, 1) + max(f, k) + clamp(f, 0, u) + max(0, f);
  accumulate(r, 0.5);
  float tmp[4];
  fill(tmp, f);
  r += tmp[3];
  Pair p;
  p.a = r;
  p.b = k;

  // int and uint, mixed
  int ki = min(k, 3) + max(k, -2) + clamp(k, -1, 1) + abs(k) + NEG + MOST_NEGATIVE / 2 + bias;
  uint ku = min(u, 3u) + max(u, COUNT) + clamp(u, 1u, 9u) + min(u, 2) + max(k, u);
  ku += uint(WIDTH) % 5u;

  // vectors
  vec2 a = v2[i];
  vec2 b = vec2(1.0, 2.0) * a + 0.5 - a / 2.0;
  b = 2.0 * b;
  b += vec2(f);
  b -= 1.0;
  b *= vec2(0.5, 0.25);
  b /= 3.0;
  b = -b;
  b[0] = b[1] + b.x;
  b = min(b, vec2(1.0)) + max(b, 0.0) + clamp(b, 0.0, 1.0) + clamp(b, vec2(0.0), vec2(1.0));
  b = abs(b) + exp(b) + sqrt(abs(b)) + floor(b) + mix(a, b, 0.5) + mix(a, b, vec2(0.25));
  b = pow(abs(b), vec2(2.0)) + fma(a, b, a);
  v2[i] = b;

  vec4 c = v4[i];
  vec4 d = vec4(1.0, 2.0, 3.0, 4.0) * c - vec4(0.5) / c + 1.0 - 2.0 * c;
  d += c;
  d *= 0.5;
  d[i & 3u] = dot(c, d) + dot(a, b);
  d = min(d, c) + max(d, 0.0) + clamp(d, 0.0, 1.0) + abs(-d) + floor(d) + round(d);
  v4[i] = d;

  fout[i] = r + p.a + float(ki) + float(ku);
  iout[i] = floatBitsToInt(r) ^ p.b;
  uout[i] = floatBitsToUint(intBitsToFloat(ki) + uintBitsToFloat(ku));
#if FLAG
  uout[i] += 1u;
#endif
}
)";
  return s;
}

// Shared arrays, barriers, atomics on shared and storage arrays, and the
// invocation built-ins.
inline KernelSpec shared_kernel(uint32_t tile_floats) {
  KernelSpec s;
  s.name = "cuda_shared_tile";
  // 16 * 8 * 2 is 256 invocations, the stride of the loop that fills tile. Invocation 3 writes
  // elements 3, 259, 515 and so on, so each element is written once. Change the group and the
  // stride together, or elements are skipped or written twice.
  s.group = {16, 8, 2};
  // src must hold at least tile_floats elements, counts 16 because of flat % 16u, and
  // signed_counts one, which each invocation lowers by 1.
  s.buffers = {{"src", ElemType::Float, Access::ReadOnly},
               {"dst", ElemType::Vec4, Access::WriteOnly},
               {"counts", ElemType::Uint, Access::ReadWrite},
               {"signed_counts", ElemType::Int, Access::ReadWrite}};
  // With 1024 floats the arrays take 4096 + 512 + 4 + 64 = 4676 bytes; with 14000 floats they take
  // 56580. The masks 31u and 7u in the body follow from the lengths of vtile and pairs.
  s.shared = {{"tile", ElemType::Float, tile_floats},
              {"vtile", ElemType::Vec4, 32},
              {"hits", ElemType::Uint, 1},
              {"pairs", ElemType::Vec2, 8}};
  // The body uses TILE as loop bound and modulus, so it must equal the length of tile; one
  // parameter feeds both.
  s.consts = {{"TILE", tile_floats}};
  // The first barrier makes the filled arrays and the zeroed hits[0] visible before they are used;
  // without it, the reset by invocation 0 could wipe out increments. The second lets the atomic
  // adds finish, so every invocation of the group reads hits[0] as 256, while its own old value
  // lies between 0 and 255.
  s.body = R"(
void kernel_main() {
  uint li = gl_LocalInvocationIndex;
  uvec3 g = gl_GlobalInvocationID;
  uvec3 l = gl_LocalInvocationID;
  uvec3 w = gl_WorkGroupID;
  uvec3 nw = gl_NumWorkGroups;
  uint flat = g.x + g.y * nw.x * gl_WorkGroupSize.x + w.z + l.z;
  if (li == 0u) hits[0] = 0u;
  for (uint k = li; k < TILE; k += 256u) tile[k] = src[k];
  if (li < 32u) vtile[li] = vec4(float(li));
  if (li < 8u) pairs[li] = vec2(float(li), 1.0);
  barrier();
  uint old = ATOMIC_ADD(hits, 0, 1u);
  ATOMIC_ADD(counts, flat % 16u, 1);
  ATOMIC_ADD(signed_counts, 0, -1);
  barrier();
  dst[flat] = vtile[li & 31u] + tile[(li * 7u) % TILE] + float(hits[0] + old) + pairs[li & 7u].x;
}
)";
  return s;
}

// Every eight-lane shuffle on float, int and uint.
inline KernelSpec shuffle_kernel() {
  KernelSpec s;
  s.name = "cuda_shuffle8";
  s.group = {64, 1, 1};
  s.uses_subgroups = true;
  // The body has no bound check, so each buffer needs 64 elements for every group dispatched.
  s.buffers = {{"fv", ElemType::Float, Access::ReadWrite},
               {"iv", ElemType::Int, Access::ReadWrite},
               {"uv", ElemType::Uint, Access::ReadWrite}};
  // Each sum reads the loaded value in all four calls before the assignment replaces it. Lane
  // numbers and distances stay within 0 to 7, and the int line passes signed literals where the
  // others pass unsigned ones, so both argument types are compiled.
  s.body = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  float f = fv[i];
  int k = iv[i];
  uint u = uv[i];
  uint lane = lane8();
  f = shuffle8(f, 7u - lane) + shuffle8_xor(f, 1u) + shuffle8_up(f, 1u) + shuffle8_down(f, 2u);
  k = shuffle8(k, 0) + shuffle8_xor(k, 4) + shuffle8_up(k, 3) + shuffle8_down(k, 1);
  u = shuffle8(u, lane) + shuffle8_xor(u, 7u) + shuffle8_up(u, 7u) + shuffle8_down(u, 7u);
  fv[i] = f;
  iv[i] = k;
  uv[i] = u;
}
)";
  return s;
}

// out = a * b + c, the smallest body a compiler contracts into an fma.
inline KernelSpec mul_add_kernel(bool exact) {
  KernelSpec s;
  s.name = "cuda_mul_add";
  s.group = {128, 1, 1};
  // The flag changes the key but not the name or body, so the two variants are separate kernels.
  s.exact = exact;
  s.buffers = {{"a", ElemType::Float, Access::ReadOnly},
               {"b", ElemType::Float, Access::ReadOnly},
               {"c", ElemType::Float, Access::ReadOnly},
               {"o", ElemType::Float, Access::WriteOnly}};
  // Contraction shows in the last bits. With a = b = 1 + 2^-12 and c = -(1 + 2^-11), a rounded
  // product plus c gives 0, while an fma gives 2^-24.
  s.body = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  PRECISE float r = a[i] * b[i] + c[i];
  o[i] = r;
}
)";
  return s;
}

// Unsuffixed literals mixed into float math and float functions: GLSL reads
// them as float, so the PTX must hold no double arithmetic. The private array
// sized by gl_WorkGroupSize needs it to be a constant expression.
inline KernelSpec single_precision_kernel() {
  KernelSpec s;
  s.name = "cuda_single_precision";
  // The y size of 1 makes the private array two floats long, just enough for lanes[0] and
  // lanes[1].
  s.group = {32, 1, 1};
  s.buffers = {{"x", ElemType::Float, Access::ReadOnly}, {"y", ElemType::Float, Access::WriteOnly}};
  // The literals come in several spellings, 0.1, 1e-3, .75 and 3. among them, because each would
  // be a double in C++ and would promote the arithmetic around it.
  s.body = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  float v = x[i];
  float lanes[gl_WorkGroupSize.y * 2u];
  lanes[0] = v * 0.1 + 1e-3;
  lanes[1] = pow(v, 2.0) + min(v, 1.0) + max(0.5, v) + clamp(v, 0.25, .75) + mix(v, 3., 0.5);
  y[i] = lanes[0] / 3.0 + lanes[1] + sqrt(v + 2.5) + exp(v * 0.5) + floor(v - 0.5) + fma(v, 1.5, 0.5);
}
)";
  return s;
}

// Two pairs in this list share a name and differ in tile size or exact, so tell the kernels apart
// by key and not by name. single_precision_kernel is not in the list and has to be requested
// directly.
inline std::vector<KernelSpec> cuda_feature_kernels() {
  return {math_kernel(),    shared_kernel(1024),   shared_kernel(14000),
          shuffle_kernel(), mul_add_kernel(false), mul_add_kernel(true)};
}

}  // namespace lumivex::gpu::test
