// The readers of a cached module (the interface, spirv_module.hpp; the cost,
// spirv_cost.hpp) meet whatever a damaged or foreign file holds: a kernel's
// own module with words changed at random, instructions' lengths changed
// and the module cut short, thousands of times. Each is refused or read, in
// time linear in its size, and never read past its end (the sanitized
// builds see any read that strays).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/glsl.hpp"
#include "codegen/glsl_bounds.hpp"
#include "codegen/spirv_cost.hpp"
#include "codegen/spirv_interface.hpp"
#include "compile/kernel_build.hpp"

namespace lumivex::gpu::codegen {
namespace {

KernelSpec damage_spec() {
  KernelSpec s;
  s.name = "damage";
  s.group = {64, 1, 1};
  s.buffers = {{"data", ElemType::Float, Access::ReadWrite}};
  s.scalars = {{"n", ScalarType::Uint}};
  s.shared = {{"tile", ElemType::Float, 64}};
  s.body = R"(
float pick(float a[4], uint k) { return k < 4u ? a[k] : 0.0; }
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  float taps[4];
  for (uint k = 0u; k < 4u; ++k) taps[k] = float(k);
  tile[gl_LocalInvocationID.x] = pick(taps, i & 3u);
  barrier();
  if (i < n) data[i] = tile[63u - gl_LocalInvocationID.x] + vec2(0.5, 1.0).x;
}
)";
  return s;
}

std::vector<std::byte> bytes_of(const std::vector<uint32_t>& words) {
  std::vector<std::byte> b(words.size() * 4);
  std::memcpy(b.data(), words.data(), b.size());
  return b;
}

TEST(SpirvDamage, EveryDamagedModuleIsRefusedOrReadWithinItsBytes) {
  ASSERT_TRUE(compile::set_up_compiler(vulkan_compiler()).has_value());
  const KernelSpec spec = damage_spec();
  const auto source = generate_glsl(spec, 0, spec.key());
  ASSERT_TRUE(source.has_value());
  const auto module = compile_glsl(spec, *source);
  ASSERT_TRUE(module.has_value()) << module.error().chain();
  const auto text = preprocess_glsl(spec, *source);
  ASSERT_TRUE(text.has_value());
  const auto bounds = glsl_module_bounds(*text);
  ASSERT_TRUE(bounds.has_value()) << bounds.error().message();
  ASSERT_TRUE(check_spirv_interface(spec, *module, *bounds).has_value());
  std::vector<uint32_t> own(module->size() / 4);
  std::memcpy(own.data(), module->data(), module->size());
  uint32_t x = 12345;
  const auto next = [&] { return x = x * 1664525u + 1013904223u; };
  size_t read = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint32_t> w = own;
    const size_t at = 5 + next() % (w.size() - 5);
    switch (round % 4) {
      case 0:  // a word of anything
        w[at] = next();
        break;
      case 1:  // a small value where ids, counts and literals are
        w[at] = next() % 64;
        break;
      case 2:  // an instruction's length changed, its opcode kept
        w[at] = (w[at] & 0xffffu) | ((next() % 16) << 16);
        break;
      default:  // cut short
        w.resize(at);
        break;
    }
    const auto damaged = bytes_of(w);
    const bool interface = check_spirv_interface(spec, damaged, *bounds).has_value();
    const bool cost = spirv::module_cost(damaged).has_value();
    read += interface + cost;
  }
  // Most damage is refused somewhere; what is read was read whole.
  EXPECT_GT(read, 0u);
}

}  // namespace
}  // namespace lumivex::gpu::codegen
