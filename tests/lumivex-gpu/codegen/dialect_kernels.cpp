// Dialect test kernels and their CPU references. Inputs in the tests are
// small dyadic fractions wherever the arithmetic allows, so most results are
// exact whatever the device's contraction and rounding choices.
#include "lumivex-gpu/codegen/dialect_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace lumivex::test::codegen {

using gpu::Access;
using gpu::ElemType;
using gpu::KernelSpec;
using gpu::ScalarType;

namespace dialect {
namespace {

// ---- bodies ----------------------------------------------------------------

// One invocation handles elements i, i + TOTAL_THREADS, ... so a capped grid
// still covers any length.
constexpr std::string_view kGridStrideBody = R"(
void kernel_main() {
  for (uint i = gl_GlobalInvocationID.x; i < n; i += TOTAL_THREADS) {
    dst[i] = src[i] * scale + 1.0f;
  }
}
)";

// One invocation per pixel; the group first loads its 32x8 block plus a halo
// of RADIUS (border-clamped) into `tile`, then each in-frame invocation sums a
// weighted window from the tile. Out-of-frame invocations still load and
// reach the barrier, and return only after it.
constexpr std::string_view kTileBody = R"(
#define TILE_W (32 + 2 * RADIUS)
#define TILE_H (8 + 2 * RADIUS)
void kernel_main() {
  int x0 = int(gl_WorkGroupID.x) * 32 - RADIUS;
  int y0 = int(gl_WorkGroupID.y) * 8 - RADIUS;
  for (uint t = gl_LocalInvocationIndex; t < uint(TILE_W * TILE_H); t += 256u) {
    int tx = int(t % uint(TILE_W));
    int ty = int(t / uint(TILE_W));
    int sx = clamp(x0 + tx, 0, width - 1);
    int sy = clamp(y0 + ty, 0, height - 1);
    tile[t] = src[sy * width + sx];
  }
  barrier();
  int x = int(gl_GlobalInvocationID.x);
  int y = int(gl_GlobalInvocationID.y);
  if (x >= width || y >= height) return;
  int lx = int(gl_LocalInvocationID.x);
  int ly = int(gl_LocalInvocationID.y);
  float sum = 0.0f;
  for (int dy = 0; dy <= 2 * RADIUS; ++dy) {
    for (int dx = 0; dx <= 2 * RADIUS; ++dx) {
      float w = float(1 + dx + (2 * RADIUS + 1) * dy);
      sum += tile[(ly + dy) * TILE_W + lx + dx] * w;
    }
  }
  dst[y * width + x] = sum;
}
)";

// One invocation per element; all lanes stay converged at the shuffles.
constexpr std::string_view kShuffleBody = R"(
void kernel_main() {
  uint i = gl_WorkGroupID.x * 64u + local_unit();
  float f = fin[i];
  int s = iin[i];
  uint u = uin[i];
  lanes[i] = lane8();
#if MODE == 0
  fout[i] = shuffle8(f, arg);
  iout[i] = shuffle8(s, arg);
  uout[i] = shuffle8(u, arg);
#elif MODE == 1
  fout[i] = shuffle8_xor(f, arg);
  iout[i] = shuffle8_xor(s, arg);
  uout[i] = shuffle8_xor(u, arg);
#elif MODE == 2
  fout[i] = shuffle8_up(f, arg);
  iout[i] = shuffle8_up(s, arg);
  uout[i] = shuffle8_up(u, arg);
#else
  fout[i] = shuffle8_down(f, arg);
  iout[i] = shuffle8_down(s, arg);
  uout[i] = shuffle8_down(u, arg);
#endif
}
)";

// One invocation per key; `partial` holds the group's sums per counter.
constexpr std::string_view kAtomicBody = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  uint t = gl_LocalInvocationIndex;
  if (t < uint(COUNTERS)) partial[t] = 0;
  barrier();
  if (i < n) {
    uint key = keys[i];
    uint k = key % uint(COUNTERS);
    olds[i] = ATOMIC_ADD(counts, k, 1u);
    ATOMIC_ADD(partial, k, int(key) - 5);
  }
  barrier();
  if (t < uint(COUNTERS)) ATOMIC_ADD(totals, t, partial[t]);
}
)";

// One invocation per addend: a 64-bit word from its two 32-bit halves, added
// to counter i % COUNTERS; the old value comes back in halves.
constexpr std::string_view kAtomic64Body = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= n) {
    return;
  }
  uint64_t add = (uint64_t(his[i]) << 32) | uint64_t(los[i]);
  uint64_t old = ATOMIC_ADD(words, i % uint(COUNTERS), add);
  old_halves[2u * i] = uint(old);
  old_halves[2u * i + 1u] = uint(old >> 32);
}
)";

// Copies each scalar to a slot of its own before combining some of them, so a value that arrives
// at the wrong place or with the wrong type shows up directly. With a = 2 and d = 5, ints becomes
// {2, 5, 7}. Only global invocation 0 writes, so launching more than one group would not add
// writers.
constexpr std::string_view kScalarBody = R"(
void kernel_main() {
  if (gl_GlobalInvocationID.x != 0u) return;
  ints[0] = a;
  ints[1] = d;
  ints[2] = a + d;
  uints[0] = c;
  uints[1] = c + 1u;
  floats[0] = b;
  floats[1] = e;
  floats[2] = b * e;
}
)";

// One invocation per element of lane type LT (float, vec2 or vec4 by N).
constexpr std::string_view kLanesBody = R"(
#if N == 1
#define LT float
#elif N == 2
#define LT vec2
#else
#define LT vec4
#endif
float lane_sum(LT v) {
#if N == 1
  return v;
#else
  float s = 0.0f;
  for (int k = 0; k < N; ++k) s += v[k];
  return s;
#endif
}
float lane_dot(LT a, LT b) {
#if N == 1
  return a * b;
#else
  return dot(a, b);
#endif
}
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= n) return;
  LT v = src[i];
  LT w = v * 2.0f + LT(1.0f);
  w = 0.5f * w - v / 4.0f;
  w += v * v;
  w -= LT(0.25f);
  w *= LT(2.0f);
  w /= 4.0f;
  w = w / LT(0.5f);
  w = clamp(w, LT(-2.0f), LT(6.0f));
  w = max(w, -v);
  w = min(w, abs(v) + LT(3.0f));
#if N >= 2
  w[1] = w.y + v.x;
#endif
#if N == 4
  w.w = w.z - v.w;
  w.x = w.x + vec4(1.0f, 2.0f, 3.0f, 4.0f).z;
#endif
  dst[i] = w;
  sums[2u * i] = lane_sum(w);
  sums[2u * i + 1u] = lane_dot(w, v);
}
)";

// One invocation per pair of inputs.
constexpr std::string_view kInoutBody = R"(
struct Pair {
  float lo;
  float hi;
};
void order(INOUT(float) a, INOUT(float) b) {
  if (a > b) {
    float t = a;
    a = b;
    b = t;
  }
}
void accumulate(ARRAY_PARAM(float, acc, 4), float v) {
  UNROLL for (int k = 0; k < 4; ++k) acc[k] += v * float(1 << k);
}
void bump(INOUT(vec2) p, INOUT(int) count) {
  p.x += 1.0f;
  p.y -= 1.0f;
  count += 1;
}
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= n) return;
  float a = src[2u * i];
  float b = src[2u * i + 1u];
  order(a, b);
  Pair p;
  p.lo = a;
  p.hi = b;
  float acc[4];
  for (int k = 0; k < 4; ++k) acc[k] = 0.0f;
  accumulate(acc, p.lo);
  accumulate(acc, p.hi);
  vec2 q = vec2(p.lo, p.hi);
  int count = 0;
  bump(q, count);
  bump(q, count);
  PRECISE float hh = p.hi * p.hi;
  PRECISE float ll = p.lo * p.lo;
  PRECISE float diff = hh - ll;
  uint o = 9u * i;
  dst[o] = p.lo;
  dst[o + 1u] = p.hi;
  for (int k = 0; k < 4; ++k) dst[o + 2u + uint(k)] = acc[k];
  dst[o + 6u] = q.x + q.y * 16.0f;
  dst[o + 7u] = float(count);
  dst[o + 8u] = diff;
}
)";

// A plain read and write, not an atomic: each invocation touches only its own element, so one
// launch has no conflict. Across launches the second must see what the first wrote, or an
// increment is lost; two launches in order turn 5 into 7.
constexpr std::string_view kIncrementBody = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < n) counters[i] = counters[i] + 1u;
}
)";

// Gathered reads, each lane at its own index, of a buffer read as texels.
constexpr std::string_view kTexelsBody = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= n) {
    return;
  }
  dst[i] = 2.0 * input_at((7u * i) % n) + input_at(i) - plain[i];
}
)";

// Names that are reserved words in GLSL but ordinary identifiers in C++.
constexpr std::string_view kReservedNamesBody = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  uint t = gl_LocalInvocationIndex;
  common[t] = input[i];
  barrier();
  output[i] = common[63u - t] * filter;
}
)";

// A shared include: proves includes precede the body and may be reused.
constexpr std::string_view kMathInclude = R"(
float scaled(float x) { return x * SCALE; }
)";

// One invocation per input value x in [0.5, 4).
constexpr std::string_view kMathBody = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= n) return;
  float x = src[i];
  uint o = 21u * i;
  dst[o + 0u] = exp(x);
  dst[o + 1u] = exp2(x);
  dst[o + 2u] = log(x);
  dst[o + 3u] = log2(x);
  dst[o + 4u] = sqrt(x);
  dst[o + 5u] = inversesqrt(x);
  dst[o + 6u] = pow(x, 1.5f);
  dst[o + 7u] = floor(x * 3.0f) + ceil(x * 3.0f) * 16.0f;
  dst[o + 8u] = round(x * 3.0f + 0.1f);
  dst[o + 9u] = sin(x);
  dst[o + 10u] = cos(x);
  dst[o + 11u] = mix(x, 2.0f, 0.25f);
  dst[o + 12u] = fma(x, 2.0f, 1.0f);
  dst[o + 13u] = min(x, 2.0f) + max(x, 3.0f) * 16.0f;
  dst[o + 14u] = clamp(x, 1.0f, 3.0f) + abs(x - 2.0f) * 16.0f;
  dst[o + 15u] = scaled(x);
  float nan_or_inf = 0.0f;
  if (isnan(x)) nan_or_inf += 1.0f;
  if (isinf(x)) nan_or_inf += 2.0f;
  if (!isnan(x) && !isinf(x)) nan_or_inf += 4.0f;
  dst[o + 16u] = nan_or_inf;
  dst[o + 17u] = intBitsToFloat(floatBitsToInt(x) + 1);
  dst[o + 18u] = uintBitsToFloat(floatBitsToUint(x) ^ 0x80000000u);
#if FLAG
  dst[o + 19u] = HALF + float(OFFSET);
#else
  dst[o + 19u] = 0.0f;
#endif
  dst[o + 20u] = roundEven(x * 2.0f);
  uint p = 8u * i;
  int xi = int(x * 4.0f);
  ints[p + 0u] = xi + OFFSET;
  ints[p + 1u] = min(xi, 7) + max(xi, 9) * 100;
  ints[p + 2u] = clamp(xi + OFFSET, -1, 5);
  ints[p + 3u] = abs(xi + OFFSET * 3);
  ints[p + 4u] = xi / 3;
  ints[p + 5u] = xi % 3;
  ints[p + 6u] = floatBitsToInt(x);
  ints[p + 7u] = int(-x * 2.0f);
  uint q = 6u * i;
  uint xu = uint(x * 4.0f);
  uints[q + 0u] = min(xu, LIMIT) + max(xu, 9u) * 100u;
  uints[q + 1u] = clamp(xu, 3u, LIMIT);
  uints[q + 2u] = xu / 3u + (xu % 3u) * 1000u;
  uints[q + 3u] = floatBitsToUint(x);
  uints[q + 4u] = (xu << 3u) | ((xu >> 1u) & 0xFFu);
  uints[q + 5u] = uint(float(xu) * 0.5f) + uint(true);
}
)";

}  // namespace

// ---- specs -------------------------------------------------------------------

KernelSpec grid_stride_kernel(uint32_t total_threads) {
  KernelSpec s;
  s.name = "dt_grid_stride";
  s.group = {256, 1, 1};
  s.buffers = {{"src", ElemType::Float, Access::ReadOnly},
               {"dst", ElemType::Float, Access::WriteOnly}};
  s.scalars = {{"n", ScalarType::Uint}, {"scale", ScalarType::Float}};
  // The body strides by this value, so it must equal the number of threads in the capped grid.
  // When fewer groups are launched than the cap allows, they already cover n in the first
  // iteration, and the larger stride takes each thread past the end.
  s.consts = {{"TOTAL_THREADS", total_threads}};
  s.body = kGridStrideBody;
  return s;
}

uint32_t grid_stride_groups(uint32_t n, uint32_t total_threads) {
  // Rounds n up to whole groups, then caps. With total_threads = 1024, n = 300 gives 555 / 256 = 2
  // groups and n = 5000 is capped at 4. The outer max still launches one group for n = 0, whose
  // loop does nothing. total_threads should be a multiple of 256: 300 would give one group
  // striding by 300, and elements 256 to 299 would not be written.
  return std::max(1u, std::min((n + 255) / 256, total_threads / 256));
}

std::vector<float> grid_stride_ref(std::span<const float> src, float scale) {
  std::vector<float> out(src.size());
  for (size_t i = 0; i < src.size(); ++i) out[i] = src[i] * scale + 1.0f;
  return out;
}

KernelSpec tile_kernel(int radius) {
  KernelSpec s;
  s.name = "dt_tile";
  s.group = {32, 8, 1};
  s.buffers = {{"src", ElemType::Float, Access::ReadOnly},
               {"dst", ElemType::Float, Access::WriteOnly}};
  s.scalars = {{"width", ScalarType::Int}, {"height", ScalarType::Int}};
  const uint32_t side = static_cast<uint32_t>(2 * radius);
  // Must equal TILE_W * TILE_H in the body. Radius 1 gives 34 * 10 = 340 floats and radius 2 gives
  // 36 * 12 = 432. Both exceed the 256 invocations of a group, which is why the load loop steps by
  // 256: at radius 1, invocations 0 to 83 each load a second element.
  s.shared = {{"tile", ElemType::Float, (32 + side) * (8 + side)}};
  // A signed value, because the body subtracts RADIUS from the group's origin: in the first group
  // x0 and y0 start at -RADIUS before they are clamped.
  s.consts = {{"RADIUS", int64_t{radius}}};
  s.body = kTileBody;
  return s;
}

gpu::LaunchGrid tile_grid(int width, int height) {
  // Both divisions round up, so a partly filled group at the right or bottom edge is still
  // launched: a 33x9 frame needs 2x2 groups. Invocations of those groups that fall outside the
  // frame return without writing.
  return {static_cast<uint32_t>((width + 31) / 32), static_cast<uint32_t>((height + 7) / 8), 1};
}

// Computes each pixel straight from src, without a tile, so mistakes in the kernel's halo or
// barrier do not repeat here. The window is walked in the kernel's order, dy outside and dx
// inside, so the floats are added in the same sequence.
std::vector<float> tile_ref(std::span<const float> src, int width, int height, int radius) {
  std::vector<float> out(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float sum = 0.0f;
      for (int dy = 0; dy <= 2 * radius; ++dy) {
        for (int dx = 0; dx <= 2 * radius; ++dx) {
          // dx and dy count from the window's top-left corner, so the radius is taken off before
          // clamping. At x = 0 with radius 1, dx = 0 gives -1 and reads column 0 again.
          const int sx = std::clamp(x + dx - radius, 0, width - 1);
          const int sy = std::clamp(y + dy - radius, 0, height - 1);
          // The weights number the window row by row from 1. For radius 1 they run from 1 to 9 and
          // the centre, dx = dy = 1, gets 1 + 1 + 3 = 5. As they all differ, a shifted or mirrored
          // window generally changes the sum.
          const float w = static_cast<float>(1 + dx + (2 * radius + 1) * dy);
          sum += src[static_cast<size_t>(sy) * width + sx] * w;
        }
      }
      out[static_cast<size_t>(y) * width + x] = sum;
    }
  }
  return out;
}

KernelSpec shuffle_kernel(ShuffleMode mode) {
  KernelSpec s;
  s.name = "dt_shuffle";
  s.group = {64, 1, 1};
  s.buffers = {
      {"fin", ElemType::Float, Access::ReadOnly},  {"iin", ElemType::Int, Access::ReadOnly},
      {"uin", ElemType::Uint, Access::ReadOnly},   {"fout", ElemType::Float, Access::WriteOnly},
      {"iout", ElemType::Int, Access::WriteOnly},  {"uout", ElemType::Uint, Access::WriteOnly},
      {"lanes", ElemType::Uint, Access::WriteOnly}};
  s.scalars = {{"arg", ScalarType::Uint}};
  // The enumerator's number selects the #if branch in the body, so the two must stay in step: 0
  // lane, 1 xor, 2 up, and anything else falls into the down branch.
  s.consts = {{"MODE", int64_t{static_cast<int>(mode)}}};
  s.body = kShuffleBody;
  // The body calls lane8() and the shuffle8 family, so the spec has to ask for subgroups. Elements
  // are numbered by local_unit(), and shuffle_source relies on each run of eight such elements
  // being one set of lanes.
  s.uses_subgroups = true;
  return s;
}

// Splits i into the start of its run of eight and its lane. For i = 13 (base 8, lane 5) and arg =
// 3, Lane gives 11, Xor gives 8 + 6 = 14, Up gives 10, and Down would need lane 8, so it gives 13.
// Lane and Xor have no range check: arg must be below 8 or the result leaves the run.
uint32_t shuffle_source(ShuffleMode mode, uint32_t i, uint32_t arg) {
  const uint32_t base = i & ~7u;
  const uint32_t lane = i & 7u;
  switch (mode) {
    case ShuffleMode::Lane:
      return base + arg;
    case ShuffleMode::Xor:
      return base + (lane ^ arg);
    case ShuffleMode::Up:
      // A source before the first lane does not exist, so the element reads itself; Down does the
      // same past lane 7. The tests can therefore compare every lane, including those at the edge.
      return lane >= arg ? i - arg : i;
    case ShuffleMode::Down:
      return lane + arg <= 7 ? i + arg : i;
  }
  // Reached only if mode holds a value outside the four enumerators; the element then reads
  // itself.
  return i;
}

KernelSpec atomic_kernel(int counters) {
  KernelSpec s;
  s.name = "dt_atomic";
  s.group = {64, 1, 1};
  s.buffers = {{"keys", ElemType::Uint, Access::ReadOnly},
               {"counts", ElemType::Uint, Access::ReadWrite},
               {"olds", ElemType::Uint, Access::WriteOnly},
               {"totals", ElemType::Int, Access::ReadWrite}};
  s.scalars = {{"n", ScalarType::Uint}};
  // One slot per counter. In each group, invocation t clears partial[t] and later adds it to
  // totals, so counters must be from 1 to 64: a slot past the group's 64 invocations would be
  // neither cleared nor added. The body's first barrier keeps additions from starting before the
  // clearing is done, and the second keeps the totals from being taken early.
  s.shared = {{"partial", ElemType::Int, static_cast<uint32_t>(counters)}};
  s.consts = {{"COUNTERS", int64_t{counters}}};
  s.body = kAtomicBody;
  return s;
}

// Holds only results that do not depend on the order of the atomics. The olds values do depend on
// it, so they have no reference here; with counts zeroed first, those of one counter are 0 to its
// count less 1, in some order. Keys 4 and 7 with three counters both land on counter 1: counts[1]
// = 2 and totals[1] = -1 + 2 = 1.
AtomicRef atomic_ref(std::span<const uint32_t> keys, int counters) {
  AtomicRef r;
  r.counts.assign(counters, 0);
  r.totals.assign(counters, 0);
  for (uint32_t key : keys) {
    const uint32_t k = key % static_cast<uint32_t>(counters);
    r.counts[k] += 1;
    // The key becomes signed before the subtraction, as in the kernel, so a key of 2 adds -3.
    r.totals[k] += static_cast<int32_t>(key) - 5;
  }
  return r;
}

KernelSpec atomic64_kernel(int counters) {
  KernelSpec s;
  s.name = "dt_atomic64";
  s.group = {64, 1, 1};
  // The addends travel as 32-bit halves, and the old value comes back the same way, so words is
  // the only buffer with 64-bit elements.
  s.buffers = {{"his", ElemType::Uint, Access::ReadOnly},
               {"los", ElemType::Uint, Access::ReadOnly},
               {"words", ElemType::Uint64, Access::ReadWrite},
               {"old_halves", ElemType::Uint, Access::WriteOnly}};
  s.scalars = {{"n", ScalarType::Uint}};
  s.consts = {{"COUNTERS", int64_t{counters}}};
  s.body = kAtomic64Body;
  return s;
}

std::vector<uint64_t> atomic64_ref(std::span<const uint32_t> his, std::span<const uint32_t> los,
                                   int counters) {
  std::vector<uint64_t> words(counters, 0);
  for (size_t i = 0; i < his.size(); ++i) {
    // Widening before the shift is required, since shifting a 32-bit value by 32 is undefined.
    // Adding whole words lets a carry cross the halves: 0xFFFFFFFF plus 1 gives a high half of 1
    // and a low half of 0. Overflow wraps modulo 2^64. The sums start from zero, so they match the
    // device only if its words did too, and los must be at least as long as his.
    words[i % counters] += (uint64_t{his[i]} << 32) | los[i];
  }
  return words;
}

KernelSpec scalar_kernel() {
  KernelSpec s;
  s.name = "dt_scalars";
  s.group = {1, 1, 1};
  s.buffers = {{"ints", ElemType::Int, Access::WriteOnly},
               {"uints", ElemType::Uint, Access::WriteOnly},
               {"floats", ElemType::Float, Access::WriteOnly}};
  // Types are interleaved, and int and float each occur twice, so grouping the values by type or
  // swapping two of them would put different numbers in the output slots.
  s.scalars = {{"a", ScalarType::Int},
               {"b", ScalarType::Float},
               {"c", ScalarType::Uint},
               {"d", ScalarType::Int},
               {"e", ScalarType::Float}};
  s.body = kScalarBody;
  return s;
}

KernelSpec lanes_kernel(int width) {
  KernelSpec s;
  s.name = "dt_lanes";
  s.group = {64, 1, 1};
  // Any width other than 1 or 2 becomes Vec4, like the #else branch of the body. N still carries
  // the width given, so only 1, 2 and 4 keep the buffers and the loops over N consistent.
  const ElemType lane = width == 1 ? ElemType::Float : width == 2 ? ElemType::Vec2 : ElemType::Vec4;
  s.buffers = {{"src", lane, Access::ReadOnly},
               {"dst", lane, Access::WriteOnly},
               {"sums", ElemType::Float, Access::WriteOnly}};
  s.scalars = {{"n", ScalarType::Uint}};
  s.consts = {{"N", int64_t{width}}};
  s.body = kLanesBody;
  return s;
}

// Repeats the kernel's vector steps one float at a time. For a single lane v = 1, t goes 3, 1.25,
// 2.25, 2, 4, 1, 2; the clamp, max and min leave it at 2, so dst is 2 and both sums are 2. Keep
// the steps in the body's order, as a reordering can change the rounding or which bound applies.
LanesRef lanes_ref(std::span<const float> src, int width) {
  const size_t n = src.size() / width;
  LanesRef r;
  r.dst.resize(src.size());
  r.sums.resize(2 * n);
  for (size_t i = 0; i < n; ++i) {
    const float* v = &src[i * width];
    float w[4];
    for (int k = 0; k < width; ++k) {
      float t = v[k] * 2.0f + 1.0f;
      t = 0.5f * t - v[k] / 4.0f;
      t += v[k] * v[k];
      t -= 0.25f;
      t *= 2.0f;
      t /= 4.0f;
      t = t / 0.5f;
      t = std::clamp(t, -2.0f, 6.0f);
      t = std::max(t, -v[k]);
      t = std::min(t, std::fabs(v[k]) + 3.0f);
      w[k] = t;
    }
    // These edits mix lanes, so they wait until every lane is finished, and their order matters
    // because later ones read w. With four lanes of v = 1, w goes from {2, 2, 2, 2} to {5, 3, 2,
    // 1}. The 3.0f is the z component of the vec4(1, 2, 3, 4) in the body.
    if (width >= 2) w[1] = w[1] + v[0];
    if (width == 4) {
      w[3] = w[2] - v[3];
      w[0] = w[0] + 3.0f;
    }
    // Taken after the lane edits, as in the kernel; the example above gives 11 for both the sum
    // and the dot product.
    float sum = 0.0f, dot = 0.0f;
    for (int k = 0; k < width; ++k) {
      r.dst[i * width + k] = w[k];
      sum += w[k];
      dot += w[k] * v[k];
    }
    r.sums[2 * i] = sum;
    r.sums[2 * i + 1] = dot;
  }
  return r;
}

KernelSpec inout_kernel() {
  KernelSpec s;
  s.name = "dt_inout";
  s.group = {64, 1, 1};
  s.buffers = {{"src", ElemType::Float, Access::ReadOnly},
               {"dst", ElemType::Float, Access::WriteOnly}};
  s.scalars = {{"n", ScalarType::Uint}};
  s.body = kInoutBody;
  // The last output is a difference of two squares, where fusing a product into the subtraction
  // would change the low bits. This flag goes with the PRECISE marks in the body, and inout_ref
  // rounds each square separately to match.
  s.exact = true;
  return s;
}

// Nine floats per input pair. The pair {3, 1} is ordered to lo = 1, hi = 3; the four accumulators
// become 4, 8, 16 and 32; the packed vector gives 3 + 1 * 16 = 19; the count is 2; and the
// difference of squares is 9 - 1 = 8.
std::vector<float> inout_ref(std::span<const float> src) {
  const size_t n = src.size() / 2;
  std::vector<float> out(9 * n);
  for (size_t i = 0; i < n; ++i) {
    const float lo = std::min(src[2 * i], src[2 * i + 1]);
    const float hi = std::max(src[2 * i], src[2 * i + 1]);
    float* o = &out[9 * i];
    o[0] = lo;
    o[1] = hi;
    for (int k = 0; k < 4; ++k) {
      float acc = 0.0f;
      // Two separate additions, because the kernel calls accumulate once for lo and once for hi;
      // its array parameter must keep the first call's result for the second.
      acc += lo * static_cast<float>(1 << k);
      acc += hi * static_cast<float>(1 << k);
      o[2 + k] = acc;
    }
    // bump runs twice on (lo, hi), so x has gained 2 and y has lost 2. A vector passed by value
    // would leave both unchanged.
    o[6] = (lo + 2.0f) + (hi - 2.0f) * 16.0f;
    o[7] = 2.0f;
    // Each product is rounded on its own: the kernel asks for no contraction.
    volatile float hh = hi * hi;
    volatile float ll = lo * lo;
    o[8] = hh - ll;
  }
  return out;
}

KernelSpec increment_kernel() {
  KernelSpec s;
  s.name = "dt_increment";
  s.group = {64, 1, 1};
  s.buffers = {{"counters", ElemType::Uint, Access::ReadWrite}};
  s.scalars = {{"n", ScalarType::Uint}};
  s.body = kIncrementBody;
  return s;
}

KernelSpec texels_kernel() {
  KernelSpec s;
  s.name = "dt_texels";
  s.group = {64, 1, 1};
  // The trailing true marks the buffer as read through texels, which is why the body uses
  // input_at() for it but subscripts plain directly.
  s.buffers = {{"input", ElemType::Float, Access::ReadOnly, true},
               {"plain", ElemType::Float, Access::ReadOnly},
               {"dst", ElemType::Float, Access::WriteOnly}};
  s.scalars = {{"n", ScalarType::Uint}};
  s.body = kTexelsBody;
  return s;
}

std::vector<float> texels_ref(std::span<const float> input, std::span<const float> plain) {
  const size_t n = input.size();
  std::vector<float> out(n);
  // The factor 7 scatters the reads, so neighbouring lanes fetch distant texels: with n = 10,
  // element 3 reads input[21 % 10 = 1] and input[3]. An empty input skips the loop, so the modulo
  // by n is never reached with zero. plain must be at least as long as input.
  for (size_t i = 0; i < n; ++i) out[i] = 2.0f * input[(7 * i) % n] + input[i] - plain[i];
  return out;
}

KernelSpec reserved_names_kernel() {
  KernelSpec s;
  s.name = "dt_reserved_names";
  s.group = {64, 1, 1};
  s.buffers = {{"input", ElemType::Float, Access::ReadOnly},
               {"output", ElemType::Float, Access::WriteOnly}};
  s.scalars = {{"filter", ScalarType::Float}};
  // The size is tied to the group width of 64 and to the 63u - t in the body; change all three
  // together. The kernel takes no element count, so each launched invocation reads and writes its
  // element and the buffers must cover whole groups.
  s.shared = {{"common", ElemType::Float, 64}};
  s.body = kReservedNamesBody;
  return s;
}

std::vector<float> reserved_names_ref(std::span<const float> input, float filter) {
  std::vector<float> out(input.size());
  // Mirrors i inside its block of 64: i = 70 has base 64 and offset 6, so it reads 64 + 63 - 6 =
  // 121. The input length must be a multiple of 64, or the mirrored index of a last partial block
  // runs past the end.
  for (size_t i = 0; i < input.size(); ++i)
    out[i] = input[(i & ~size_t{63}) + 63 - i % 64] * filter;
  return out;
}

KernelSpec math_kernel() {
  KernelSpec s;
  s.name = "dt_math";
  s.group = {64, 1, 1};
  s.buffers = {{"src", ElemType::Float, Access::ReadOnly},
               {"dst", ElemType::Float, Access::WriteOnly},
               {"ints", ElemType::Int, Access::WriteOnly},
               {"uints", ElemType::Uint, Access::WriteOnly}};
  s.scalars = {{"n", ScalarType::Uint}};
  // The types matter as much as the values. OFFSET is signed so that sums with it can go below
  // zero, LIMIT is unsigned to match the uint arguments beside it in min and clamp, and FLAG is
  // tested by #if, so it must be usable by the preprocessor.
  s.consts = {{"OFFSET", int64_t{-3}},
              {"LIMIT", uint32_t{7}},
              {"SCALE", 0.1f},
              {"HALF", 0.5f},
              {"FLAG", true}};
  // The body calls scaled() from this text, and scaled() uses SCALE, so the generated source needs
  // the constants first, then the include, then the body.
  s.includes = {kMathInclude};
  s.body = kMathBody;
  return s;
}

// Lays out 21 floats, 8 ints and 6 uints per input. The body has these strides as plain literals
// and the same slot order, so a new slot must be added in both places and in the kMath constants.
// Tolerances start at zero, which means an exact match unless a slot sets its own.
MathRef math_ref(std::span<const float> src) {
  const size_t n = src.size();
  MathRef r;
  r.floats.resize(kMathFloats * n);
  r.float_tolerance.resize(kMathFloats * n, 0.0f);
  r.ints.resize(kMathInts * n);
  r.uints.resize(kMathUints * n);
  // Copying the bytes is the defined way to view a float's bits in C++; it stands in for
  // floatBitsToUint, and from_bits for the reverse.
  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  auto from_bits = [](uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
  };
  for (size_t i = 0; i < n; ++i) {
    const float x = src[i];
    float* f = &r.floats[kMathFloats * i];
    float* tol = &r.float_tolerance[kMathFloats * i];
    // Transcendentals are approximate on GPUs: a relative bound well above
    // their documented error; everything else is exact.
    const double approx[] = {std::exp(x),  std::exp2(x),       std::log(x),     std::log2(x),
                             std::sqrt(x), 1.0 / std::sqrt(x), std::pow(x, 1.5)};
    for (int k = 0; k < 7; ++k) {
      f[k] = static_cast<float>(approx[k]);
      // The bound is relative, with a floor for results near zero: log(1) = 0 still gets 1e-5,
      // while exp(2), about 7.39, gets about 7.4e-4.
      tol[k] = static_cast<float>(std::max(1e-4 * std::fabs(approx[k]), 1e-5));
    }
    // Packs two results into one slot: x = 1.25 gives floor(3.75) + ceil(3.75) * 16 = 3 + 64 = 67.
    f[7] = std::floor(x * 3.0f) + std::ceil(x * 3.0f) * 16.0f;
    // The 0.1 moves the value off a tie, where GLSL leaves the direction of round to the
    // implementation: x = 0.5 gives 1.6 and so 2, not an ambiguous 1.5.
    f[8] = std::round(x * 3.0f + 0.1f);
    f[9] = std::sin(x);
    f[10] = std::cos(x);
    tol[9] = tol[10] = 1e-3f;
    f[11] = x + (2.0f - x) * 0.25f;
    // mix may be evaluated in another form, such as x * 0.75 + 2 * 0.25, which can round
    // differently in the last bits.
    tol[11] = 1e-6f;
    f[12] = std::fma(x, 2.0f, 1.0f);
    f[13] = std::min(x, 2.0f) + std::max(x, 3.0f) * 16.0f;
    f[14] = std::clamp(x, 1.0f, 3.0f) + std::fabs(x - 2.0f) * 16.0f;
    f[15] = x * 0.1f;
    // Inputs in the stated range are finite, so only the branch for neither NaN nor infinity adds
    // its 4.
    f[16] = 4.0f;
    // Adding 1 to the bits of a positive finite float gives the next larger one: 1.0 is 0x3F800000
    // and becomes 0x3F800001.
    f[17] = from_bits(bits(x) + 1);
    f[18] = -x;
    // HALF plus OFFSET, or -2.5. FLAG is true in the spec, so the kernel's #else value of 0 would
    // be a mismatch.
    f[19] = 0.5f - 3.0f;
    f[20] = std::nearbyint(x * 2.0f);  // ties to even in the default rounding mode

    int32_t* o = &r.ints[kMathInts * i];
    const int xi = static_cast<int>(x * 4.0f);
    // The literals here are OFFSET already applied: -3 for slots 0 and 2, and three times that for
    // slot 3. For x = 1.25, xi is 5 and slots 0 to 5 hold 2, 905, 2, 4, 1 and 2.
    o[0] = xi - 3;
    o[1] = std::min(xi, 7) + std::max(xi, 9) * 100;
    o[2] = std::clamp(xi - 3, -1, 5);
    o[3] = std::abs(xi - 9);
    o[4] = xi / 3;
    o[5] = xi % 3;
    o[6] = static_cast<int32_t>(bits(x));
    // Conversion to int truncates toward zero, so x = 1.25 gives -2 from -2.5, where rounding down
    // would give -3.
    o[7] = static_cast<int>(-x * 2.0f);

    uint32_t* u = &r.uints[kMathUints * i];
    const uint32_t xu = static_cast<uint32_t>(x * 4.0f);
    // The 7u here and in the next line is LIMIT. For x = 1.25, xu is 5 and the slots other than
    // the bit cast hold 905, 5, 2001, 42 and 3; the last is 2.5 truncated to 2, plus 1 for
    // uint(true).
    u[0] = std::min(xu, 7u) + std::max(xu, 9u) * 100u;
    u[1] = std::clamp(xu, 3u, 7u);
    u[2] = xu / 3u + (xu % 3u) * 1000u;
    u[3] = bits(x);
    u[4] = (xu << 3u) | ((xu >> 1u) & 0xFFu);
    u[5] = static_cast<uint32_t>(static_cast<float>(xu) * 0.5f) + 1u;
  }
  return r;
}

}  // namespace dialect

// Kernels with compile-time choices appear once per value, because an #if branch is only compiled
// when its value is chosen: each shuffle mode and lane width needs its own entry. A new kernel or
// value has to be added here to reach the tests that walk this list.
std::vector<KernelSpec> all_dialect_kernels() {
  using namespace dialect;
  std::vector<KernelSpec> out;
  for (uint32_t total : {256u, 1024u}) out.push_back(grid_stride_kernel(total));
  for (int radius : {1, 2}) out.push_back(tile_kernel(radius));
  for (ShuffleMode m : {ShuffleMode::Lane, ShuffleMode::Xor, ShuffleMode::Up, ShuffleMode::Down}) {
    out.push_back(shuffle_kernel(m));
  }
  for (int counters : {1, 3}) out.push_back(atomic_kernel(counters));
  out.push_back(atomic64_kernel(3));
  out.push_back(scalar_kernel());
  for (int width : {1, 2, 4}) out.push_back(lanes_kernel(width));
  out.push_back(inout_kernel());
  out.push_back(increment_kernel());
  out.push_back(reserved_names_kernel());
  out.push_back(texels_kernel());
  out.push_back(math_kernel());
  return out;
}

}  // namespace lumivex::test::codegen
