// Instance creation, device enumeration, selection and opening.
#include "vulkan/device.hpp"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "backend/counters.hpp"
#include "vulkan/check.hpp"
#include "vulkan/device_traits.hpp"
#include "vulkan/vulkan_debug.hpp"

namespace lumivex::gpu::vulkan {

namespace {

// create_instance enables this layer only when validation is requested, and the same name is
// passed to the extension queries to ask what the layer itself brings.
constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";

// The one place the back end reads the environment: validation is a property
// of the process (tests and diagnostics), not of a client's options.
bool validation_requested() {
  // Only the exact text "1" turns validation on; "0", "true" or an empty value leave it off. The
  // null test comes first because getenv returns null for an unset variable, which strcmp must not
  // be given.
  const char* v = std::getenv("LUMIVEX_VK_VALIDATION");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// Asks twice, as Vulkan's enumerations work: first for the count, then for the entries. Only
// negative results are errors; VK_INCOMPLETE is positive, and the loop then looks through the n
// entries the second call reports. A failed query counts as a missing layer.
bool has_layer(const GlobalFns& g, const char* name) {
  uint32_t n = 0;
  if (g.vkEnumerateInstanceLayerProperties(&n, nullptr) < 0) return false;
  std::vector<VkLayerProperties> layers(n);
  if (g.vkEnumerateInstanceLayerProperties(&n, layers.data()) < 0) return false;
  for (uint32_t i = 0; i < n; ++i) {
    if (std::strcmp(layers[i].layerName, name) == 0) return true;
  }
  return false;
}

// With a layer's name this lists the extensions that layer provides; with a null `layer` it lists
// those of the loader, the drivers and the implicit layers. An extension may be in one list and
// not the other, so create_instance asks for debug utils in both.
bool has_instance_extension(const GlobalFns& g, const char* layer, const char* name) {
  uint32_t n = 0;
  if (g.vkEnumerateInstanceExtensionProperties(layer, &n, nullptr) < 0) return false;
  std::vector<VkExtensionProperties> exts(n);
  if (g.vkEnumerateInstanceExtensionProperties(layer, &n, exts.data()) < 0) return false;
  for (uint32_t i = 0; i < n; ++i) {
    if (std::strcmp(exts[i].extensionName, name) == 0) return true;
  }
  return false;
}

// A type Vulkan may add later falls to Other, as does VK_PHYSICAL_DEVICE_TYPE_OTHER. Other is a
// type that select_device matches for no selector, so such a device is listed but never selected.
DeviceType device_type(VkPhysicalDeviceType t) {
  switch (t) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return DeviceType::Discrete;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return DeviceType::Integrated;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return DeviceType::Virtual;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return DeviceType::Cpu;
    default:
      return DeviceType::Other;
  }
}

// Two lower-case digits per byte, high half first, so that leading zeros stay: the bytes 0x0a,
// 0xf3 give "0af3". The length is therefore fixed at 2n, which keeps identities built from it
// comparable.
std::string hex(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Declared ahead of its definition because the feature queries below test for their extension
// first.
bool has_device_extension(const InstanceFns& f, VkPhysicalDevice pd, const char* name);

// The device's feature structure `T` (its sType given), filled by the
// driver; all false when the extension that brings it is missing.
template <class T>
T extension_features(const InstanceFns& f, VkPhysicalDevice pd, const char* extension,
                     VkStructureType type) {
  // Value-initialised, so each feature reads false unless the driver writes it. The structure is
  // chained only after the extension is found, since a driver need not fill in a structure it does
  // not know.
  T wanted{};
  wanted.sType = type;
  if (!has_device_extension(f, pd, extension)) return wanted;
  VkPhysicalDeviceFeatures2 features{};
  features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
  features.pNext = &wanted;
  f.vkGetPhysicalDeviceFeatures2(pd, &features);
  // The result is returned by value, so it leaves here with no link to any chain.
  wanted.pNext = nullptr;
  return wanted;
}

// Whether compute can be asked for full subgroups: the eight-lane kernels
// need every subgroup of their workgroup whole, or lanes of a group would be
// missing. The instance asks for Vulkan 1.1, so the feature comes from
// VK_EXT_subgroup_size_control even where the device offers Vulkan 1.3.
bool offers_full_subgroups(const InstanceFns& f, VkPhysicalDevice pd) {
  const auto control = extension_features<VkPhysicalDeviceSubgroupSizeControlFeaturesEXT>(
      f, pd, VK_EXT_SUBGROUP_SIZE_CONTROL_EXTENSION_NAME,
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_FEATURES_EXT);
  // Both features are needed: computeFullSubgroups lets a pipeline require whole subgroups, and it
  // belongs to the extension that subgroupSizeControl switches on. open_device enables the same
  // pair.
  return control.subgroupSizeControl == VK_TRUE && control.computeFullSubgroups == VK_TRUE;
}

// Whether kernels can reach buffers by device address. The instance asks
// for Vulkan 1.1, so the feature comes from the extension, which devices of
// Vulkan 1.2 and later still list.
bool offers_buffer_addresses(const InstanceFns& f, VkPhysicalDevice pd) {
  const auto addresses = extension_features<VkPhysicalDeviceBufferDeviceAddressFeaturesKHR>(
      f, pd, VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME,
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES_KHR);
  return addresses.bufferDeviceAddress == VK_TRUE;
}

// Whether kernels can add to 64-bit integers of storage buffers atomically:
// the core feature shaderInt64 and the extension's buffer atomics. The
// instance asks for Vulkan 1.1, so the atomics come from the extension,
// which devices of Vulkan 1.2 and later still list.
bool offers_buffer_int64_atomics(const InstanceFns& f, VkPhysicalDevice pd) {
  // Does its own query instead of using extension_features because it needs two answers from one
  // call: shaderInt64 sits in the core part of VkPhysicalDeviceFeatures2, the buffer atomics in
  // the chained structure.
  if (!has_device_extension(f, pd, VK_KHR_SHADER_ATOMIC_INT64_EXTENSION_NAME)) return false;
  VkPhysicalDeviceShaderAtomicInt64FeaturesKHR atomics{};
  atomics.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_ATOMIC_INT64_FEATURES_KHR;
  VkPhysicalDeviceFeatures2 features{};
  features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
  features.pNext = &atomics;
  f.vkGetPhysicalDeviceFeatures2(pd, &features);
  return features.features.shaderInt64 == VK_TRUE && atomics.shaderBufferInt64Atomics == VK_TRUE;
}

// The driver's id, where the device reports it. The instance asks for
// Vulkan 1.1, so it comes from the extension, which devices of Vulkan 1.2 and
// later still list.
std::optional<VkDriverId> driver_id(const InstanceFns& f, VkPhysicalDevice pd) {
  // An empty result means that the device does not report its driver, which driver_traits can tell
  // apart from every real id.
  if (!has_device_extension(f, pd, VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME)) return std::nullopt;
  VkPhysicalDeviceDriverPropertiesKHR driver{};
  driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES_KHR;
  VkPhysicalDeviceProperties2 props2{};
  props2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
  props2.pNext = &driver;
  f.vkGetPhysicalDeviceProperties2(pd, &props2);
  return driver.driverID;
}

// Whether a description's texel reads are bound as texel buffers
// (DeviceProps::texel_bindings): they pay on the device, and a binding the
// storage range takes fits as texels of 4 bytes, at any offset a storage
// binding may have.
bool binds_texels(const PhysicalDevice& pd) {
  // A range of 0 means no limit is known, so there is nothing to size the texels against and the
  // answer is no. For example, a range of 134217728 bytes needs 33554432 texels of 4 bytes. The
  // offset test wants each storage-aligned offset to be texel-aligned too: 64 against 16 passes,
  // 16 against 64 leaves a remainder of 16 and fails.
  const uint64_t range = pd.props.max_storage_range;
  return pd.props.traits.gathered_texel_reads && range != 0 && pd.max_texel_elements >= range / 4 &&
         pd.props.storage_offset_alignment % pd.texel_offset_alignment == 0;
}

// The largest view reached by address: one allocation at most, and no more
// elements than a signed 32-bit index reaches, since SPIR-V lets a driver
// read an access chain's index as signed when it widens it to an address.
uint64_t address_range(const InstanceFns& f, VkPhysicalDevice pd) {
  VkPhysicalDeviceMaintenance3Properties m3{};
  m3.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES;
  VkPhysicalDeviceProperties2 props2{};
  props2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
  props2.pNext = &m3;
  f.vkGetPhysicalDeviceProperties2(pd, &props2);
  // 2^31 elements of 4 bytes, indices 0 to 2147483647, make 8589934592 bytes (8 GiB). A device
  // allowing allocations of 4 GiB gets 4 GiB; one allowing 16 GiB is held to 8 GiB. A driver that
  // reports 0 is taken to set no limit of its own, as a plain minimum would otherwise make the
  // range 0.
  constexpr uint64_t kSignedIndexBytes = (uint64_t{1} << 31) * 4;
  const uint64_t allocation =
      m3.maxMemoryAllocationSize != 0 ? m3.maxMemoryAllocationSize : kSignedIndexBytes;
  return std::min(allocation, kSignedIndexBytes);
}

// Returns the properties the front end sees and writes what only the Vulkan side needs through
// `out`. It must not write to out->props: the caller assigns the returned value there afterwards
// and would overwrite it. texel_bindings is left to the caller as well, since binds_texels reads
// fields from both halves.
DeviceProps describe(const InstanceFns& f, VkPhysicalDevice pd, PhysicalDevice* out) {
  VkPhysicalDeviceProperties base{};
  f.vkGetPhysicalDeviceProperties(pd, &base);
  out->api_version = base.apiVersion;
  out->vendor_id = base.vendorID;
  out->device_id = base.deviceID;
  std::memcpy(out->cache_uuid, base.pipelineCacheUUID, VK_UUID_SIZE);
  for (int a = 0; a < 3; ++a) out->max_group_size[a] = base.limits.maxComputeWorkGroupSize[a];
  // At least 1, because binds_texels takes a remainder by this value and 0 would divide by zero.
  out->texel_offset_alignment = std::max<uint64_t>(base.limits.minTexelBufferOffsetAlignment, 1);
  out->max_texel_elements = base.limits.maxTexelBufferElements;

  DeviceProps p;
  p.backend = Backend::Vulkan;
  p.type = device_type(base.deviceType);
  p.name = base.deviceName;
  char id[96];
  // The identity changes with the driver's version and its pipeline cache UUID as well as with the
  // hardware. Vendor 0x1234, device 0x0abc and driver version 1 give "vulkan:1234:0abc:00000001:"
  // and then 32 hex digits. The widths are minimums, but even three full 32-bit values need only
  // 34 characters, well inside the buffer.
  std::snprintf(id, sizeof id, "vulkan:%04x:%04x:%08x:", base.vendorID, base.deviceID,
                base.driverVersion);
  p.identity = id + hex(base.pipelineCacheUUID, VK_UUID_SIZE);
  const VkPhysicalDeviceLimits& l = base.limits;
  // Raised from 0 to 1 so that the value can be used as an alignment everywhere.
  p.storage_offset_alignment =
      l.minStorageBufferOffsetAlignment == 0 ? 1 : l.minStorageBufferOffsetAlignment;
  p.max_shared_bytes = l.maxComputeSharedMemorySize;
  p.max_storage_range = l.maxStorageBufferRange;
  p.max_group_threads = l.maxComputeWorkGroupInvocations;
  for (int a = 0; a < 3; ++a) p.max_group_count[a] = l.maxComputeWorkGroupCount[a];
  p.max_push_constant_bytes = l.maxPushConstantsSize;

  // Subgroup properties are core in Vulkan 1.1; an older device offers none.
  if (VK_API_VERSION_MINOR(base.apiVersion) >= 1 || VK_API_VERSION_MAJOR(base.apiVersion) > 1) {
    out->buffer_addresses = offers_buffer_addresses(f, pd);
    // Set only where addresses are offered; otherwise max_address_range keeps its default.
    if (out->buffer_addresses) p.max_address_range = address_range(f, pd);
    p.buffer_int64_atomics = offers_buffer_int64_atomics(f, pd);
    VkPhysicalDeviceSubgroupProperties sub{};
    sub.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES;
    VkPhysicalDeviceProperties2 props2{};
    props2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    props2.pNext = &sub;
    f.vkGetPhysicalDeviceProperties2(pd, &props2);
    // A device may support subgroups in other stages only. Size, operations and full subgroups
    // then keep their defaults, so that no kernel is chosen on the strength of something compute
    // cannot use.
    if ((sub.supportedStages & VK_SHADER_STAGE_COMPUTE_BIT) != 0) {
      p.subgroup_size = sub.subgroupSize;
      if (sub.supportedOperations & VK_SUBGROUP_FEATURE_BASIC_BIT) p.subgroup_ops |= kSubgroupBasic;
      if (sub.supportedOperations & VK_SUBGROUP_FEATURE_SHUFFLE_BIT) {
        p.subgroup_ops |= kSubgroupShuffle;
      }
      if (sub.supportedOperations & VK_SUBGROUP_FEATURE_SHUFFLE_RELATIVE_BIT) {
        p.subgroup_ops |= kSubgroupShuffleRelative;
      }
      p.full_subgroups = offers_full_subgroups(f, pd);
    }
    p.traits = driver_traits({.type = base.deviceType, .driver = driver_id(f, pd)});
  } else {
    // The driver's id needs a 1.1 query, so the traits of an older device rest on its type alone.
    p.traits = driver_traits({.type = base.deviceType, .driver = std::nullopt});
  }
  return p;
}

// Words for select_device's error message, placed before "device" or "devices".
const char* kind_name(DeviceSelector::Kind k) {
  switch (k) {
    case DeviceSelector::Kind::Discrete:
      return "discrete";
    case DeviceSelector::Kind::Integrated:
      return "integrated";
    case DeviceSelector::Kind::Virtual:
      return "virtual";
    case DeviceSelector::Kind::Cpu:
      return "CPU";
    case DeviceSelector::Kind::Default:
      break;
  }
  return "usable";
}

// Default has no single type; select_device deals with it before calling this, so the fall-through
// result matters for Cpu only.
DeviceType type_of(DeviceSelector::Kind k) {
  switch (k) {
    case DeviceSelector::Kind::Discrete:
      return DeviceType::Discrete;
    case DeviceSelector::Kind::Integrated:
      return DeviceType::Integrated;
    case DeviceSelector::Kind::Virtual:
      return DeviceType::Virtual;
    case DeviceSelector::Kind::Cpu:
    case DeviceSelector::Kind::Default:
      break;
  }
  return DeviceType::Cpu;
}

// A failed enumeration reads as "not offered", so that describe reports the feature as absent and
// the device stays usable without it.
bool has_device_extension(const InstanceFns& f, VkPhysicalDevice pd, const char* name) {
  uint32_t n = 0;
  if (f.vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, nullptr) < 0) return false;
  std::vector<VkExtensionProperties> exts(n);
  if (f.vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, exts.data()) < 0) return false;
  for (uint32_t i = 0; i < n; ++i) {
    if (std::strcmp(exts[i].extensionName, name) == 0) return true;
  }
  return false;
}

// Never destroyed: a device may be destroyed during the process's exit.
std::atomic<size_t>& devices_alive() {
  static auto* const n = new std::atomic<size_t>(0);
  return *n;
}

}  // namespace

// DeviceCore builds its members in order, so the count rises before anything else of the device
// exists. When open_device fails midway, dropping its half-built core lowers the count again.
DeviceLife::DeviceLife() { devices_alive().fetch_add(1); }
DeviceLife::~DeviceLife() { devices_alive().fetch_sub(1); }
size_t DeviceLife::alive() { return devices_alive().load(); }

GpuResult<InstanceOwner> create_instance() {
  auto g = global_fns();
  if (!g) return std::unexpected(g.error());
  // The expected holds a pointer to the function table, hence the two dereferences.
  const GlobalFns& gf = **g;

  uint32_t loader_version = 0;
  LMX_VK_TRY(gf, vkEnumerateInstanceVersion, &loader_version);
  // The instance is created for Vulkan 1.1 below, which an implementation limited to 1.0 may
  // reject. Testing first gives a clear message in place of a general driver error.
  if (VK_API_VERSION_MAJOR(loader_version) == 1 && VK_API_VERSION_MINOR(loader_version) < 1) {
    return fault(GpuFault::Kind::DriverMissing, "the Vulkan loader supports only Vulkan 1.0");
  }

  const bool validate = validation_requested();
  std::vector<const char*> layers;
  std::vector<const char*> extensions;
  // Used twice: chained into the instance's creation, it reports on vkCreateInstance and
  // vkDestroyInstance themselves, which no messenger object can cover; passed again after
  // creation, it makes the messenger for everything between. It, `features` and `enables` stay in
  // this scope because the create info holds pointers to them.
  VkDebugUtilsMessengerCreateInfoEXT messenger = messenger_info();
  VkValidationFeaturesEXT features{};
  // Synchronisation validation catches a missing barrier between launches.
  const VkValidationFeatureEnableEXT enables[] = {
      VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
  const void* next = nullptr;
  if (validate) {
    // Validation that was asked for but cannot run is an error rather than a silent fallback, or a
    // test run would pass without having checked anything.
    if (!has_layer(gf, kValidationLayer)) {
      return fault(GpuFault::Kind::Unsupported,
                   std::string("LUMIVEX_VK_VALIDATION=1 asks for the Vulkan validation layer ") +
                       kValidationLayer + ", which is not installed");
    }
    layers.push_back(kValidationLayer);
    if (!has_instance_extension(gf, kValidationLayer, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) &&
        !has_instance_extension(gf, nullptr, VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
      return fault(GpuFault::Kind::Unsupported,
                   "LUMIVEX_VK_VALIDATION=1 needs VK_EXT_debug_utils, which is not available");
    }
    extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    next = &messenger;
    // Optional, unlike debug utils: without it the layer's standard checks still run. The chain
    // then becomes info, features, messenger. The messenger stays last and is not altered, so that
    // it can be reused on its own later.
    if (has_instance_extension(gf, kValidationLayer, VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME)) {
      extensions.push_back(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
      features.sType = VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT;
      features.enabledValidationFeatureCount = 1;
      features.pEnabledValidationFeatures = enables;
      features.pNext = &messenger;
      next = &features;
    }
  }

  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "lumivex";
  app.pEngineName = "lumivex";
  app.apiVersion = VK_API_VERSION_1_1;

  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pNext = next;
  info.pApplicationInfo = &app;
  info.enabledLayerCount = static_cast<uint32_t>(layers.size());
  info.ppEnabledLayerNames = layers.data();
  info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();

  VkInstance handle = VK_NULL_HANDLE;
  if (auto ok = check(gf.vkCreateInstance(&info, nullptr, &handle), "vkCreateInstance"); !ok) {
    // Without any driver the loader answers "incompatible driver".
    return std::unexpected(ok.error());
  }
  // Takes the handle at once, so that every return from here on lets the instance go.
  InstanceOwner instance(&gf, handle);
  auto fns = load_instance_fns(gf, handle, validate);
  if (!fns) {
    // The table is incomplete; fetch the one function needed to let go.
    instance.fns.vkDestroyInstance = reinterpret_cast<PFN_vkDestroyInstance>(
        gf.vkGetInstanceProcAddr(handle, "vkDestroyInstance"));
    return std::unexpected(fns.error());
  }
  // Set before the messenger is created: if that fails, the owner already has the functions it
  // needs to clean up.
  instance.fns = *fns;
  if (validate) {
    VkDebugUtilsMessengerEXT m = VK_NULL_HANDLE;
    LMX_VK_TRY(instance.fns, vkCreateDebugUtilsMessengerEXT, handle, &messenger, nullptr, &m);
    instance.set_messenger(m);
  }
  return instance;
}

GpuResult<std::vector<PhysicalDevice>> enumerate_devices(const InstanceOwner& instance) {
  const InstanceFns& f = instance.fns;
  uint32_t n = 0;
  LMX_VK_TRY(f, vkEnumeratePhysicalDevices, instance.get(), &n, nullptr);
  std::vector<VkPhysicalDevice> handles(n);
  LMX_VK_TRY(f, vkEnumeratePhysicalDevices, instance.get(), &n, handles.data());
  // The second call may report fewer devices than the first; the surplus null handles are dropped
  // before they are described.
  handles.resize(n);
  std::vector<PhysicalDevice> out;
  out.reserve(n);
  for (VkPhysicalDevice h : handles) {
    PhysicalDevice d;
    d.handle = h;
    // describe fills the rest of `d` through the pointer while its result becomes d.props.
    // binds_texels reads both and so has to come after.
    d.props = describe(f, h, &d);
    d.props.texel_bindings = binds_texels(d);
    out.push_back(std::move(d));
  }
  return out;
}

GpuResult<size_t> select_device(const std::vector<PhysicalDevice>& devices,
                                DeviceSelector selector) {
  // The type is the outer loop, so preference beats enumeration order: for CPU, integrated,
  // discrete the first pass already returns 2. Among devices of one type the first listed wins.
  // The selector's index is not used here.
  if (selector.kind == DeviceSelector::Kind::Default) {
    for (DeviceType want :
         {DeviceType::Discrete, DeviceType::Integrated, DeviceType::Virtual, DeviceType::Cpu}) {
      for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].props.type == want) return i;
      }
    }
    return fault(GpuFault::Kind::NoDevice,
                 "no Vulkan device for \"default\": " + std::to_string(devices.size()) +
                     " devices found, none discrete, integrated, virtual or CPU");
  }
  const DeviceType want = type_of(selector.kind);
  // The CPU selector is normally index 0 (the first CPU adapter); a larger
  // index is honoured like any other kind's rather than silently ignored.
  const size_t index = selector.index;
  std::string name = to_string(selector);
  // Adds the index for the CPU kind, so that the message tells a request for a later adapter from
  // one for the first.
  if (selector.kind == DeviceSelector::Kind::Cpu && index != 0) {
    name += " index " + std::to_string(index);
  }
  // The index counts devices of the wanted type, while the result is a position in the whole list.
  // For integrated, discrete, discrete, asking for discrete index 1 returns 2. Asking for index 2
  // finds no match, and `seen` ends at 2, the number the message gives.
  size_t seen = 0;
  for (size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].props.type != want) continue;
    if (seen == index) return i;
    ++seen;
  }
  return fault(GpuFault::Kind::NoDevice,
               "no Vulkan device for \"" + name + "\": " + std::to_string(seen) + " " +
                   kind_name(selector.kind) + " device" + (seen == 1 ? "" : "s") + " found");
}

GpuResult<std::shared_ptr<const Instance>> create_instance_with_devices() {
  auto owner = create_instance();
  if (!owner) return std::unexpected(owner.error());
  // Counted as soon as the instance exists, so one whose enumeration then fails is counted too.
  backend::counters(Backend::Vulkan).instances.fetch_add(1);
  auto devices = enumerate_devices(*owner);
  if (!devices) return std::unexpected(devices.error());
  // The physical device handles are valid only while their VkInstance lives, so both go into one
  // object. It is handed out as const because every device opened from it shares it.
  auto instance = std::make_shared<Instance>();
  instance->owner = std::move(*owner);
  instance->devices = std::move(*devices);
  return std::shared_ptr<const Instance>(std::move(instance));
}

GpuResult<std::shared_ptr<DeviceCore>> open_device(std::shared_ptr<const Instance> instance,
                                                   size_t index, const VulkanOptions& options) {
  // Made first and filled in step by step: on each early return its members release whatever was
  // acquired so far, in reverse order.
  auto core = std::make_shared<DeviceCore>();
  core->instance = std::move(instance);
  // A copy, so the limits that the options lower below change this device alone and not the shared
  // instance's list. at() throws std::out_of_range for an index past the end; callers pass one
  // from select_device.
  core->physical = core->instance->devices.at(index);
  core->options = options;
  const InstanceFns& f = core->instance->owner.fns;
  const VkPhysicalDevice pd = core->physical.handle;
  // enumerate_devices still lists such a device, so the refusal has to come here, before any
  // logical device is made.
  if (VK_API_VERSION_MAJOR(core->physical.api_version) == 1 &&
      VK_API_VERSION_MINOR(core->physical.api_version) < 1) {
    return fault(GpuFault::Kind::Unsupported,
                 "Vulkan device " + core->physical.props.name + " supports only Vulkan 1.0");
  }
  f.vkGetPhysicalDeviceMemoryProperties(pd, &core->memory);

  uint32_t families = 0;
  f.vkGetPhysicalDeviceQueueFamilyProperties(pd, &families, nullptr);
  std::vector<VkQueueFamilyProperties> family_props(families);
  f.vkGetPhysicalDeviceQueueFamilyProperties(pd, &families, family_props.data());
  bool found = false;
  // Takes the first family with compute, whether or not it does graphics as well. Vulkan lets
  // every compute queue do transfers too, so copies need no second queue.
  for (uint32_t i = 0; i < families && !found; ++i) {
    if ((family_props[i].queueFlags & VK_QUEUE_COMPUTE_BIT) != 0 &&
        family_props[i].queueCount > 0) {
      core->queue_family = i;
      found = true;
    }
  }
  if (!found) {
    return fault(GpuFault::Kind::Unsupported,
                 "Vulkan device " + core->physical.props.name + " has no compute queue");
  }

  if (options.max_storage_range != 0) {
    uint64_t& range = core->physical.props.max_storage_range;
    // The option can only lower the range: 1048576 bounds a larger range, while a value above the
    // device's own changes nothing. A range of 0 means unknown, where a minimum would keep the 0,
    // so the option is taken as it is.
    range = range == 0 ? options.max_storage_range : std::min(range, options.max_storage_range);
  }
  if (options.max_texel_elements != 0) {
    core->physical.max_texel_elements =
        std::min(core->physical.max_texel_elements, options.max_texel_elements);
  }
  // Worked out again because both limits may just have changed, in either direction. A range of
  // 1024 bytes needs 256 texels: a cap of 128 turns the bindings off, while a lowered range may
  // bring a small texel limit within reach.
  core->physical.props.texel_bindings = binds_texels(core->physical);

  const bool push = has_device_extension(f, pd, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME) &&
                    !options.force_descriptor_pool;
  std::vector<const char*> extensions;
  if (push) extensions.push_back(VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME);
  // Head of the chain of feature structures. Each block below links its structure to the current
  // head and then becomes the head, so any combination of features gives a valid chain. The
  // structures are declared outside the blocks because vkCreateDevice reads them later.
  const void* features = nullptr;
  // Enabled whenever offered, so pipelines of the eight-lane kernels can
  // require full subgroups.
  VkPhysicalDeviceSubgroupSizeControlFeaturesEXT subgroup_control{};
  subgroup_control.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_FEATURES_EXT;
  if (core->physical.props.full_subgroups) {
    extensions.push_back(VK_EXT_SUBGROUP_SIZE_CONTROL_EXTENSION_NAME);
    subgroup_control.subgroupSizeControl = VK_TRUE;
    subgroup_control.computeFullSubgroups = VK_TRUE;
    subgroup_control.pNext = const_cast<void*>(features);
    features = &subgroup_control;
  }
  // Enabled whenever offered: the device is shared by every stream of the
  // process, and whether one of them binds more than a storage-buffer range
  // is known only when it is built.
  VkPhysicalDeviceBufferDeviceAddressFeaturesKHR addresses{};
  addresses.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES_KHR;
  if (core->physical.buffer_addresses) {
    extensions.push_back(VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME);
    addresses.bufferDeviceAddress = VK_TRUE;
    addresses.pNext = const_cast<void*>(features);
    features = &addresses;
  }

  // Enabled whenever offered, for the kernels that add into 64-bit words
  // (the collaborative accumulators' packed form).
  VkPhysicalDeviceShaderAtomicInt64FeaturesKHR int64_atomics{};
  int64_atomics.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_ATOMIC_INT64_FEATURES_KHR;
  // Passed through pEnabledFeatures, which Vulkan permits only while the pNext chain holds no
  // VkPhysicalDeviceFeatures2. A new core feature therefore belongs here, not in the chain.
  VkPhysicalDeviceFeatures core_features{};
  if (core->physical.props.buffer_int64_atomics) {
    extensions.push_back(VK_KHR_SHADER_ATOMIC_INT64_EXTENSION_NAME);
    int64_atomics.shaderBufferInt64Atomics = VK_TRUE;
    int64_atomics.pNext = const_cast<void*>(features);
    features = &int64_atomics;
    // The atomics act on 64-bit integers, so shaders need the core feature as well; describe
    // reported the support only where both exist.
    core_features.shaderInt64 = VK_TRUE;
  }

  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{};
  queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue.queueFamilyIndex = core->queue_family;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkDeviceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  info.pNext = features;
  info.pEnabledFeatures = &core_features;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue;
  info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();

  // Fetched before the device exists, so that DeviceOwner can take the handle right after
  // creation. A failure here leaves nothing to destroy.
  auto destroy_device =
      reinterpret_cast<PFN_vkDestroyDevice>(core->instance->owner.global().vkGetInstanceProcAddr(
          core->instance->owner.get(), "vkDestroyDevice"));
  if (destroy_device == nullptr) {
    return fault(GpuFault::Kind::DriverMissing, "the Vulkan instance lacks vkDestroyDevice");
  }
  VkDevice device = VK_NULL_HANDLE;
  LMX_VK_TRY(f, vkCreateDevice, pd, &info, nullptr, &device);
  // From here the device is destroyed with the core, including when loading its functions fails
  // just below.
  core->device = DeviceOwner(destroy_device, device);
  backend::counters(Backend::Vulkan).devices.fetch_add(1);
  // The two flags match the extensions enabled above; functions of an extension that was not
  // enabled must not be relied on.
  auto fns = load_device_fns(f, device, push, core->physical.buffer_addresses);
  if (!fns) return std::unexpected(fns.error());
  core->fns = *fns;
  // Needs the loaded function table, so it comes after core->fns is set. It is also told whether
  // addresses are enabled, as memory behind a buffer with an address must be allocated with a flag
  // for it.
  core->memory_pool = std::make_unique<MemoryPool>(core->fns, device, core->memory,
                                                   core->physical.buffer_addresses);
  // Available only once the device's functions are loaded. Should loading fail before this, no
  // work has been submitted that would need waiting for.
  core->device.set_wait_idle(core->fns.vkDeviceWaitIdle);
  // Queue 0 is the only one requested above. It belongs to the device and is not destroyed by
  // itself.
  core->fns.vkGetDeviceQueue(device, core->queue_family, 0, &core->queue);
  core->push_descriptor = push;
  if (push) {
    VkPhysicalDevicePushDescriptorPropertiesKHR pdp{};
    pdp.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR;
    VkPhysicalDeviceProperties2 props2{};
    props2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    props2.pNext = &pdp;
    f.vkGetPhysicalDeviceProperties2(pd, &props2);
    // Stays 0 without push descriptors, where descriptor sets come from a pool and this limit does
    // not apply.
    core->max_push_descriptors = pdp.maxPushDescriptors;
  }
  return core;
}

}  // namespace lumivex::gpu::vulkan
