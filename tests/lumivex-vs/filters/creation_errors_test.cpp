// The engine's errors of a failed creation as a script reads them: memory
// that ran out says which, for which filter, and what would help; a frame
// too small says the smallest clip the filter takes; kernels go unnamed.
// (What a machine without the device asked for says is tested through the
// real core: refusal_test.cpp.)
#include "creation_errors.hpp"

#include <gtest/gtest.h>

#include <string>

#include "params.hpp"

namespace lumivex::vs {
namespace {

// 4:2:0 halves each side, so the chroma planes of this layout are 32x24, the size the device
// buffer case below quotes.
const core::FrameLayout k420{64, 48, core::Subsampling::Yuv420, core::Depth::Eight};

// Builds a nested error from its messages, outermost first. An error takes its cause when it is
// made, so the list is walked from the back: {"a", "b"} first gives Error("b"), then Error("a",
// Error("b")). The list must hold at least one message, since the result is read out of an
// optional that only the loop fills.
Error chain(std::initializer_list<const char*> parts) {
  std::optional<Error> out;
  for (auto it = std::rbegin(parts); it != std::rend(parts); ++it) {
    // The last message has no cause; each earlier one wraps what has been built so far.
    out = out ? Error(*it, *out) : Error(*it);
  }
  return *out;
}

// Gives the text a script would read for an engine error, in a call that sets no argument. The
// layout has to be the one the error speaks of, because sizes in the advice are worked out from
// it.
std::string script_text(const Error& error, FilterKind kind,
                        const core::FrameLayout& layout = k420) {
  RawParams raw;
  auto options = plane_options_from(raw, kind, layout);
  // Options must be readable even for a layout too small to filter, as the last test passes one of
  // 4x4; the size is refused by the error under test, not here.
  EXPECT_TRUE(options) << options.error().message();
  // This chain() is the error's own method, which joins the nested messages with ": ", not the
  // helper above.
  return in_script_terms(error, raw, *options, layout, kind).chain();
}

// Texts are compared whole. A failed compile loses the engine's wording altogether, while a failed
// buffer allocation keeps the innermost message after a new opening and drops the messages around
// it.
TEST(CreationErrors, MemoryThatRanOutIsNamedWithTheFilterAndWhatHelps) {
  const std::string more =
      "Give the process more memory (a higher limit than `ulimit -v` sets, or fewer programs "
      "beside it)";
  // No kernel cache is installed in this process, so none is spoken of.
  const std::string cache;
  const struct {
    const char* name;
    FilterKind kind;
    Error error;
    // A string rather than a literal, since several cases append the shared advice to their own
    // words.
    std::string text;
  } cases[] = {
      {"compile thread", FilterKind::Nl4d,
       chain({"could not prepare kernel gpu_copy", "compiling the compiler's set-up kernel",
              "could not start a compile thread with a stack of 16777216 bytes: not enough "
              "memory or threads left for it (Resource temporarily unavailable)"}),
       "NL4D ran out of host memory while it compiled its kernels. " + more + cache},
      {"compiler set-up", FilterKind::NlMeans,
       chain({"could not prepare kernel gpu_copy",
              "the GLSL compiler ran out of host memory while setting itself up, and cannot be "
              "used again in this process: no Vulkan kernel compiles until it restarts with more "
              "memory"}),
       "NLMeans ran out of host memory while it compiled its kernels. " + more +
           ", and start it again: this process cannot compile kernels any more" + cache},
      {"a kernel's compile", FilterKind::Nl4d,
       chain({"could not prepare the kernels",
              "compiling kernel nlm_temporal_stats_zero ran out of host memory"}),
       "NL4D ran out of host memory while it compiled its kernels. " + more + cache},
      // A host allocation under the buffers: the stream's refusal says what
      // they hold and what to change.
      {"buffers, host", FilterKind::Nl4d,
       chain({"a clip of 64x48 needs more host memory than this process could get for an NL4D "
              "stream of 5 frames with one value per pixel (group_weight: vkAllocateMemory "
              "failed: VK_ERROR_OUT_OF_HOST_MEMORY); use a lower temporal_radius or a faster "
              "preset, or give the process more memory"}),
       "NL4D ran out of host memory while it allocated its buffers: a clip of 64x48 needs more "
       "host memory than this process could get for an NL4D stream of 5 frames with one value "
       "per pixel (group_weight: vkAllocateMemory failed: VK_ERROR_OUT_OF_HOST_MEMORY); use a "
       "lower temporal_radius or a faster preset, or give the process more memory"},
      {"buffers, device", FilterKind::NlMeans,
       chain({"the chroma planes of this 64x48 4:2:0 clip are 32x24",
              "the clip's chroma planes of 32x24 need more device memory than the device gives "
              "for an NL-means stream of 5 frames with two values per pixel (accum: "
              "cuMemAlloc failed: CUDA_ERROR_OUT_OF_MEMORY (out of memory)); use a lower "
              "temporal_radius or a faster preset"}),
       "NLMeans ran out of device memory while it allocated its buffers: the clip's chroma "
       "planes of 32x24 need more device memory than the device gives for an NL-means stream of "
       "5 frames with two values per pixel (accum: cuMemAlloc failed: CUDA_ERROR_OUT_OF_MEMORY "
       "(out of memory)); use a lower temporal_radius or a faster preset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(script_text(c.error, c.kind), c.text);
  }
  // This function gets only the filter's name and no error, so its text cannot say which step
  // failed and offers both remedies: more memory or a smaller job.
  EXPECT_EQ(out_of_host_memory_text("NLMeans"),
            "NLMeans ran out of host memory while it was created. " + more +
                ", or ask less of it: a lower temporal_radius, a faster preset or a smaller clip");
}

TEST(CreationErrors, KernelsGoUnnamed) {
  // Both links of the chain name the kernel, so the replacement has to reach the cause as well as
  // the outer message.
  EXPECT_EQ(script_text(chain({"could not prepare kernel collab_fused_n_1",
                               "kernel collab_fused_n_1 needs subgroups of a multiple of 8 lanes"}),
                        FilterKind::Nl4d),
            "could not prepare a kernel: a kernel needs subgroups of a multiple of 8 lanes");
  // A name goes together with the word "kernel" and the quotes around it, if present, so the
  // result never reads "kernel a kernel"; bare names in a list are replaced one by one.
  EXPECT_EQ(without_kernel_names("kernel 'nlm_finish' does not compile; nlm_mc_warp, gpu_copy"),
            "a kernel does not compile; a kernel, a kernel");
  // Text that merely resembles a kernel name must survive: here an argument's value starting with
  // "nlm" and the filter's own name.
  EXPECT_EQ(without_kernel_names("prefilter=\"nlm:0.4\" and the NL4D stream"),
            "prefilter=\"nlm:0.4\" and the NL4D stream");
}

TEST(CreationErrors, AFrameTooSmallGetsTheSmallestClipTheFilterTakes) {
  // Chroma here is 2x2. Planes of at least 3x3 under 4:2:0 need a clip of 3 * 2 = 6 on each side,
  // hence the advised 6x6.
  const core::FrameLayout tiny{4, 4, core::Subsampling::Yuv420, core::Depth::Eight};
  EXPECT_EQ(script_text(Error("frame dimensions 2x2 are below the supported minimum of 3x3, "
                              "because the noise estimate needs at least one interior pixel"),
                        FilterKind::NlMeans, tiny),
            "frame dimensions 2x2 are below the supported minimum of 3x3, because the noise "
            "estimate needs at least one interior pixel. NLMeans takes planes of at least 3x3, a "
            "clip of this subsampling of at least 6x6: enlarge it first, for example with "
            "`clip = core.resize.Bicubic(clip, width=6, height=6)` before this call");
  // Only the height falls short. The advice keeps the width of 100 and raises 4 to 8, and without
  // subsampling the clip's minimum equals the plane's. It can also point to NLMeans, because 100x4
  // already meets that filter's 3x3.
  const core::FrameLayout wide{100, 4, core::Subsampling::Yuv444, core::Depth::Ten};
  EXPECT_EQ(script_text(Error("frame dimensions 100x4 must be at least 8x8 for the "
                              "collaborative filter's patch grid"),
                        FilterKind::Nl4d, wide),
            "frame dimensions 100x4 must be at least 8x8 for the collaborative filter's patch "
            "grid. NL4D takes planes of at least 8x8, a clip of this subsampling of at least 8x8: "
            "enlarge it first, for example with `clip = core.resize.Bicubic(clip, width=100, "
            "height=8)` before this call, or use NLMeans, which takes planes from 3x3");
}

}  // namespace
}  // namespace lumivex::vs
