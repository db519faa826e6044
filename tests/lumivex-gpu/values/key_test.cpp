// Kernel keys identify a specialisation: every input that changes the
// generated code changes them, nothing else does.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cmath>
#include <functional>
#include <vector>

#include "lumivex/gpu/kernel.hpp"

namespace lumivex::gpu {
namespace {

// Each call builds a new spec, so a test can alter its copy freely. The table of changes below
// addresses these entries by index; reordering the buffers, scalars or constants would make its
// rows change something other than what they name.
KernelSpec base_spec() {
  KernelSpec s;
  s.name = "gpu_copy";
  s.group = {256, 1, 1};
  s.buffers = {{"src", ElemType::Float, Access::ReadOnly},
               {"dst", ElemType::Float, Access::WriteOnly}};
  s.scalars = {{"n", ScalarType::Uint}};
  s.consts = {{"LENGTH", uint32_t{100}}, {"SCALE", 0.5f}, {"FLAG", true}, {"OFFSET", int64_t{-3}}};
  s.body = "void kernel_main() {}";
  return s;
}

// The two specs are built separately and their strings live at different addresses, so equal keys
// show that content is hashed and not pointers.
TEST(KernelKey, SameSpecSameKeyAndHexForm) {
  const KernelKey a = base_spec().key();
  const KernelKey b = base_spec().key();
  EXPECT_EQ(a, b);
  // A key has 128 bits, four to a digit, so leading zeros must be kept to reach 32.
  EXPECT_EQ(a.hex().size(), 32u);
  EXPECT_EQ(a.hex().find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(KernelKey, EveryCompileTimeInputChangesTheKey) {
  const KernelKey base = base_spec().key();
  // Each row makes one change to a fresh base spec. The one-ulp row moves 0.5 to about 0.50000006,
  // which a text form with six significant digits would still print as 0.5.
  const std::vector<std::pair<const char*, std::function<void(KernelSpec&)>>> changes = {
      {"name", [](KernelSpec& s) { s.name = "gpu_copy2"; }},
      {"group", [](KernelSpec& s) { s.group.x = 128; }},
      {"uint const", [](KernelSpec& s) { s.consts[0].value = uint32_t{101}; }},
      {"float const by one ulp",
       [](KernelSpec& s) { s.consts[1].value = std::nextafter(0.5f, 1.0f); }},
      {"bool const", [](KernelSpec& s) { s.consts[2].value = false; }},
      {"int const", [](KernelSpec& s) { s.consts[3].value = int64_t{3}; }},
      {"uint vs int of the same value", [](KernelSpec& s) { s.consts[0].value = int64_t{100}; }},
      {"const name", [](KernelSpec& s) { s.consts[0].name = "LEN"; }},
      {"body text", [](KernelSpec& s) { s.body = "void kernel_main() { }"; }},
      {"include text",
       [](KernelSpec& s) { s.includes = {"float twice(float v) { return 2.0 * v; }"}; }},
      {"text moved from the body to an include",
       [](KernelSpec& s) {
         // Joined, the include and the new body spell the base body exactly, so the keys differ
         // only if the hashed text marks where one piece ends and the next begins.
         s.includes = {"void kernel_main()"};
         s.body = " {}";
       }},
      {"buffer name", [](KernelSpec& s) { s.buffers[0].name = "source"; }},
      {"buffer element", [](KernelSpec& s) { s.buffers[0].elem = ElemType::Vec4; }},
      {"buffer access", [](KernelSpec& s) { s.buffers[1].access = Access::ReadWrite; }},
      {"one buffer more", [](KernelSpec& s) { s.buffers.push_back({"extra"}); }},
      {"scalar type", [](KernelSpec& s) { s.scalars[0].type = ScalarType::Int; }},
      {"scalar name", [](KernelSpec& s) { s.scalars[0].name = "count"; }},
      {"shared array",
       [](KernelSpec& s) {
         s.shared = {{"tile", ElemType::Float, 64}};
       }},
      {"subgroups", [](KernelSpec& s) { s.uses_subgroups = true; }},
      {"exact arithmetic", [](KernelSpec& s) { s.exact = true; }},
  };
  for (const auto& [what, change] : changes) {
    KernelSpec s = base_spec();
    change(s);
    // Keys are compared with the base alone and not with one another.
    EXPECT_NE(s.key(), base) << what;
  }
  // Aliasing is an argument of key() and not a field of the spec, so it cannot be a row of the
  // table.
  EXPECT_NE(base_spec().key(0b11), base) << "aliasing";
}

TEST(KernelKey, DigestsItsOwnText) {
  const KernelSpec s = base_spec();
  // The text depends on the aliasing argument, so key_text and key must be given the same value
  // here.
  const std::string text = s.key_text(0b10);
  const XXH128_hash_t h = XXH3_128bits_withSeed(text.data(), text.size(), 0);
  // The high half of the hash comes first, and swapping the halves would fail this check.
  EXPECT_EQ(s.key(0b10), (KernelKey{h.high64, h.low64}));
  EXPECT_NE(text.find(s.body), std::string::npos);
}

TEST(KernelSpecSizes, SharedBytesCountElementSizes) {
  KernelSpec s = base_spec();
  s.shared = {
      {"tile", ElemType::Vec4, 10}, {"sums", ElemType::Float, 3}, {"pairs", ElemType::Vec2, 1}};
  // 160 + 12 + 8 is 180 bytes: element sizes times counts, with no padding between arrays.
  EXPECT_EQ(s.shared_bytes(), 10u * 16 + 3 * 4 + 8);
  EXPECT_EQ(s.scalar_bytes(), 4u);
}

}  // namespace
}  // namespace lumivex::gpu
