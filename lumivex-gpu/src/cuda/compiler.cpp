// NVRTC compilation; see compiler.hpp.
#include "cuda/compiler.hpp"

#include <cstring>
#include <utility>

#include "codegen/cuda.hpp"
#include "cuda/library.hpp"

namespace lumivex::gpu::cuda {

namespace {

// Owner of one NVRTC program.
class Program {
 public:
  Program(const NvrtcApi& api, nvrtcProgram p) : api_(api), p_(p) {}
  // The handle is destroyed on whichever path compile() leaves by, so none of its early returns
  // has to clean up.
  ~Program() {
    if (p_ != nullptr) api_.nvrtcDestroyProgram(&p_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  nvrtcProgram get() const { return p_; }

 private:
  const NvrtcApi& api_;
  nvrtcProgram p_;
};

// Serves the calls around the compilation, whose failures are all reported as Compile. compile()
// builds the fault for nvrtcCompileProgram itself, since that one carries a log and can also mean
// out of memory.
GpuFault nvrtc_fault(const NvrtcApi& api, nvrtcResult r, const char* call, const KernelSpec& spec) {
  return GpuFault(GpuFault::Kind::Compile,
                  "kernel '" + spec.name + "': " + call + " failed: " + api.nvrtcGetErrorString(r));
}

// Returns an empty string when the log cannot be read, so that a failed lookup does not hide the
// compile error being reported.
std::string program_log(const NvrtcApi& api, nvrtcProgram p) {
  size_t size = 0;
  // The size counts the terminating NUL, so 1 means an empty log.
  if (api.nvrtcGetProgramLogSize(p, &size) != kNvrtcSuccess || size <= 1) return {};
  std::string log(size, '\0');
  if (api.nvrtcGetProgramLog(p, log.data()) != kNvrtcSuccess) return {};
  log.resize(std::strlen(log.c_str()));
  return log;
}

}  // namespace

NvrtcCompiler::NvrtcCompiler(int arch) : arch_(arch) {}

GpuResult<std::string> NvrtcCompiler::generate(const KernelSpec& spec, uint32_t alias_mask,
                                               const KernelKey& key) const {
  return codegen::generate_cuda(spec, alias_mask, key);
}

std::vector<std::string> NvrtcCompiler::options(bool exact) const {
  // IEEE behaviour throughout: no fast math, no flush to zero, correctly
  // rounded division and square root; -default-device makes the body's
  // functions device functions without annotations.
  std::vector<std::string> o = {"--std=c++17",     "-arch=compute_" + std::to_string(arch_),
                                "-default-device", "-ftz=false",
                                "-prec-div=true",  "-prec-sqrt=true"};
  // NVRTC fuses a * b + c into one operation with a single rounding by default; exact kernels need
  // the product and the sum rounded separately.
  if (exact) o.push_back("-fmad=false");
  return o;
}

// Reads for example "nvrtc 11.8 --std=c++17 -arch=compute_75 ... (exact: -fmad=false)". A change
// to the common options shows up here by itself, but the exact part is a literal that has to be
// kept in step with options() by hand.
std::string NvrtcCompiler::identity() const {
  std::string id;
  if (auto n = nvrtc_library()) {
    id = "nvrtc " + std::to_string((*n)->major) + "." + std::to_string((*n)->minor);
  } else {
    id = "nvrtc unavailable";
  }
  for (const std::string& o : options(false)) id += " " + o;
  id += " (exact: -fmad=false)";
  return id;
}

GpuResult<std::vector<std::byte>> NvrtcCompiler::compile(const KernelSpec& spec,
                                                         const std::string& source) const {
  auto lib = nvrtc_library();
  if (!lib) return std::unexpected(lib.error());
  const NvrtcApi& api = (*lib)->api;

  nvrtcProgram raw = nullptr;
  // Only a label that NVRTC uses in its diagnostics; the source is passed from memory.
  const std::string file = spec.name + ".cu";
  if (nvrtcResult r =
          api.nvrtcCreateProgram(&raw, source.c_str(), file.c_str(), 0, nullptr, nullptr);
      r != kNvrtcSuccess) {
    return std::unexpected(nvrtc_fault(api, r, "nvrtcCreateProgram", spec));
  }
  Program program(api, raw);

  const std::vector<std::string> opts = options(spec.exact);
  // These pointers borrow the strings in `opts`, which must stay alive and unmodified until
  // nvrtcCompileProgram returns.
  std::vector<const char*> argv;
  for (const std::string& o : opts) argv.push_back(o.c_str());
  const nvrtcResult r =
      api.nvrtcCompileProgram(program.get(), static_cast<int>(argv.size()), argv.data());
  if (r != kNvrtcSuccess) {
    // The log says why; the source goes to the runtime's compile-failure
    // observer, not into the message.
    const std::string log = program_log(api, program.get());
    Error error("kernel '" + spec.name + "' does not compile for compute_" + std::to_string(arch_) +
                " (" + api.nvrtcGetErrorString(r) + ")");
    if (!log.empty()) error = Error(error.message(), Error("NVRTC log:\n" + log));
    const auto kind =
        r == kNvrtcErrorOutOfMemory ? GpuFault::Kind::OutOfMemory : GpuFault::Kind::Compile;
    return std::unexpected(GpuFault(kind, std::move(error)));
  }

  size_t size = 0;
  if (nvrtcResult e = api.nvrtcGetPTXSize(program.get(), &size); e != kNvrtcSuccess) {
    return std::unexpected(nvrtc_fault(api, e, "nvrtcGetPTXSize", spec));
  }
  // The size again includes the NUL, so NVRTC has room to write it; it is cut off below.
  std::string ptx(size, '\0');
  if (nvrtcResult e = api.nvrtcGetPTX(program.get(), ptx.data()); e != kNvrtcSuccess) {
    return std::unexpected(nvrtc_fault(api, e, "nvrtcGetPTX", spec));
  }
  // The blob is the PTX text without its terminating NUL.
  ptx.resize(std::strlen(ptx.c_str()));
  std::vector<std::byte> blob(ptx.size());
  std::memcpy(blob.data(), ptx.data(), ptx.size());
  return blob;
}

int nvrtc_arch_for(int device_arch) {
  auto lib = nvrtc_library();
  // Testing one pointer is enough, because the library loader clears both architecture calls when
  // either is absent.
  if (!lib || (*lib)->api.nvrtcGetNumSupportedArchs == nullptr) return device_arch;
  const NvrtcApi& api = (*lib)->api;
  int count = 0;
  if (api.nvrtcGetNumSupportedArchs(&count) != kNvrtcSuccess || count <= 0) return device_arch;
  std::vector<int> archs(static_cast<size_t>(count));
  if (api.nvrtcGetSupportedArchs(archs.data()) != kNvrtcSuccess) return device_arch;
  // The list need not be sorted. With 50, 75 and 90 supported and a device of 86, best goes from 0
  // to 50 to 75, and 90 is skipped as too new.
  int best = 0;
  for (int a : archs) {
    if (a <= device_arch && a > best) best = a;
  }
  return best;
}

// Built once, on the first call, and shared by all callers. Construction only stores the
// architecture, so NVRTC is not loaded until identity() or compile() asks for it.
const backend::Compiler& cuda_compiler() {
  static const NvrtcCompiler compiler(kBaselineArch);
  return compiler;
}

}  // namespace lumivex::gpu::cuda
