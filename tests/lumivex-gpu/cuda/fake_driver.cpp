// The in-process fake CUDA driver; see fake_driver.hpp.
#include "lumivex-gpu/cuda/fake_driver.hpp"

#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

namespace lumivex::gpu::fake_cuda {

namespace {

using namespace cuda;

// Carries out driver calls on host memory: device pointers are heap addresses, copies and launches
// are done before the call returns, and a module is its PTX text. Nearly everything goes through
// one shared State, where tests arm failures and hooks and read the counts of live objects; only
// the context depth is kept per thread. Completion is what gets delayed: an event stays pending
// for a set number of queries, so the data is in place before the client may know it. The client
// reaches these functions through the table of pointers at the end.
constexpr CUresult kInvalidValue = 1;
constexpr CUresult kInvalidPtx = 218;
constexpr CUresult kNotFound = 500;
constexpr CUresult kInvalidContext = 201;

State g_state;
// CUDA keeps the current context per thread, so each thread has its own depth and a push on one
// does not satisfy a call on another.
thread_local int t_depth = 0;
// Kernels are loaded on compile threads, several at once.
std::mutex g_modules;

// A function handle is the address of one of these strings. Each string has its own heap block, so
// handles stay valid while the vector grows, until the module is unloaded.
struct FakeModule {
  std::string ptx;
  std::vector<std::unique_ptr<std::string>> functions;
};

// Matches once: the armed name is cleared, so the next call of the same function succeeds. The
// result is written only when it returns true.
bool fail(const char* call, CUresult* out) {
  if (g_state.fail_call == call) {
    g_state.fail_call.clear();
    *out = g_state.fail_result;
    return true;
  }
  return false;
}
// Returns from the function that uses it. It has to stand before anything is counted or allocated,
// so that a failed call leaves no trace in the state.
#define FAKE_FAIL(call)             \
  do {                              \
    CUresult r_;                    \
    if (fail(call, &r_)) return r_; \
  } while (0)

// The range must lie inside one live allocation, as for the real driver.
bool in_allocation(CUdeviceptr ptr, size_t bytes) {
  // Finds the first allocation that starts beyond ptr, so the one before it is the only candidate.
  // With 40 bytes at address 100, a range of 12 bytes at 116 ends at 128 and passes, while one at
  // 130 ends at 142 and is refused.
  auto it = g_state.device_allocs.upper_bound(static_cast<uintptr_t>(ptr));
  if (it == g_state.device_allocs.begin()) return false;
  --it;
  return ptr >= it->first && ptr + bytes <= it->first + it->second;
}

CUresult get_error_name(CUresult e, const char** name) {
  switch (e) {
    case 1:
      *name = "CUDA_ERROR_INVALID_VALUE";
      return 0;
    case 2:
      *name = "CUDA_ERROR_OUT_OF_MEMORY";
      return 0;
    case 100:
      *name = "CUDA_ERROR_NO_DEVICE";
      return 0;
    case 218:
      *name = "CUDA_ERROR_INVALID_PTX";
      return 0;
    case 500:
      *name = "CUDA_ERROR_NOT_FOUND";
      return 0;
    case 700:
      *name = "CUDA_ERROR_ILLEGAL_ADDRESS";
      return 0;
  }
  *name = nullptr;
  // A code without a case gives a null name together with an error.
  return kInvalidValue;
}

CUresult get_error_string(CUresult e, const char** text) {
  *text = e == 2 ? "out of memory" : "fake driver error";
  return 0;
}

CUresult init(unsigned) {
  FAKE_FAIL("cuInit");
  return g_state.device_count == 0 ? kCudaErrorNoDevice : 0;
}
CUresult driver_version(int* v) {
  *v = 12040;
  return 0;
}
CUresult device_count(int* n) {
  *n = g_state.device_count;
  return 0;
}
CUresult device_get(CUdevice* d, int ordinal) {
  if (ordinal < 0 || ordinal >= g_state.device_count) return kCudaErrorInvalidDevice;
  *d = ordinal;
  return 0;
}
CUresult device_name(char* name, int length, CUdevice) {
  // The name is 8 characters long, so length must be at least 9 for the copy to end in a zero.
  std::strncpy(name, "Fake GPU", static_cast<size_t>(length));
  return 0;
}
CUresult device_attribute(int* v, int attr, CUdevice) {
  switch (attr) {
    case 1:
    case 2:
    case 3:
      *v = 1024;
      break;
    case 4:
      *v = 64;
      break;
    case 5:
      *v = 2147483647;
      break;
    case 6:
    case 7:
      *v = 65535;
      break;
    case 8:
      *v = 49152;
      break;
    case 10:
      *v = 32;
      break;
    case 75:
      *v = g_state.compute_capability / 10;
      break;
    case 76:
      *v = g_state.compute_capability % 10;
      break;
    case 97:
      *v = 101376;
      break;
    default:
      *v = 0;
  }
  return 0;
}
CUresult total_mem(size_t* bytes, CUdevice) {
  *bytes = size_t{8} << 30;
  return 0;
}
CUresult ctx_retain(CUcontext* ctx, CUdevice d) {
  FAKE_FAIL("cuDevicePrimaryCtxRetain");
  // The handle made below is just a number, 0x1000 plus the ordinal, so it is never null; nothing
  // here follows it.
  ++g_state.retained_contexts;
  *ctx = reinterpret_cast<CUcontext>(uintptr_t{0x1000} + static_cast<uintptr_t>(d));
  return 0;
}
CUresult ctx_release(CUdevice) {
  --g_state.retained_contexts;
  return 0;
}
// Only the depth is tracked, not which context was pushed.
CUresult ctx_push(CUcontext) {
  ++t_depth;
  return 0;
}
CUresult ctx_pop(CUcontext* ctx) {
  // A pop without a push is an error, so an unbalanced scope in the client does not go unnoticed.
  if (t_depth == 0) return kInvalidContext;
  --t_depth;
  if (ctx) *ctx = nullptr;
  return 0;
}
// Driver calls that need a current context check it, so a missing scope in
// the client shows up as an error.
CUresult need_context() { return t_depth > 0 ? 0 : kInvalidContext; }

CUresult stream_create(CUstream* s, unsigned) {
  if (CUresult r = need_context()) return r;
  ++g_state.streams;
  *s = reinterpret_cast<CUstream>(new int(0));
  return 0;
}
CUresult stream_destroy(CUstream s) {
  --g_state.streams;
  delete reinterpret_cast<int*>(s);
  return 0;
}
CUresult stream_sync(CUstream) {
  FAKE_FAIL("cuStreamSynchronize");
  ++g_state.stream_syncs;
  // Marks the events of all streams as done, whichever stream was named. A hung driver leaves them
  // pending, though the call still returns and is counted.
  if (!g_state.hung) {
    for (auto& [event, pending] : g_state.event_pending) pending = 0;
  }
  return 0;
}
CUresult mem_alloc(CUdeviceptr* p, size_t bytes) {
  if (CUresult r = need_context()) return r;
  // Checked after the context, so a call without one does not use up the armed failure.
  FAKE_FAIL("cuMemAlloc");
  if (bytes == 0) return kInvalidValue;
  auto* mem = new std::byte[bytes];
  std::memset(mem, 0xCD, bytes);  // garbage until the client clears it
  *p = reinterpret_cast<uintptr_t>(mem);
  // The size is kept by start address; in_allocation needs it to check the ranges of copies and
  // clears.
  g_state.device_allocs[*p] = bytes;
  ++g_state.device_allocs_made;
  return 0;
}
CUresult mem_free(CUdeviceptr p) {
  // Removed from the map before the memory is deleted, so an unknown or already freed pointer
  // comes back as an error and is not deleted twice.
  if (g_state.device_allocs.erase(static_cast<uintptr_t>(p)) == 0) return kInvalidValue;
  delete[] reinterpret_cast<std::byte*>(p);
  return 0;
}
CUresult host_alloc(void** p, size_t bytes) {
  if (CUresult r = need_context()) return r;
  ++g_state.host_allocs;
  *p = new std::byte[bytes];
  return 0;
}
CUresult host_free(void* p) {
  --g_state.host_allocs;
  delete[] static_cast<std::byte*>(p);
  return 0;
}
CUresult memset_async(CUdeviceptr p, unsigned char v, size_t n, CUstream) {
  if (!in_allocation(p, n)) return kInvalidValue;
  std::memset(reinterpret_cast<void*>(p), v, n);
  return 0;
}
CUresult htod_async(CUdeviceptr dst, const void* src, size_t n, CUstream) {
  if (!in_allocation(dst, n)) return kInvalidValue;
  std::memcpy(reinterpret_cast<void*>(dst), src, n);
  return 0;
}
CUresult dtoh_async(void* dst, CUdeviceptr src, size_t n, CUstream) {
  if (!in_allocation(src, n)) return kInvalidValue;
  std::memcpy(dst, reinterpret_cast<const void*>(src), n);
  return 0;
}
CUresult module_load(CUmodule* m, const void* image, unsigned n, int* options, void** values) {
  if (CUresult r = need_context()) return r;
  std::lock_guard lock(g_modules);
  // The length is found by the terminating zero. The bytes from ptx_for carry none, so one must
  // have been added by the time the image gets here.
  std::string_view ptx(static_cast<const char*>(image));
  if (ptx.find(".version") == std::string_view::npos) {
    // options and values run in parallel: the entry at the index of the log option is the caller's
    // buffer, which needs 24 bytes for this text and its zero.
    for (unsigned i = 0; i < n; ++i) {
      if (options[i] == kJitErrorLogBuffer)
        std::strcpy(static_cast<char*>(values[i]), "fake ptxas: no .version");
    }
    return kInvalidPtx;
  }
  ++g_state.modules;
  *m = reinterpret_cast<CUmodule>(new FakeModule{std::string(ptx), {}});
  return 0;
}
CUresult module_unload(CUmodule m) {
  std::lock_guard lock(g_modules);
  --g_state.modules;
  delete reinterpret_cast<FakeModule*>(m);
  return 0;
}
CUresult module_function(CUfunction* f, CUmodule m, const char* name) {
  std::lock_guard lock(g_modules);
  auto* module = reinterpret_cast<FakeModule*>(m);
  // The parenthesis makes the whole name match, not just its beginning. A name that is absent
  // gives kNotFound.
  if (module->ptx.find(".entry " + std::string(name) + "(") == std::string::npos) return kNotFound;
  module->functions.push_back(std::make_unique<std::string>(name));
  *f = reinterpret_cast<CUfunction>(module->functions.back().get());
  return 0;
}
CUresult func_get_attribute(int* v, int attr, CUfunction) {
  *v = attr == kFuncAttrMaxThreadsPerBlock ? 1024 : 0;
  return 0;
}
CUresult func_set_attribute(CUfunction f, int attr, int v) {
  std::lock_guard lock(g_modules);
  // 101376 is also the opt-in limit the device reports, so a client that respects its own
  // properties stays within it.
  if (attr != kFuncAttrMaxDynamicSharedBytes || v > 101376) return kInvalidValue;
  g_state.dynamic_shared_set[*reinterpret_cast<std::string*>(f)] = v;
  return 0;
}
CUresult launch(CUfunction f, unsigned gx, unsigned gy, unsigned gz, unsigned bx, unsigned by,
                unsigned bz, unsigned shared, CUstream, void** params, void**) {
  if (CUresult r = need_context()) return r;
  FAKE_FAIL("cuLaunchKernel");
  Launch l;
  l.function = *reinterpret_cast<std::string*>(f);
  l.grid[0] = gx, l.grid[1] = gy, l.grid[2] = gz;
  l.block[0] = bx, l.block[1] = by, l.block[2] = bz;
  l.shared_bytes = shared;
  // Reads only as many parameters as the test gave sizes for; with no sizes, params is not
  // touched. The bytes are copied because the caller's values need not outlive the call.
  for (size_t i = 0; i < g_state.param_sizes.size(); ++i) {
    std::vector<std::byte> p(g_state.param_sizes[i]);
    std::memcpy(p.data(), params[i], p.size());
    l.params.push_back(std::move(p));
  }
  // The hook has to run before the record is moved into the list, which leaves l empty. Whatever
  // it writes to memory is there when the launch returns.
  if (g_state.on_launch) g_state.on_launch(l);
  g_state.launches.push_back(std::move(l));
  return 0;
}
CUresult event_create(CUevent* e, unsigned) {
  if (CUresult r = need_context()) return r;
  ++g_state.events;
  ++g_state.events_created;
  *e = reinterpret_cast<CUevent>(new int(0));
  // Zero means complete, so an event that was never recorded answers as finished, as it does in
  // CUDA.
  g_state.event_pending[*e] = 0;
  return 0;
}
CUresult event_destroy(CUevent e) {
  --g_state.events;
  g_state.event_pending.erase(e);
  delete reinterpret_cast<int*>(e);
  return 0;
}
CUresult event_record(CUevent e, CUstream) {
  FAKE_FAIL("cuEventRecord");
  // The value is the number of queries that will answer "not ready": with 2, the first two do and
  // the third succeeds. -1 is never counted down, so a hung event does not finish by polling.
  g_state.event_pending[e] = g_state.hung ? -1 : g_state.event_latency;
  return 0;
}
CUresult event_query(CUevent e) {
  FAKE_FAIL("cuEventQuery");
  if (g_state.on_query) g_state.on_query();
  // Looked up after the hook has run, so a change the hook makes to the pending events already
  // counts for this query.
  int& pending = g_state.event_pending[e];
  if (pending == 0) return 0;
  if (pending > 0) --pending;
  return kCudaErrorNotReady;
}
CUresult event_sync(CUevent e) {
  // Under a hang the call still returns success, but the event stays pending.
  if (!g_state.hung) g_state.event_pending[e] = 0;
  return 0;
}

// C++ requires designated initialisers in the order the members are declared, so a new entry must
// go in at its place in DriverApi.
const DriverApi kApi = {
    .cuInit = init,
    .cuDriverGetVersion = driver_version,
    .cuGetErrorName = get_error_name,
    .cuGetErrorString = get_error_string,
    .cuDeviceGetCount = device_count,
    .cuDeviceGet = device_get,
    .cuDeviceGetName = device_name,
    .cuDeviceGetAttribute = device_attribute,
    .cuDeviceTotalMem = total_mem,
    .cuDevicePrimaryCtxRetain = ctx_retain,
    .cuDevicePrimaryCtxRelease = ctx_release,
    .cuCtxPushCurrent = ctx_push,
    .cuCtxPopCurrent = ctx_pop,
    .cuStreamCreate = stream_create,
    .cuStreamDestroy = stream_destroy,
    .cuStreamSynchronize = stream_sync,
    .cuMemAlloc = mem_alloc,
    .cuMemFree = mem_free,
    .cuMemAllocHost = host_alloc,
    .cuMemFreeHost = host_free,
    .cuMemsetD8Async = memset_async,
    .cuMemcpyHtoDAsync = htod_async,
    .cuMemcpyDtoHAsync = dtoh_async,
    .cuModuleLoadDataEx = module_load,
    .cuModuleUnload = module_unload,
    .cuModuleGetFunction = module_function,
    .cuFuncGetAttribute = func_get_attribute,
    .cuFuncSetAttribute = func_set_attribute,
    .cuLaunchKernel = launch,
    .cuEventCreate = event_create,
    .cuEventDestroy = event_destroy,
    .cuEventRecord = event_record,
    .cuEventQuery = event_query,
    .cuEventSynchronize = event_sync,
};

}  // namespace

State& state() { return g_state; }
// Forgets the counts and the allocation map without freeing anything, so whatever was made earlier
// must be given back first, or its later release is counted against the new state. The calling
// thread's context depth is not reset.
void reset() { g_state = State{}; }
int context_depth() { return t_depth; }
const cuda::DriverApi& api() { return kApi; }

std::vector<std::byte> ptx_for(const std::string& name) {
  // Just enough for the fake: module_load looks for .version and module_function for the entry
  // with its parenthesis. The returned bytes have no terminating zero.
  const std::string text =
      "//\n// fake\n.version 9.0\n.target sm_75\n.address_size 64\n"
      ".visible .entry " +
      name + "(\n)\n{\n}\n";
  std::vector<std::byte> out(text.size());
  std::memcpy(out.data(), text.data(), text.size());
  return out;
}

}  // namespace lumivex::gpu::fake_cuda
