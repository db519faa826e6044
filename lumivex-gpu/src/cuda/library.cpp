// dlopen of the driver and of NVRTC; see library.hpp.
#include "cuda/library.hpp"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "backend/process_exit.hpp"

namespace lumivex::gpu::cuda {

namespace {

std::string last_dl_error() {
  const char* e = dlerror();
  return e != nullptr ? e : "unknown dynamic-loader error";
}

template <class F>
bool bind(void* lib, F& slot, const char* symbol) {
  slot = reinterpret_cast<F>(dlsym(lib, symbol));
  return slot != nullptr;
}

GpuResult<DriverApi> load_driver() {
  constexpr const char* kName = "libcuda.so.1";
  dlerror();
  void* lib = dlopen(kName, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    return std::unexpected(
        GpuFault(GpuFault::Kind::DriverMissing,
                 Error("CUDA driver library libcuda.so.1 not found", Error(last_dl_error()))));
  }
  DriverApi a{};
  // The driver exports the current versions of some calls under _v2 names.
  const char* missing = nullptr;
  auto need = [&](auto& slot, const char* symbol) {
    if (missing == nullptr && !bind(lib, slot, symbol)) missing = symbol;
  };
  need(a.cuInit, "cuInit");
  need(a.cuDriverGetVersion, "cuDriverGetVersion");
  need(a.cuGetErrorName, "cuGetErrorName");
  need(a.cuGetErrorString, "cuGetErrorString");
  need(a.cuDeviceGetCount, "cuDeviceGetCount");
  need(a.cuDeviceGet, "cuDeviceGet");
  need(a.cuDeviceGetName, "cuDeviceGetName");
  need(a.cuDeviceGetAttribute, "cuDeviceGetAttribute");
  need(a.cuDeviceTotalMem, "cuDeviceTotalMem_v2");
  need(a.cuDevicePrimaryCtxRetain, "cuDevicePrimaryCtxRetain");
  need(a.cuDevicePrimaryCtxRelease, "cuDevicePrimaryCtxRelease_v2");
  need(a.cuCtxPushCurrent, "cuCtxPushCurrent_v2");
  need(a.cuCtxPopCurrent, "cuCtxPopCurrent_v2");
  need(a.cuStreamCreate, "cuStreamCreate");
  need(a.cuStreamDestroy, "cuStreamDestroy_v2");
  need(a.cuStreamSynchronize, "cuStreamSynchronize");
  need(a.cuMemAlloc, "cuMemAlloc_v2");
  need(a.cuMemFree, "cuMemFree_v2");
  need(a.cuMemAllocHost, "cuMemAllocHost_v2");
  need(a.cuMemFreeHost, "cuMemFreeHost");
  need(a.cuMemsetD8Async, "cuMemsetD8Async");
  need(a.cuMemcpyHtoDAsync, "cuMemcpyHtoDAsync_v2");
  need(a.cuMemcpyDtoHAsync, "cuMemcpyDtoHAsync_v2");
  need(a.cuModuleLoadDataEx, "cuModuleLoadDataEx");
  need(a.cuModuleUnload, "cuModuleUnload");
  need(a.cuModuleGetFunction, "cuModuleGetFunction");
  need(a.cuFuncGetAttribute, "cuFuncGetAttribute");
  need(a.cuFuncSetAttribute, "cuFuncSetAttribute");
  need(a.cuLaunchKernel, "cuLaunchKernel");
  need(a.cuEventCreate, "cuEventCreate");
  need(a.cuEventDestroy, "cuEventDestroy_v2");
  need(a.cuEventRecord, "cuEventRecord");
  need(a.cuEventQuery, "cuEventQuery");
  need(a.cuEventSynchronize, "cuEventSynchronize");
  if (missing != nullptr) {
    dlclose(lib);
    return fault(GpuFault::Kind::DriverMissing,
                 std::string("CUDA driver library libcuda.so.1 lacks ") + missing);
  }
  return a;
}

// Directories that may hold NVRTC besides the loader's own search path. A
// toolkit root keeps it in lib64 (and in lib on some newer layouts).
// The user's toolkit (CUDA_HOME, then CUDA_PATH) comes first; the default
// folders are tried after the loader's own path.
std::vector<std::string> toolkit_roots_from_env() {
  std::vector<std::string> roots;
  for (const char* var : {"CUDA_HOME", "CUDA_PATH"}) {
    if (const char* v = std::getenv(var); v != nullptr && *v) roots.push_back(v);
  }
  return roots;
}

std::vector<std::string> lib_dirs(const std::vector<std::string>& roots) {
  std::vector<std::string> dirs;
  for (const std::string& root : roots) {
    dirs.push_back(root + "/lib64");
    dirs.push_back(root + "/lib");
  }
  return dirs;
}

std::vector<std::string> default_toolkit_roots() {
  std::vector<std::string> roots;
  roots.push_back("/usr/local/cuda");
  // /usr/local/cuda-X.Y, newest version first.
  struct Versioned {
    std::vector<int> version;
    std::string dir;
  };
  std::vector<Versioned> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/usr/local", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    if (name.rfind("cuda-", 0) != 0) continue;
    Versioned v{.version = {}, .dir = entry.path().string()};
    const char* p = name.c_str() + 5;
    while (*p != '\0') {
      char* end = nullptr;
      const long part = std::strtol(p, &end, 10);
      if (end == p) break;
      v.version.push_back(static_cast<int>(part));
      p = *end == '.' ? end + 1 : end;
    }
    found.push_back(std::move(v));
  }
  std::sort(found.begin(), found.end(),
            [](const Versioned& a, const Versioned& b) { return a.version > b.version; });
  for (auto& v : found) roots.push_back(std::move(v.dir));
  return roots;
}

// NVRTC opens its builtins library by name at the first compile, which fails
// when the toolkit's folder is not on the loader's path although NVRTC itself
// was found there by its full path. Loading the builtins from NVRTC's own
// folder first makes that later lookup by name find the loaded copy. The
// handle stays open for the life of the process, like NVRTC's.
void preload_builtins(void* nvrtc, int major, int minor) {
  link_map* map = nullptr;
  if (dlinfo(nvrtc, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
    return;
  }
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(map->l_name, ec);
  if (ec) return;
  const std::string builtins =
      (real.parent_path() /
       ("libnvrtc-builtins.so." + std::to_string(major) + "." + std::to_string(minor)))
          .string();
  // A missing file is left to NVRTC, whose compile error then names it.
  (void)dlopen(builtins.c_str(), RTLD_NOW | RTLD_LOCAL);
}

GpuResult<Nvrtc> load_nvrtc() {
  static constexpr const char* kNames[] = {
      "libnvrtc.so.13",   "libnvrtc.so.12",   "libnvrtc.so.11.8", "libnvrtc.so.11.7",
      "libnvrtc.so.11.6", "libnvrtc.so.11.5", "libnvrtc.so.11.4", "libnvrtc.so.11.3",
      "libnvrtc.so.11.2", "libnvrtc.so.11.1", "libnvrtc.so.11.0", "libnvrtc.so"};
  std::vector<std::string> candidates;
  auto add_dirs = [&](const std::vector<std::string>& roots) {
    for (const std::string& dir : lib_dirs(roots)) {
      for (const char* name : kNames) candidates.push_back(dir + "/" + name);
    }
  };
  add_dirs(toolkit_roots_from_env());
  candidates.insert(candidates.end(), std::begin(kNames), std::end(kNames));
  add_dirs(default_toolkit_roots());
  std::string last_error;
  for (const std::string& path : candidates) {
    dlerror();
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      last_error = last_dl_error();
      continue;
    }
    Nvrtc n;
    NvrtcApi& a = n.api;
    bool ok = bind(lib, a.nvrtcGetErrorString, "nvrtcGetErrorString") &&
              bind(lib, a.nvrtcVersion, "nvrtcVersion") &&
              bind(lib, a.nvrtcCreateProgram, "nvrtcCreateProgram") &&
              bind(lib, a.nvrtcDestroyProgram, "nvrtcDestroyProgram") &&
              bind(lib, a.nvrtcCompileProgram, "nvrtcCompileProgram") &&
              bind(lib, a.nvrtcGetPTXSize, "nvrtcGetPTXSize") &&
              bind(lib, a.nvrtcGetPTX, "nvrtcGetPTX") &&
              bind(lib, a.nvrtcGetProgramLogSize, "nvrtcGetProgramLogSize") &&
              bind(lib, a.nvrtcGetProgramLog, "nvrtcGetProgramLog");
    if (!ok || a.nvrtcVersion(&n.major, &n.minor) != kNvrtcSuccess) {
      last_error = path + " is not a usable NVRTC";
      dlclose(lib);
      continue;
    }
    // Optional: older NVRTC cannot list its architectures.
    if (!bind(lib, a.nvrtcGetNumSupportedArchs, "nvrtcGetNumSupportedArchs") ||
        !bind(lib, a.nvrtcGetSupportedArchs, "nvrtcGetSupportedArchs")) {
      a.nvrtcGetNumSupportedArchs = nullptr;
      a.nvrtcGetSupportedArchs = nullptr;
    }
    n.path = path;
    preload_builtins(lib, n.major, n.minor);
    return n;
  }
  return std::unexpected(
      GpuFault(GpuFault::Kind::DriverMissing,
               Error("NVRTC library (libnvrtc.so) not found", Error(last_error))));
}

}  // namespace

// Each load is followed by guard_exit: the exit's wait for what runs in the
// driver or NVRTC must come before their destructors.
GpuResult<const DriverApi*> driver_api() {
  static const GpuResult<DriverApi> loaded = [] {
    auto driver = load_driver();
    backend::guard_exit();
    return driver;
  }();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

GpuResult<const Nvrtc*> nvrtc_library() {
  static const GpuResult<Nvrtc> loaded = [] {
    auto nvrtc = load_nvrtc();
    backend::guard_exit();
    return nvrtc;
  }();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace lumivex::gpu::cuda
