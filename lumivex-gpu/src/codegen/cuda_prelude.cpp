// The CUDA C++ text that makes a dialect body valid CUDA under NVRTC.
//
// NVRTC declares its own overloads of some GLSL names (min, max, abs, exp,
// floor, ...) and their set differs between toolkit versions, so mixing ours
// with theirs invites ambiguities and redefinitions. Instead every GLSL
// function is defined under an lmx_ name with exactly the overloads the
// dialect needs, and the GLSL spelling is mapped to it by a macro at the end
// of the prelude (after NVRTC's implicit headers, so theirs stay untouched).
#include "codegen/cuda.hpp"

namespace lumivex::gpu::codegen {

// Returns a string literal, so the pointer stays valid for the life of the program and the caller
// frees nothing. The text is not self-contained: LMX_GROUP_X, LMX_GROUP_Y and LMX_GROUP_Z must be
// defined ahead of it. Its own order matters too. Scalar functions come before the lane-wise
// macros that call them, and the GLSL spellings come last, since a macro such as min defined
// earlier would also rewrite the text after it. A new function that takes a name NVRTC uses needs
// an lmx_ definition, an #undef and a #define.
const char* cuda_prelude() {
  // Mixed arguments convert before comparing: min(-1, 1u) works in uint, where -1 is 4294967295,
  // so the result is 1. clamp applies the lower bound first, so hi wins if lo exceeds it. The NaN
  // and infinity tests read the bits, with the sign masked off, and so do not depend on how float
  // comparisons are compiled. For subgroups, local index 13 has lane8() 5, and 13 & 24 = 8 makes
  // the mask 0xff00, lanes 8 to 15 of its warp; all eight must reach the same shuffle. The
  // vectors' alignas values equal their sizes, which the shared-pool offsets rely on.
  return R"lmx(
typedef unsigned int uint;
// The dialect's 64-bit integers; atomicAdd takes the unsigned one as
// unsigned long long.
typedef unsigned long long uint64_t;
typedef long long int64_t;

#define LMX_FN __device__ __forceinline__
#define LMX_M __device__ __forceinline__
// Constructors are constexpr so gl_WorkGroupSize is a constant expression.
#define LMX_CTOR constexpr __device__ __forceinline__

// ---- vectors ----------------------------------------------------------------
struct alignas(8) vec2 {
  float x, y;
  vec2() = default;
  LMX_CTOR explicit vec2(float s) : x(s), y(s) {}
  LMX_CTOR vec2(float a, float b) : x(a), y(b) {}
  LMX_M float& operator[](int i) { return i == 0 ? x : y; }
  LMX_M float operator[](int i) const { return i == 0 ? x : y; }
  LMX_M float& operator[](uint i) { return i == 0u ? x : y; }
  LMX_M float operator[](uint i) const { return i == 0u ? x : y; }
};

struct alignas(16) vec4 {
  float x, y, z, w;
  vec4() = default;
  LMX_CTOR explicit vec4(float s) : x(s), y(s), z(s), w(s) {}
  LMX_CTOR vec4(float a, float b, float c, float d) : x(a), y(b), z(c), w(d) {}
  LMX_M float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
  LMX_M float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
  LMX_M float& operator[](uint i) { return i == 0u ? x : (i == 1u ? y : (i == 2u ? z : w)); }
  LMX_M float operator[](uint i) const {
    return i == 0u ? x : (i == 1u ? y : (i == 2u ? z : w));
  }
};

#define LMX_VEC_OP(op)                                                                 \
  LMX_FN vec2 operator op(vec2 a, vec2 b) { return vec2(a.x op b.x, a.y op b.y); }       \
  LMX_FN vec2 operator op(vec2 a, float s) { return vec2(a.x op s, a.y op s); }          \
  LMX_FN vec2 operator op(float s, vec2 b) { return vec2(s op b.x, s op b.y); }          \
  LMX_FN vec4 operator op(vec4 a, vec4 b) {                                            \
    return vec4(a.x op b.x, a.y op b.y, a.z op b.z, a.w op b.w);                       \
  }                                                                                    \
  LMX_FN vec4 operator op(vec4 a, float s) { return vec4(a.x op s, a.y op s, a.z op s, a.w op s); } \
  LMX_FN vec4 operator op(float s, vec4 b) { return vec4(s op b.x, s op b.y, s op b.z, s op b.w); } \
  LMX_FN vec2& operator op##=(vec2& a, vec2 b) { return a = a op b; }                  \
  LMX_FN vec2& operator op##=(vec2& a, float s) { return a = a op s; }                 \
  LMX_FN vec4& operator op##=(vec4& a, vec4 b) { return a = a op b; }                  \
  LMX_FN vec4& operator op##=(vec4& a, float s) { return a = a op s; }
LMX_VEC_OP(+)
LMX_VEC_OP(-)
LMX_VEC_OP(*)
LMX_VEC_OP(/)
#undef LMX_VEC_OP

LMX_FN vec2 operator-(vec2 a) { return vec2(-a.x, -a.y); }
LMX_FN vec4 operator-(vec4 a) { return vec4(-a.x, -a.y, -a.z, -a.w); }

struct uvec3 {
  uint x, y, z;
  uvec3() = default;
  LMX_CTOR uvec3(uint a, uint b, uint c) : x(a), y(b), z(c) {}
};

// ---- invocation built-ins (the launch uses the description's workgroup shape) -------
#define gl_WorkGroupSize (uvec3(LMX_GROUP_X, LMX_GROUP_Y, LMX_GROUP_Z))
#define gl_LocalInvocationID (uvec3(threadIdx.x, threadIdx.y, threadIdx.z))
#define gl_WorkGroupID (uvec3(blockIdx.x, blockIdx.y, blockIdx.z))
#define gl_NumWorkGroups (uvec3(gridDim.x, gridDim.y, gridDim.z))
#define gl_GlobalInvocationID                                                   \
  (uvec3(blockIdx.x * LMX_GROUP_X + threadIdx.x, blockIdx.y * LMX_GROUP_Y + threadIdx.y, \
         blockIdx.z * LMX_GROUP_Z + threadIdx.z))
#define gl_LocalInvocationIndex \
  (threadIdx.x + LMX_GROUP_X * (threadIdx.y + LMX_GROUP_Y * threadIdx.z))

LMX_FN void barrier() { __syncthreads(); }

// ---- scalar type rules of the two-argument functions ------------------------
// GLSL converts int to uint and both to float when a call mixes them; the usual
// arithmetic conversions of C++ agree for these three types, so A() + B() names
// the type GLSL would pick. Any other type (double above all) does not match.
template <class T> struct lmx_num { static constexpr bool ok = false; };
template <> struct lmx_num<int> { static constexpr bool ok = true; };
template <> struct lmx_num<uint> { static constexpr bool ok = true; };
template <> struct lmx_num<float> { static constexpr bool ok = true; };
template <bool B, class T = void> struct lmx_if {};
template <class T> struct lmx_if<true, T> { typedef T type; };

LMX_FN int lmx_min1(int a, int b) { return a < b ? a : b; }
LMX_FN uint lmx_min1(uint a, uint b) { return a < b ? a : b; }
LMX_FN float lmx_min1(float a, float b) { return fminf(a, b); }
LMX_FN int lmx_max1(int a, int b) { return a > b ? a : b; }
LMX_FN uint lmx_max1(uint a, uint b) { return a > b ? a : b; }
LMX_FN float lmx_max1(float a, float b) { return fmaxf(a, b); }

template <class A, class B, class R = decltype(A() + B()),
          class = typename lmx_if<lmx_num<A>::ok && lmx_num<B>::ok>::type>
LMX_FN R lmx_min(A a, B b) { return lmx_min1(R(a), R(b)); }
template <class A, class B, class R = decltype(A() + B()),
          class = typename lmx_if<lmx_num<A>::ok && lmx_num<B>::ok>::type>
LMX_FN R lmx_max(A a, B b) { return lmx_max1(R(a), R(b)); }
template <class A, class B, class C, class R = decltype(A() + B() + C()),
          class = typename lmx_if<lmx_num<A>::ok && lmx_num<B>::ok && lmx_num<C>::ok>::type>
LMX_FN R lmx_clamp(A x, B lo, C hi) { return lmx_min1(lmx_max1(R(x), R(lo)), R(hi)); }

LMX_FN int lmx_abs(int x) { return x < 0 ? -x : x; }
LMX_FN float lmx_abs(float x) { return fabsf(x); }

// ---- float functions --------------------------------------------------------
LMX_FN float lmx_exp(float x) { return expf(x); }
LMX_FN float lmx_exp2(float x) { return exp2f(x); }
LMX_FN float lmx_log(float x) { return logf(x); }
LMX_FN float lmx_log2(float x) { return log2f(x); }
LMX_FN float lmx_sqrt(float x) { return sqrtf(x); }
LMX_FN float inversesqrt(float x) { return rsqrtf(x); }
LMX_FN float lmx_floor(float x) { return floorf(x); }
LMX_FN float lmx_ceil(float x) { return ceilf(x); }
LMX_FN float lmx_round(float x) { return roundf(x); }
// Ties to even, as GLSL's roundEven (and __float2int_rn) round.
LMX_FN float roundEven(float x) { return rintf(x); }
LMX_FN float lmx_sin(float x) { return sinf(x); }
LMX_FN float lmx_cos(float x) { return cosf(x); }
LMX_FN float lmx_pow(float x, float y) { return powf(x, y); }
LMX_FN float lmx_fma(float a, float b, float c) { return fmaf(a, b, c); }
// GLSL defines mix as x * (1 - a) + y * a; kept in that form.
LMX_FN float mix(float x, float y, float a) { return x * (1.0f - a) + y * a; }
LMX_FN bool lmx_isnan(float x) { return (__float_as_uint(x) & 0x7fffffffu) > 0x7f800000u; }
LMX_FN bool lmx_isinf(float x) { return (__float_as_uint(x) & 0x7fffffffu) == 0x7f800000u; }

// Lane-wise forms on vec2 and vec4.
#define LMX_LANES1(fn)                                                                 \
  LMX_FN vec2 fn(vec2 a) { return vec2(fn(a.x), fn(a.y)); }                            \
  LMX_FN vec4 fn(vec4 a) { return vec4(fn(a.x), fn(a.y), fn(a.z), fn(a.w)); }
#define LMX_LANES2(fn)                                                                 \
  LMX_FN vec2 fn(vec2 a, vec2 b) { return vec2(fn(a.x, b.x), fn(a.y, b.y)); }          \
  LMX_FN vec4 fn(vec4 a, vec4 b) {                                                     \
    return vec4(fn(a.x, b.x), fn(a.y, b.y), fn(a.z, b.z), fn(a.w, b.w));               \
  }                                                                                    \
  LMX_FN vec2 fn(vec2 a, float s) { return vec2(fn(a.x, s), fn(a.y, s)); }             \
  LMX_FN vec4 fn(vec4 a, float s) { return vec4(fn(a.x, s), fn(a.y, s), fn(a.z, s), fn(a.w, s)); }
#define LMX_LANES3(fn)                                                                 \
  LMX_FN vec2 fn(vec2 a, vec2 b, vec2 c) { return vec2(fn(a.x, b.x, c.x), fn(a.y, b.y, c.y)); } \
  LMX_FN vec4 fn(vec4 a, vec4 b, vec4 c) {                                             \
    return vec4(fn(a.x, b.x, c.x), fn(a.y, b.y, c.y), fn(a.z, b.z, c.z), fn(a.w, b.w, c.w)); \
  }                                                                                    \
  LMX_FN vec2 fn(vec2 a, float b, float c) { return vec2(fn(a.x, b, c), fn(a.y, b, c)); } \
  LMX_FN vec4 fn(vec4 a, float b, float c) {                                           \
    return vec4(fn(a.x, b, c), fn(a.y, b, c), fn(a.z, b, c), fn(a.w, b, c));           \
  }
LMX_LANES1(lmx_abs)
LMX_LANES1(lmx_exp)
LMX_LANES1(lmx_exp2)
LMX_LANES1(lmx_log)
LMX_LANES1(lmx_log2)
LMX_LANES1(lmx_sqrt)
LMX_LANES1(inversesqrt)
LMX_LANES1(lmx_floor)
LMX_LANES1(lmx_ceil)
LMX_LANES1(lmx_round)
LMX_LANES1(lmx_sin)
LMX_LANES1(lmx_cos)
LMX_LANES2(lmx_min1)
LMX_LANES2(lmx_max1)
LMX_LANES2(lmx_pow)
LMX_LANES3(lmx_fma)
LMX_LANES3(mix)
#undef LMX_LANES1
#undef LMX_LANES2
#undef LMX_LANES3

LMX_FN vec2 lmx_min(vec2 a, vec2 b) { return lmx_min1(a, b); }
LMX_FN vec4 lmx_min(vec4 a, vec4 b) { return lmx_min1(a, b); }
LMX_FN vec2 lmx_min(vec2 a, float s) { return lmx_min1(a, s); }
LMX_FN vec4 lmx_min(vec4 a, float s) { return lmx_min1(a, s); }
LMX_FN vec2 lmx_max(vec2 a, vec2 b) { return lmx_max1(a, b); }
LMX_FN vec4 lmx_max(vec4 a, vec4 b) { return lmx_max1(a, b); }
LMX_FN vec2 lmx_max(vec2 a, float s) { return lmx_max1(a, s); }
LMX_FN vec4 lmx_max(vec4 a, float s) { return lmx_max1(a, s); }
LMX_FN vec2 lmx_clamp(vec2 x, vec2 lo, vec2 hi) { return lmx_min1(lmx_max1(x, lo), hi); }
LMX_FN vec4 lmx_clamp(vec4 x, vec4 lo, vec4 hi) { return lmx_min1(lmx_max1(x, lo), hi); }
LMX_FN vec2 lmx_clamp(vec2 x, float lo, float hi) { return lmx_min1(lmx_max1(x, lo), hi); }
LMX_FN vec4 lmx_clamp(vec4 x, float lo, float hi) { return lmx_min1(lmx_max1(x, lo), hi); }
LMX_FN vec2 mix(vec2 x, vec2 y, float a) { return vec2(mix(x.x, y.x, a), mix(x.y, y.y, a)); }
LMX_FN vec4 mix(vec4 x, vec4 y, float a) {
  return vec4(mix(x.x, y.x, a), mix(x.y, y.y, a), mix(x.z, y.z, a), mix(x.w, y.w, a));
}

LMX_FN float dot(vec2 a, vec2 b) { return a.x * b.x + a.y * b.y; }
LMX_FN float dot(vec4 a, vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

// ---- bit casts --------------------------------------------------------------
LMX_FN int floatBitsToInt(float x) { return __float_as_int(x); }
LMX_FN uint floatBitsToUint(float x) { return __float_as_uint(x); }
LMX_FN float intBitsToFloat(int x) { return __int_as_float(x); }
LMX_FN float uintBitsToFloat(uint x) { return __uint_as_float(x); }

// ---- parameters by reference, precision, atomics ----------------------------
#define INOUT(T) T&
#define ARRAY_PARAM(T, name, N) T (&name)[N]
// Kernels that need a fixed operation order compile with -fmad=false instead.
#define PRECISE
#define UNROLL _Pragma("unroll")
#define ATOMIC_ADD(a, i, v) atomicAdd(&(a)[i], (v))

// ---- eight-lane subgroups ---------------------------------------------------
// Consecutive local indices share a warp (warp lane = index % 32), so a group
// of eight is an aligned eighth of a warp; the mask names only those eight
// lanes, as the rest of the warp may be elsewhere.
LMX_FN uint lane8() { return gl_LocalInvocationIndex & 7u; }
LMX_FN uint subgroup_lane() { return gl_LocalInvocationIndex & 31u; }
LMX_FN uint local_unit() { return gl_LocalInvocationIndex; }
LMX_FN unsigned lmx_mask8() { return 0xffu << (gl_LocalInvocationIndex & 24u); }
template <class T> LMX_FN T shuffle8(T x, uint lane) {
  return __shfl_sync(lmx_mask8(), x, int(lane), 8);
}
template <class T> LMX_FN T shuffle8_xor(T x, uint mask) {
  return __shfl_xor_sync(lmx_mask8(), x, int(mask), 8);
}
// Width-8 shfl_up/down return the caller's own value when the source lane is
// outside its group, as the dialect asks.
template <class T> LMX_FN T shuffle8_up(T x, uint d) { return __shfl_up_sync(lmx_mask8(), x, d, 8); }
template <class T> LMX_FN T shuffle8_down(T x, uint d) {
  return __shfl_down_sync(lmx_mask8(), x, d, 8);
}

// ---- GLSL spellings ----------------------------------------------------------
#undef min
#undef max
#undef clamp
#undef abs
#undef exp
#undef exp2
#undef log
#undef log2
#undef sqrt
#undef floor
#undef ceil
#undef round
#undef sin
#undef cos
#undef pow
#undef fma
#undef isnan
#undef isinf
#define min lmx_min
#define max lmx_max
#define clamp lmx_clamp
#define abs lmx_abs
#define exp lmx_exp
#define exp2 lmx_exp2
#define log lmx_log
#define log2 lmx_log2
#define sqrt lmx_sqrt
#define floor lmx_floor
#define ceil lmx_ceil
#define round lmx_round
#define sin lmx_sin
#define cos lmx_cos
#define pow lmx_pow
#define fma lmx_fma
#define isnan lmx_isnan
#define isinf lmx_isinf
)lmx";
}

}  // namespace lumivex::gpu::codegen
