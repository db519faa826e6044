// The bounds a cached module's cost is held to, read from a kernel's
// preprocessed GLSL: the largest type, function storage and calls along the
// call tree (a function called from two places counted twice), code, and
// composite constants; shared arrays as workgroup storage only; and a type
// the reader cannot size, which is an error naming it, never a bound of 0.
// The whole registry's modules are held to these bounds, and the bounds to
// twice the modules, by the registry's tests (tests/support/spirv_check.hpp);
// these cases pin the reading itself.
#include "codegen/glsl_bounds.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumivex::gpu::codegen {
namespace {

ModuleBounds bounds_of(const std::string& text) {
  auto b = glsl_module_bounds(text);
  EXPECT_TRUE(b.has_value()) << b.error().message();
  return b.value_or(ModuleBounds{});
}

TEST(GlslBounds, EachMeasureFollowsTheText) {
  const char* text = R"(#version 450
#extension GL_EXT_control_flow_attributes : enable
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
layout(std430, set = 0, binding = 0) restrict buffer LmxBuffer_data { float data[]; };
layout(push_constant, std430) uniform LmxScalars { uint n; float bias; };
const uint kSide = 4u;
struct Pair { float a[2]; vec4 b; };
shared vec4 tile[kSide * 16u];
float pick(bool c, float x) { return c ? x : 0.5e-3; }
void fill(inout float x[3], uint k) { x[k] = pick(k > 0u, 1.0); }
void main() {
  uint i = gl_GlobalInvocationID.x;
  float taps[int(kSide) + 1], more[2 + 3 * 4 - (8 >> 1) - 7];
  Pair p;
  vec4 zero = vec4(0.0), again = vec4(0.0), one = vec4(1.0);
  fill(more, i);
  fill(more, i + 1u);
  tile[i] = zero + again + one;
  data[i] = taps[i] + p.a[0] + data[i] * bias;
}
)";
  const ModuleBounds b = bounds_of(text);
  // The shared vec4[64].
  EXPECT_EQ(b.largest_type_bytes, 1024u);
  // gl_WorkGroupSize's 12, vec4(0.0) once, vec4(1.0).
  EXPECT_EQ(b.constant_bytes, 12u + 16u + 16u);
  // pick: a vec4 for its `?:` (16) and a float for its return (4); fill: a
  // copy of k (4) and of pick's bool and float (8) at its call, and pick's
  // 20; main: i 4, taps 20, more 12, p 24, three vec4 48, and at each of its
  // two calls of fill a copy of k and fill's 28 (the array x is handed in
  // place). The shared array is no function storage.
  EXPECT_EQ(b.function_bytes, 4u + 20u + 12u + 24u + 48u + 2 * (4u + 28u));
  // main calls fill twice, fill calls pick.
  EXPECT_EQ(b.calls, 4u);
}

TEST(GlslBounds, CallsAndCodeCountEachFunctionAtEveryCall) {
  // main's 10 tokens and f's 6; a second call adds its 4 and f's 6 again:
  // 3.5 words a token.
  const ModuleBounds once = bounds_of("void f() { }\nvoid main() { f(); }\n");
  const ModuleBounds twice = bounds_of("void f() { }\nvoid main() { f(); f(); }\n");
  EXPECT_EQ(once.calls, 1u);
  EXPECT_EQ(twice.calls, 2u);
  EXPECT_EQ(once.code_words, 7u * (10 + 6) / 2);
  EXPECT_EQ(twice.code_words, 7u * (14 + 2 * 6) / 2);
  // Ten functions, each calling the next twice, and a float in the last:
  // the text's own call tree, 2 + 4 + ... + 1024 calls and 1024 floats.
  std::string chain = "void f10() { float x; }\n";
  for (int k = 9; k >= 0; --k) {
    const std::string next = "f" + std::to_string(k + 1) + "();";
    chain += "void f" + std::to_string(k) + "() { " + next + " " + next + " }\n";
  }
  chain += "void main() { f0(); }\n";
  const ModuleBounds tree = bounds_of(chain);
  EXPECT_EQ(tree.calls, 1u + 2046u);
  EXPECT_EQ(tree.function_bytes, 4u * 1024u);
}

TEST(GlslBounds, AHugeLengthIsReadAsItIs) {
  const ModuleBounds b =
      bounds_of("void main() { float big[1u << 26u]; uint n = 3u; big[n] = 1.0; }\n");
  EXPECT_EQ(b.largest_type_bytes, uint64_t{4} << 26);
  EXPECT_EQ(b.function_bytes, (uint64_t{4} << 26) + 4);
}

TEST(GlslBounds, EveryGlslTypeIsSized) {
  const ModuleBounds b =
      bounds_of("void main() { mat3 m[4]; dmat2x3 d; i64vec3 w; bvec2 f; m[0] = mat3(1.0); }\n");
  EXPECT_EQ(b.largest_type_bytes, 4u * 36u);
  EXPECT_EQ(b.function_bytes, 4u * 36u + 48u + 24u + 8u);
  EXPECT_EQ(b.constant_bytes, 12u + 36u);
}

// What the reader cannot size, or no text of a kernel has: an error that
// says what, never a bound of 0.
TEST(GlslBounds, WhatCannotBeSizedIsAnError) {
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"void main() { f16vec4 v; }\n", "v of type f16vec4"},
      {"uniform sampler2D s;\nvoid main() { }\n", "s of type sampler2D"},
      {"struct S { image2D i; };\nvoid main() { }\n", "member of type image2D"},
      {"void f(atomic_uint c) { }\nvoid main() { }\n", "parameter of type atomic_uint"},
      {"void main() { uint n = 3u; float a[n]; }\n", "a with a length"},
      {"void f() { f(); }\nvoid main() { f(); }\n", "calls itself"},
      {"void kernel_main() { }\n", "no main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto b = glsl_module_bounds(c.text);
    ASSERT_FALSE(b.has_value());
    EXPECT_NE(b.error().message().find(c.says), std::string::npos) << b.error().message();
  }
}

}  // namespace
}  // namespace lumivex::gpu::codegen
