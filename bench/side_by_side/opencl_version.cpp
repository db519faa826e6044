#include "opencl_version.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// cl_int clGet{Platform,Device}Info(handle, cl_{platform,device}_info, size_t, void*, size_t*)
using InfoQuery = int32_t (*)(void*, uint32_t, size_t, void*, size_t*);
constexpr int32_t kClSuccess = 0;
constexpr int32_t kClInvalidValue = -30;
constexpr int32_t kClInvalidPlatform = -32;

std::atomic<InfoQuery> real_platform_info{nullptr};
std::atomic<InfoQuery> real_device_info{nullptr};

// The queries whose answer is a text: the platform's profile, version, name,
// vendor and extensions; the device's name, vendor, driver version, profile,
// version, extensions, OpenCL C version and built-in kernels.
bool is_text(bool device, uint32_t param) {
  if (!device) return param >= 0x900 && param <= 0x904;
  return (param >= 0x102B && param <= 0x1030) || param == 0x103D || param == 0x103F;
}

// Asks `real`; a text that does not fit the caller's buffer comes back cut
// to fit, as for a longer buffer. Any other answer is passed on as it is.
int32_t query(InfoQuery real, bool device, void* handle, uint32_t param, size_t size, void* value,
              size_t* size_ret) {
  if (real == nullptr) return kClInvalidPlatform;
  const int32_t status = real(handle, param, size, value, size_ret);
  if (status != kClInvalidValue || !is_text(device, param) || value == nullptr || size == 0) {
    return status;
  }
  size_t needed = 0;
  if (real(handle, param, 0, nullptr, &needed) != kClSuccess || needed <= size) return status;
  std::vector<char> text(needed);
  if (real(handle, param, needed, text.data(), nullptr) != kClSuccess) return status;
  std::memcpy(value, text.data(), size - 1);
  static_cast<char*>(value)[size - 1] = '\0';
  if (size_ret != nullptr) *size_ret = size;
  return kClSuccess;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t clGetPlatformInfo(
    void* platform, uint32_t param, size_t size, void* value, size_t* size_ret) {
  return query(real_platform_info.load(), false, platform, param, size, value, size_ret);
}

extern "C" __attribute__((visibility("default"))) int32_t clGetDeviceInfo(void* device,
                                                                          uint32_t param,
                                                                          size_t size, void* value,
                                                                          size_t* size_ret) {
  return query(real_device_info.load(), true, device, param, size, value, size_ret);
}

namespace lumivex::bench::side_by_side {

std::expected<void, std::string> forward_opencl_info(const std::string& loader_path) {
  // Kept loaded for the life of the process, like the peer that uses it.
  void* loader = dlopen(loader_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (loader == nullptr) return std::unexpected("cannot load " + loader_path + ": " + dlerror());
  auto* platform = reinterpret_cast<InfoQuery>(dlsym(loader, "clGetPlatformInfo"));
  auto* device = reinterpret_cast<InfoQuery>(dlsym(loader, "clGetDeviceInfo"));
  if (platform == nullptr || device == nullptr) {
    return std::unexpected(loader_path + " lacks clGetPlatformInfo or clGetDeviceInfo");
  }
  real_platform_info.store(platform);
  real_device_info.store(device);
  return {};
}

}  // namespace lumivex::bench::side_by_side
