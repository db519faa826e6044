// The round trip of an argument record: a kernel with the record's own
// description (its constants, buffers and scalars as the record's table
// writes them) but a body that writes every field back: each constant, each
// scalar, and the first element of each buffer it can read (a marker into
// each it may only write). The host binds and passes the values in the
// table's order and compares what comes back with what the table holds, so
// host packing and device layout are seen to agree for every field.
//
// Owns: expect_round_trip. Depends on: the GPU runtime, the kernels' record
// tables and GoogleTest. Thread safety: a test's thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "kernels/common/record_table.hpp"
#include "lumivex/gpu/client.hpp"

namespace lumivex::test::kernels {

namespace k = core::kernels;

// The uint the body writes for a constant, and its text in the body.
inline uint32_t constant_bits(const gpu::ConstValue& c) {
  return std::visit(
      [](auto v) -> uint32_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return v ? 1u : 0u;
        } else if constexpr (std::is_same_v<T, float>) {
          return std::bit_cast<uint32_t>(v);
        } else {
          return static_cast<uint32_t>(static_cast<int64_t>(v));
        }
      },
      c.value);
}

inline std::string constant_read(const gpu::ConstValue& c) {
  return std::holds_alternative<float>(c.value) ? "floatBitsToUint(" + c.name + ")"
                                                : "uint(" + c.name + ")";
}

// The bits of element 0 of a buffer of `elem`, as the body reads them, and a
// value of that element type holding `bits` in its first lane. A buffer read
// as texels is read through name_at.
inline std::string element_read(std::string_view name, gpu::ElemType elem, bool texels = false) {
  const std::string at = std::string(name) + (texels ? "_at(0u)" : "[0]");
  switch (elem) {
    case gpu::ElemType::Float:
      return "floatBitsToUint(" + at + ")";
    case gpu::ElemType::Int:
      return "uint(" + at + ")";
    case gpu::ElemType::Uint:
      return at;
    case gpu::ElemType::Uint64:
      return "uint(" + at + ")";
    default:
      return "floatBitsToUint(" + at + ".x)";
  }
}

inline std::string element_of(gpu::ElemType elem, uint32_t bits) {
  const std::string u = std::to_string(bits) + "u";
  switch (elem) {
    case gpu::ElemType::Float:
      return "uintBitsToFloat(" + u + ")";
    case gpu::ElemType::Int:
      return "int(" + u + ")";
    case gpu::ElemType::Uint:
      return u;
    case gpu::ElemType::Vec2:
      return "vec2(uintBitsToFloat(" + u + "), 0.0f)";
    case gpu::ElemType::Vec4:
      return "vec4(uintBitsToFloat(" + u + "), 0.0f, 0.0f, 0.0f)";
    case gpu::ElemType::Uint64:
      return "uint64_t(" + u + ")";
  }
  return u;
}

// A marker for buffer `i` of `elem`: a float near 1 for float lanes, a small
// integer otherwise, each distinct.
inline uint32_t marker(gpu::ElemType elem, uint32_t i) {
  const bool floats =
      elem != gpu::ElemType::Int && elem != gpu::ElemType::Uint && elem != gpu::ElemType::Uint64;
  return floats ? 0x3f800000u + 0x1000u * (i + 1) : 7000u + i;
}

// Runs the round trip of `table` with the compile-time values of `spec` (the
// record's own description) on `client`.
template <class Args>
void expect_round_trip(gpu::GpuClient& client, const k::RecordTable<Args>& table,
                       gpu::KernelSpec spec) {
  SCOPED_TRACE(std::string(table.name()));
  spec.name += "_round_trip";
  spec.group = {.x = 1, .y = 1, .z = 1};
  spec.shared.clear();
  spec.includes.clear();
  spec.uses_subgroups = false;
  spec.buffers.push_back({"round_trip", gpu::ElemType::Uint, gpu::Access::WriteOnly});

  std::string body =
      "void kernel_main() {\n  if (gl_GlobalInvocationID.x != 0u) {\n    return;\n  }\n";
  std::vector<uint32_t> expected;
  std::vector<std::string> what;
  struct Written {
    std::string name;
    gpu::BufferView view;
    uint32_t bits;
  };
  std::vector<Written> written;
  // What the launch binds and passes, in the table's order.
  std::vector<gpu::BufferView> views;
  std::vector<gpu::ScalarValue> scalars;
  const auto back = [&](const std::string& read, uint32_t bits, std::string name) {
    body += "  round_trip[" + std::to_string(expected.size()) + "u] = " + read + ";\n";
    expected.push_back(bits);
    what.push_back(std::move(name));
  };
  uint32_t buffer_index = 0;
  uint32_t scalar_index = 0;
  for (const auto& f : table.fields()) {
    switch (f.role) {
      case k::FieldRole::CompileTime:
      case k::FieldRole::Derived:
        if (f.define) back(constant_read(*f.define), constant_bits(*f.define), f.define->name);
        break;
      case k::FieldRole::Buffer: {
        const uint32_t bits = marker(f.elem, buffer_index++);
        std::vector<uint32_t> contents(16, 0);
        contents[0] = bits;
        auto buffer = client.upload_bytes(std::as_bytes(std::span<const uint32_t>(contents)));
        ASSERT_TRUE(buffer) << buffer.error().chain();
        views.push_back(buffer->whole());
        if (f.access == gpu::Access::WriteOnly) {
          body += "  " + std::string(f.name) + "[0] = " + element_of(f.elem, bits) + ";\n";
          written.push_back({std::string(f.name), buffer->whole(), bits});
        } else {
          const auto own = std::ranges::find(spec.buffers, f.name, &gpu::BufferParam::name);
          const bool texels = own != spec.buffers.end() && own->texels;
          back(element_read(f.name, f.elem, texels), bits, std::string(f.name));
        }
        break;
      }
      case k::FieldRole::Scalar: {
        const uint32_t i = scalar_index++;
        const std::string name(f.name);
        switch (k::RecordTable<Args>::scalar_type(f)) {
          case gpu::ScalarType::Float: {
            const float v = 0.5f + static_cast<float>(i);
            scalars.push_back(v);
            back("floatBitsToUint(" + name + ")", std::bit_cast<uint32_t>(v), name);
            break;
          }
          case gpu::ScalarType::Int: {
            const int32_t v = -3000 - static_cast<int32_t>(i);
            scalars.push_back(v);
            back("uint(" + name + ")", static_cast<uint32_t>(v), name);
            break;
          }
          case gpu::ScalarType::Uint: {
            const uint32_t v = 2000u + i;
            scalars.push_back(v);
            back(name, v, name);
            break;
          }
        }
        break;
      }
    }
  }
  body += "}\n";
  spec.body = body;
  auto out = client.alloc_bytes(4 * std::max<size_t>(expected.size(), 1));
  ASSERT_TRUE(out) << out.error().chain();
  views.push_back(out->whole());
  auto launched = client.launch(spec, {.x = 1, .y = 1, .z = 1}, views, scalars);
  ASSERT_TRUE(launched) << launched.error().chain();
  auto bytes = client.read_blocking(out->whole());
  ASSERT_TRUE(bytes) << bytes.error().chain();
  ASSERT_GE(bytes->size(), expected.size() * 4);
  for (size_t i = 0; i < expected.size(); ++i) {
    uint32_t got = 0;
    std::memcpy(&got, bytes->data() + 4 * i, 4);
    EXPECT_EQ(got, expected[i]) << what[i];
  }
  for (const Written& w : written) {
    auto read = client.read_blocking(w.view);
    ASSERT_TRUE(read) << read.error().chain();
    uint32_t got = 0;
    std::memcpy(&got, read->data(), 4);
    EXPECT_EQ(got, w.bits) << w.name;
  }
}

}  // namespace lumivex::test::kernels
