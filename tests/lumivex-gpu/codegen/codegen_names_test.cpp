// The names a kernel description gives are pasted into generated source:
// both generators refuse one that is not an identifier with the same fault,
// the first such name in the same order, before anything else is checked.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "codegen/cuda.hpp"
#include "codegen/glsl.hpp"

namespace lumivex::gpu::codegen {
namespace {

// Baseline for the cases: it holds at least one name of each kind the faults mention (kernel,
// buffer, scalar, shared array, compile-time value), so a case can spoil one name and leave the
// rest valid. The "valid" case runs it unchanged and expects both generators to succeed.
KernelSpec valid_spec() {
  KernelSpec spec;
  spec.name = "names_check";
  spec.group = {64, 1, 1};
  spec.buffers = {{"input", ElemType::Float, Access::ReadOnly}, {"output"}};
  spec.scalars = {{"count"}};
  spec.shared = {{"tile", ElemType::Float, 64}};
  spec.consts = {{"RADIUS", uint32_t{2}}};
  spec.body = "void kernel_main() {}\n";
  return spec;
}

// One row of the table: change edits a fresh spec in place, and fault is the whole message
// expected from both generators, compared exactly.
struct Case {
  const char* name;
  std::function<void(KernelSpec&)> change;
  const char* fault;  // nullptr: generated
};

TEST(CodegenNames, BothGeneratorsRefuseTheFirstBadNameAlike) {
  const Case cases[] = {
      {"valid", [](KernelSpec&) {}, nullptr},
      {"kernel", [](KernelSpec& s) { s.name = "2pass"; },
       "kernel '2pass': kernel name '2pass' is not an identifier"},
      {"buffer", [](KernelSpec& s) { s.buffers[1].name = "out put"; },
       "kernel 'names_check': buffer name 'out put' is not an identifier"},
      {"scalar", [](KernelSpec& s) { s.scalars[0].name = ""; },
       "kernel 'names_check': scalar name '' is not an identifier"},
      {"shared", [](KernelSpec& s) { s.shared[0].name = "tile-1"; },
       "kernel 'names_check': shared array name 'tile-1' is not an identifier"},
      {"const", [](KernelSpec& s) { s.consts[0].name = "RADIUS;"; },
       "kernel 'names_check': compile-time value name 'RADIUS;' is not an identifier"},
      {"a buffer before a compile-time value",
       [](KernelSpec& s) {
         // Two names are bad here, and the expected fault is the buffer's although the constant is
         // spoiled first. The order of the edits does not matter; the order of the kinds does.
         s.consts[0].name = "1";
         s.buffers[0].name = "in.put";
       },
       "kernel 'names_check': buffer name 'in.put' is not an identifier"},
      {"a name before an empty workgroup",
       [](KernelSpec& s) {
         // The zero width is a second defect beside the bad scalar name; expecting the name fault
         // pins the name check ahead of the workgroup check.
         s.group = {0, 1, 1};
         s.scalars[0].name = "n n";
       },
       "kernel 'names_check': scalar name 'n n' is not an identifier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KernelSpec spec = valid_spec();
    // Each case edits its own copy, so one case's bad name cannot leak into the next.
    c.change(spec);
    const KernelKey key{1, 2};
    const auto glsl = generate_glsl(spec, 0, key);
    const auto cuda = generate_cuda(spec, 0, key);
    if (c.fault == nullptr) {
      EXPECT_TRUE(glsl) << glsl.error().message();
      EXPECT_TRUE(cuda) << cuda.error().message();
      continue;
    }
    // A fatal assertion, because the lines below read error(), which needs a failed result; it
    // also ends the test, so later cases do not run.
    ASSERT_FALSE(glsl);
    ASSERT_FALSE(cuda);
    EXPECT_EQ(glsl.error().kind(), GpuFault::Kind::Compile);
    EXPECT_EQ(glsl.error().message(), c.fault);
    EXPECT_EQ(cuda.error().message(), c.fault);
  }
}

}  // namespace
}  // namespace lumivex::gpu::codegen
