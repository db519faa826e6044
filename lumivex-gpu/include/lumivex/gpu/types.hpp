// Plain value types of the GPU runtime: launch shapes, device selection,
// device properties, compiled-kernel identity and the runtime's failure.
//
// Owns: value types only. Depends on: lumivex/error.hpp. Thread safety: values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "lumivex/error.hpp"

namespace lumivex::gpu {

// Threads of one workgroup.
struct GroupDims {
  uint32_t x = 1, y = 1, z = 1;
  uint32_t count() const { return x * y * z; }
  friend bool operator==(const GroupDims&, const GroupDims&) = default;
};

// Number of workgroups of one launch.
struct LaunchGrid {
  uint32_t x = 1, y = 1, z = 1;
  friend bool operator==(const LaunchGrid&, const LaunchGrid&) = default;
};

enum class Backend : uint8_t { Cuda, Vulkan };
const char* backend_name(Backend b);  // "cuda" / "vulkan"

// Which device of a back end to open. CUDA serves Default (ordinal 0) and
// Discrete N (ordinal N) only.
struct DeviceSelector {
  enum class Kind : uint8_t { Default, Discrete, Integrated, Virtual, Cpu };
  Kind kind = Kind::Default;
  size_t index = 0;
  // The device's queue a client works on. A driver that runs one queue on
  // one thread of its own and compiles each pipeline there at its first
  // dispatch (the CPU adapter) gives each number a logical device of its
  // own, so that clients on different numbers compile and run side by side;
  // elsewhere every number is the device's one queue. Clients on different
  // numbers share no kernel and no buffer.
  uint32_t queue = 0;
  friend bool operator==(const DeviceSelector&, const DeviceSelector&) = default;
};
std::string to_string(const DeviceSelector& d);  // "default", "discrete:1", "cpu", ...

enum class DeviceType : uint8_t { Discrete, Integrated, Virtual, Cpu, Other };
const char* device_type_name(DeviceType t);  // "discrete", "integrated", "virtual", "cpu", "other"

// Subgroup operations a device supports, as flags.
enum SubgroupOps : uint32_t {
  kSubgroupBasic = 1u << 0,
  kSubgroupShuffle = 1u << 1,
  kSubgroupShuffleRelative = 1u << 2,
};

struct DeviceProps {
  Backend backend = Backend::Vulkan;
  DeviceType type = DeviceType::Other;
  std::string name;
  // Identifies the device and its driver for the on-disk cache (vendor,
  // device id, driver version, ...); stable across processes.
  std::string identity;
  uint64_t storage_offset_alignment = 1;  // a reported 0 is stored as 1
  uint64_t max_shared_bytes = 0;          // per workgroup
  uint64_t max_storage_range = 0;         // largest storage-buffer binding in bytes
  // Whether a buffer read as texels (BufferParam::texels) may be bound
  // wherever a storage buffer may: as large and at the same offsets. Where it
  // may not, a client compiles such buffers as storage buffers.
  bool texel_bindings = true;
  // Largest view a kernel reaches by device address, for a client that
  // reaches buffers so (GpuClient::reach_buffers_by_address); 0 when the
  // device offers no buffer addresses. Bounded by the largest allocation and
  // by 2^31 elements of 4 bytes, the indices an address is sure to take.
  uint64_t max_address_range = 0;
  uint32_t max_group_threads = 0;
  uint32_t max_group_count[3] = {0, 0, 0};  // workgroups per launch per axis; 0 = 65535
  uint32_t max_push_constant_bytes = 0;
  uint32_t subgroup_size = 0;
  uint32_t subgroup_ops = 0;  // SubgroupOps flags
  // Compute can be asked for full subgroups, so that a workgroup whose x
  // extent is a multiple of subgroup_size splits into whole subgroups (Vulkan's
  // computeFullSubgroups; CUDA fills warps from consecutive threads anyway).
  bool full_subgroups = false;
  // 64-bit integers in kernels and 64-bit integer atomic adds on storage
  // buffers (Vulkan: shaderInt64 with VK_KHR_shader_atomic_int64's
  // shaderBufferInt64Atomics; every CUDA device).
  bool buffer_int64_atomics = false;
};

// Identity of one compiled kernel: a stable XXH3-128 (seed 0) digest of
// everything that changes its generated code: name, workgroup shape,
// aliasing, flags, compile-time values, the declarations of its buffers,
// scalars and shared arrays, and the text of its includes and body.
struct KernelKey {
  uint64_t high = 0, low = 0;
  std::string hex() const;  // 32 lower-case hex digits, high half first
  friend bool operator==(const KernelKey&, const KernelKey&) = default;
};

struct KernelKeyHash {
  size_t operator()(const KernelKey& k) const { return static_cast<size_t>(k.low ^ k.high); }
};

// The runtime's failure: what kind of thing went wrong, and an Error with the
// message and its causes.
class GpuFault {
 public:
  enum class Kind : uint8_t {
    DriverMissing,    // the back end's driver library could not be loaded
    NoDevice,         // no device matches the selector
    Unsupported,      // the device or back end cannot serve the request
    Compile,          // generating or compiling a kernel failed
    Limit,            // a device limit would be exceeded (named in the message)
    OutOfMemory,      // an allocation failed
    Device,           // the driver reported a failure while running work
    InvalidArgument,  // the caller passed something that does not fit
    Configured,       // the process-wide configuration was already installed
  };

  GpuFault(Kind kind, Error error) : kind_(kind), error_(std::move(error)) {}
  GpuFault(Kind kind, std::string message) : kind_(kind), error_(std::move(message)) {}

  Kind kind() const { return kind_; }
  const Error& error() const { return error_; }
  const std::string& message() const { return error_.message(); }
  std::string chain() const { return error_.chain(); }
  // Debug text: the kind's name and the chained message.
  std::string debug() const;

  GpuFault context(std::string outer) const {
    return GpuFault(kind_, error_.context(std::move(outer)));
  }

 private:
  Kind kind_;
  Error error_;
};

const char* fault_kind_name(GpuFault::Kind k);

template <class T>
using GpuResult = std::expected<T, GpuFault>;

inline std::unexpected<GpuFault> fault(GpuFault::Kind kind, std::string message) {
  return std::unexpected<GpuFault>(GpuFault(kind, std::move(message)));
}

}  // namespace lumivex::gpu
