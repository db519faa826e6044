// Kernel descriptions: one description per kernel feeds code generation for
// both back ends, the compiled-kernel key and the launch checks.
//
// Owns: KernelSpec and its parts. Depends on: types.hpp. Thread safety: values;
// a KernelSpec is read-only once built and may be shared by threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu {

// Element type of a storage buffer or shared array. Vec2 and Vec4 are float
// lanes with 8- and 16-byte alignment. Uint64 is a 64-bit unsigned integer,
// for buffers only: a kernel that declares one needs a device with 64-bit
// integer atomics on buffers (DeviceProps::buffer_int64_atomics).
enum class ElemType : uint8_t { Float, Int, Uint, Vec2, Vec4, Uint64 };
uint32_t elem_size(ElemType t);          // 4, 4, 4, 8, 16, 8
const char* elem_glsl_name(ElemType t);  // "float", "int", "uint", "vec2", "vec4", "uint64_t"

enum class ScalarType : uint8_t { Int, Uint, Float };

enum class Access : uint8_t { ReadOnly, WriteOnly, ReadWrite };

// A storage buffer the kernel binds, in binding order. The body indexes it by
// `name` from the start of the bound view.
struct BufferParam {
  std::string name;
  ElemType elem = ElemType::Float;
  Access access = Access::ReadWrite;
  // Read as texels (a read-only float buffer only): the body reads it by
  // `name_at(i)`, which a Vulkan kernel bound by descriptor serves with a
  // texel fetch from a uniform texel buffer. A CPU adapter gathers such reads
  // across its lanes in one instruction where it serves a storage buffer's
  // lane by lane. Elsewhere `name_at(i)` is `name[i]`.
  bool texels = false;
};

// A run-time scalar, in argument order (push constants on Vulkan, a by-value
// struct on CUDA). Each scalar is 4 bytes.
struct ScalarParam {
  std::string name;
  ScalarType type = ScalarType::Uint;
};

// A workgroup-shared array whose length is fixed per specialisation.
struct SharedParam {
  std::string name;
  ElemType elem = ElemType::Float;
  uint32_t count = 0;
};

// A compile-time value, emitted as `#define NAME value` before the body.
// Floats are emitted with nine significant digits, which is exact for binary32.
struct ConstValue {
  std::string name;
  std::variant<int64_t, uint32_t, float, bool> value;
};

struct KernelSpec {
  std::string name;  // kernel and entry-point name, e.g. "nlm_finish"
  GroupDims group;
  std::vector<BufferParam> buffers;
  std::vector<ScalarParam> scalars;
  std::vector<SharedParam> shared;
  std::vector<ConstValue> consts;
  // Dialect source: device-function includes (shared by several kernels),
  // then the body, which defines `void kernel_main()`.
  std::vector<std::string_view> includes;
  std::string_view body;
  bool uses_subgroups = false;  // eight-lane shuffles
  bool exact = false;           // no multiply-add contraction
  // Every buffer is reached through its device address, passed with the
  // scalars, instead of a storage-buffer binding, so a bound view may be
  // larger than the device's largest storage-buffer range. Descriptions leave
  // it unset; a client that reaches buffers by address sets it on the copy it
  // compiles (GpuClient::reach_buffers_by_address). The body is the same.
  bool buffers_by_address = false;

  uint64_t shared_bytes() const;
  // A buffer of 64-bit integers: the kernel needs the device's 64-bit
  // integers and its 64-bit atomics on buffers.
  bool uses_int64() const;
  uint32_t scalar_bytes() const { return static_cast<uint32_t>(scalars.size() * 4); }
  // Bytes of the arguments passed by value: the scalars, after the buffers'
  // 8-byte addresses when they are reached by address.
  uint32_t argument_bytes() const {
    return scalar_bytes() + (buffers_by_address ? static_cast<uint32_t>(buffers.size() * 8) : 0);
  }

  // Stable identity of the specialisation compiled with the given aliasing
  // (bit i set: binding i may alias another binding of the launch). Two
  // descriptions share a key only when they generate the same code.
  KernelKey key(uint32_t alias_mask = 0) const;
  // The text that key() digests; exposed for tests and diagnostics.
  std::string key_text(uint32_t alias_mask = 0) const;
};

// One scalar argument value.
using ScalarValue = std::variant<int32_t, uint32_t, float>;

}  // namespace lumivex::gpu
