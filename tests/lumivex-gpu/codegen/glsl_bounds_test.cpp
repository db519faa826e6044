// The bounds a cached module's arrays are held to, read from a kernel's
// preprocessed GLSL: every declaration form the dialect has (private arrays,
// lists of them, a parameter, a shared array, a struct and a variable of
// it), lengths written as constant expressions (operators and their
// precedence, int() and uint(), `const` integers), and what is no
// declaration (an index, a buffer's runtime array). The whole registry's
// modules are held to these bounds by the SPIR-V compile tests; these cases
// pin the reading itself.
#include "codegen/glsl_bounds.hpp"

#include <gtest/gtest.h>

namespace lumivex::gpu::codegen {
namespace {

TEST(GlslBounds, EveryDeclarationFormCountsAndNothingElse) {
  const char* text = R"(#version 450
#extension GL_EXT_control_flow_attributes : enable
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
layout(std430, set = 0, binding = 0) restrict buffer LmxBuffer_data { float data[]; };
const uint kSide = 4u;
struct Pair { float a[2]; vec4 b; };
shared vec4 tile[kSide * 2u];
void f(inout float x[3]) { x[0] = 1.0; }
void main() {
  uint i = gl_GlobalInvocationID.x;
  float taps[int(kSide) + 1], more[2 + 3 * 4 - (8 >> 1)];
  Pair p;
  f(taps);
  taps[i] = data[i];
  more[3] = 0.5e-3;
}
)";
  const ArrayBounds b = glsl_array_bounds(text);
  // The shared vec4[8].
  EXPECT_EQ(b.largest_array_bytes, 128u);
  // Each occurrence of an array's (or a struct variable's) name counts its
  // largest declaration: tile 128 once, Pair's member a 8 once, x 12 three
  // times (the swizzle of gl_GlobalInvocationID.x reads as the name: more,
  // never less), taps 20 three times, more (float[10]) 40 twice, p 24 once.
  EXPECT_EQ(b.function_array_bytes, 128u + 8u + 3 * 12u + 3 * 20u + 2 * 40u + 24u);
}

TEST(GlslBounds, AHugeLengthIsReadAsItIs) {
  const ArrayBounds b =
      glsl_array_bounds("void main() { float big[1u << 26u]; uint n = 3u; big[n] = 1.0; }\n");
  EXPECT_EQ(b.largest_array_bytes, uint64_t{4} << 26);
  EXPECT_EQ(b.function_array_bytes, uint64_t{8} << 26);
}

TEST(GlslBounds, ATextWithoutArraysAllowsNone) {
  const ArrayBounds b = glsl_array_bounds(
      "layout(std430, binding = 0) buffer LmxBuffer_x { uint x[]; };\n"
      "void main() { uint i = gl_GlobalInvocationID.x; x[i] = x[i] + 1u; }\n");
  EXPECT_EQ(b.largest_array_bytes, 0u);
  EXPECT_EQ(b.function_array_bytes, 0u);
}

}  // namespace
}  // namespace lumivex::gpu::codegen
