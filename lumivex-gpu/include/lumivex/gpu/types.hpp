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
  // dispatch (DeviceTraits::one_queue_thread: the CPU adapter) gives each
  // number a logical device of its own, so that clients on different numbers
  // compile and run side by side; elsewhere every number is the device's one
  // queue. Clients on different numbers share no kernel and no buffer.
  uint32_t queue = 0;
  friend bool operator==(const DeviceSelector&, const DeviceSelector&) = default;
};
std::string to_string(const DeviceSelector& d);  // "default", "discrete:1", "cpu", ...

enum class DeviceType : uint8_t { Discrete, Integrated, Virtual, Cpu, Other };
const char* device_type_name(DeviceType t);  // "discrete", "integrated", "virtual", "cpu", "other"
// The kind of selector that chooses a device of type `t`; Default for a type
// no kind names (Other).
DeviceSelector::Kind selector_kind(DeviceType t);

// What the device's driver is, in the terms the runtime's and the engine's
// choices are made in: filled once per device from what the driver reports
// (its type, its driver's id), where the device is enumerated, and read by
// every choice that depends on it. No other code looks at the device's type
// to decide anything; the type is for names, messages and choosing a device
// by kind. Each member names one trait; every one is false on a GPU.
struct DeviceTraits {
  // The driver's compiler builds machine code inside this process (LLVM on
  // the CPU adapter) and makes statics of its own at its first compiles,
  // whose destructors the C library registers then: the compiler is primed
  // once when the device opens (vulkan/compiler_priming.hpp).
  bool compiler_in_process = false;
  // The driver runs its queue on one thread of its own, which also compiles
  // each pipeline there (lavapipe): each queue number a client asks for is a
  // logical device of its own (DeviceSelector::queue).
  bool one_queue_thread = false;
  // The driver compiles a pipeline to machine code at its first dispatch,
  // not when it is created (lavapipe): the runtime dispatches each pipeline
  // once, empty, ahead of its first launch (vulkan/early_compiles.hpp), and
  // a pipeline made later stalls the queue for its compile.
  bool compiles_at_first_dispatch = false;
  // A storage buffer's read is served lane by lane, each with its own bounds
  // check (the CPU adapter), so a read costs many times an operation: the
  // kernels' fewer-reads forms pay.
  bool lane_serial_storage_reads = false;
  // A texel buffer's read is served for a vector of lanes at once (the CPU
  // adapter's gather): a buffer a kernel asks to read as texels is worth
  // binding so, where the limits allow (DeviceProps::texel_bindings).
  bool gathered_texel_reads = false;
  // The driver compiles a pipeline that reads texels once for each kind of
  // texel buffer bound at its dispatch: whether the buffer's size is a power
  // of two, and whether bits 8 to 15 of the view's range are all zero
  // (lavapipe of Mesa 22, whose shader variants key on the sampler view's
  // state). The runtime gives every buffer and texel view it binds the kind
  // its early compiles bind (vulkan/texel_class.hpp).
  bool texel_variants_by_size_class = false;
  // A branch that no invocation of a workgroup takes still costs about its
  // code (measured on the CPU adapter, whose compiler keeps both sides in
  // the one function of every group): where a kernel's rare path can be a
  // launch of its own, the common one is compiled without it.
  bool untaken_branches_cost = false;

  friend bool operator==(const DeviceTraits&, const DeviceTraits&) = default;
};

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
  DeviceTraits traits;
  // Whether a description's texel reads (BufferParam::texels) are compiled
  // as given. On Vulkan they are bound as texel buffers, where the driver
  // reads texels gathered (DeviceTraits::gathered_texel_reads) and its texel
  // buffers take every binding a storage buffer takes, as large and at the
  // same offsets; elsewhere a client compiles them as storage buffers, and
  // no buffer is made to be read as texels. On CUDA every read-only buffer
  // is read through a plain pointer either way.
  bool texel_bindings = false;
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
