#include "creation_errors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <regex>
#include <utility>
#include <vector>

#include "arguments.hpp"
#include "device_advice.hpp"
#include "lumivex/core/denoiser_error.hpp"
#include "lumivex/core/setup/logging.hpp"
#include "lumivex/core/setup/machine.hpp"
#include "lumivex/core/setup/memory_shortage.hpp"
#include "lumivex/gpu/config.hpp"

namespace lumivex::vs {
namespace {

constexpr std::string_view kTarget = "lumivex_vs::creation";

// A kernel's name: a family prefix, then snake case (every kernel is named
// so: gpu_copy, nlm_finish, nlm_mc_warp, collab_fused_n_1, ...).
constexpr const char* kKernelName = R"((?:gpu|nlm|nl4d|collab)_[A-Za-z0-9_]+)";

bool no_accelerator(const Error& error) {
  return error.message() == core::DenoiserError::no_accelerator_available().message();
}

bool mentions(const std::string& text, std::string_view what) {
  return text.find(what) != std::string::npos;
}

// The part of the chain that is the stream's own refusal of an allocation:
// it names the clip, the buffers and what to change.
const Error* allocation_refusal(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (mentions(e->message(), " memory than this process could get for an ") ||
        mentions(e->message(), " memory than the device gives for an ")) {
      return e;
    }
  }
  return nullptr;
}

// What a creation that ran out of memory was doing.
enum class Stage { Buffers, Compiling, Other };

Stage stage_of(const Error& error) {
  if (allocation_refusal(error) != nullptr) return Stage::Buffers;
  const std::string chain = error.chain();
  if (mentions(chain, "compil") || mentions(chain, "building kernel") ||
      mentions(chain, "prepare")) {
    return Stage::Compiling;
  }
  return Stage::Other;
}

// What would need less, or give more.
constexpr std::string_view kMoreMemory =
    "Give the process more memory (a higher limit than `ulimit -v` sets, or fewer programs "
    "beside it)";
std::string ask_less() {
  return fmt::format("a lower {}, a faster {} or a smaller clip",
                     name_of(&RawParams::temporal_radius), name_of(&RawParams::preset));
}

std::string memory_text(const Error& error, core::MemoryShortage shortage, FilterKind kind) {
  const std::string_view filter = filter_name(kind);
  const std::string_view memory =
      shortage == core::MemoryShortage::Host ? "host memory" : "device memory";
  switch (stage_of(error)) {
    case Stage::Buffers:
      return fmt::format("{} ran out of {} while it allocated its buffers: {}", filter, memory,
                         without_kernel_names(allocation_refusal(error)->message()));
    case Stage::Compiling: {
      std::string text =
          fmt::format("{} ran out of {} while it compiled its kernels. {}", filter, memory,
                      shortage == core::MemoryShortage::Host
                          ? kMoreMemory
                          : std::string_view("Close other programs that use the GPU"));
      // The compiler that failed while it set itself up is not entered again.
      if (mentions(error.chain(), "cannot be used again")) {
        text += ", and start it again: this process cannot compile kernels any more";
      }
      // Only a cache that is on keeps what compiled for the next run.
      if (gpu::runtime_config().kernel_cache_dir) {
        text +=
            "; kernels compiled once are kept in the kernel cache, and later runs load them "
            "with far less";
      }
      return text;
    }
    case Stage::Other:
      break;
  }
  return fmt::format("{} ran out of {} while it was created. {}, or ask less of it: {}", filter,
                     memory,
                     shortage == core::MemoryShortage::Host
                         ? kMoreMemory
                         : std::string_view("Close other programs that use the GPU"),
                     ask_less());
}

// The smallest planes a filter takes: NL4D's patch grid, and the noise
// estimate's interior pixel for NLMeans.
constexpr uint32_t kSmallestNl4dPlane = 8;
constexpr uint32_t kSmallestNlmeansPlane = 3;

// What follows a refusal of the frame's size: the smallest clip of this
// subsampling the filter takes, as a resize line that keeps the clip's size
// where it is large enough already.
// The smallest plane the filter takes and what else to try below it.
struct SmallestPlane {
  uint32_t side;
  std::string otherwise;
};

SmallestPlane smallest_plane(FilterKind kind) {
  switch (kind) {
    case FilterKind::NlMeans:
      return {.side = kSmallestNlmeansPlane, .otherwise = ""};
    case FilterKind::Nl4d:
      return {.side = kSmallestNl4dPlane,
              .otherwise = fmt::format(", or use NLMeans, which takes planes from {}x{}",
                                       kSmallestNlmeansPlane, kSmallestNlmeansPlane)};
  }
  std::unreachable();
}

std::string size_advice(const core::FrameLayout& layout, FilterKind kind) {
  const SmallestPlane smallest = smallest_plane(kind);
  const uint32_t plane = smallest.side;
  const uint32_t sx = layout.subsampling == core::Subsampling::Yuv444 ? 1 : 2;
  const uint32_t sy = layout.subsampling == core::Subsampling::Yuv420 ? 2 : 1;
  const uint32_t width = std::max(layout.width, plane * sx);
  const uint32_t height = std::max(layout.height, plane * sy);
  std::string text = fmt::format(
      "{} takes planes of at least {}x{}, a clip of this subsampling of at least {}x{}: enlarge "
      "it first, for example with `clip = core.resize.Bicubic(clip, width={}, height={})` before "
      "this call",
      filter_name(kind), plane, plane, plane * sx, plane * sy, width, height);
  return text + smallest.otherwise;
}

}  // namespace

std::string without_kernel_names(std::string_view text) {
  static const std::regex named(std::string(R"(\bkernels? '?)") + kKernelName + "'?");
  static const std::regex bare(std::string(R"(\b)") + kKernelName);
  // One text at a time: a word boundary looks its class up through
  // libstdc++'s std::ctype<char>::narrow, which fills a cache shared by the
  // whole process from whichever thread asks first, unlocked, and frames fail
  // on the host's threads at once (ThreadSanitizer reports the race). Only
  // failed frames and creations come here.
  static std::mutex one_at_a_time;
  const std::lock_guard lock(one_at_a_time);
  std::string out = std::regex_replace(std::string(text), named, "a kernel");
  return std::regex_replace(out, bare, "a kernel");
}

Error in_script_terms(const Error& error, const RawParams& raw, const core::PlaneOptions& options,
                      const core::FrameLayout& layout, FilterKind kind) {
  core::logging::emit(kTarget, spdlog::level::debug,
                      fmt::format("{} could not be created", filter_name(kind)),
                      {{.key = "err", .value = core::logging::debug_text(error.chain())}});
  if (no_accelerator(error)) {
    return Error(fmt::format("{}. {}", error.message(),
                             no_accelerator_advice(raw, options, core::machine_accelerators())));
  }
  if (const auto shortage = core::memory_shortage(error); shortage != core::MemoryShortage::None) {
    return Error(memory_text(error, shortage, kind));
  }
  // The chain, one message, with its kernels unnamed (the debug log has
  // them).
  std::string text = without_kernel_names(error.chain());
  if (mentions(text, "frame dimensions ")) text += ". " + size_advice(layout, kind);
  return Error(std::move(text));
}

std::string out_of_host_memory_text(std::string_view filter) {
  return fmt::format("{} ran out of host memory while it was created. {}, or ask less of it: {}",
                     filter, kMoreMemory, ask_less());
}

}  // namespace lumivex::vs
