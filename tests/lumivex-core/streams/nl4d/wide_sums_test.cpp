// An NL4D call whose sums can pass 32 bits (temporal radius 3 at 128x96 with
// the presets' search) builds its accumulators wide on the forms its device
// is given and on the direct ones, names them in its forms line, and over a
// noisy pan, whose sums stay far within 32 bits, gives the frames of the same
// stream made to keep 32-bit sums, bit for bit.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernels/collab/aggregate.hpp"
#include "kernels/common/kernel_forms.hpp"
#include "lumivex-core/setup/support.hpp"
#include "lumivex-core/streams/nl4d/nl4d_support.hpp"
#include "lumivex/core/setup/logging.hpp"
#include "streams/nl4d/denoiser.hpp"
#include "support/nl4d_defaults.hpp"
#include "support/require.hpp"
#include "support/stream_support.hpp"

namespace lumivex::test::streams {
namespace {

using core::kernels::FormChoice;
using core::kernels::collab::AccumLayout;
using core::settings::Depth;
using core::settings::StreamKind;
using Stream = core::streams::nl4d::Nl4dDenoiser;

constexpr uint32_t kWidth = 128;
constexpr uint32_t kHeight = 96;
constexpr uint32_t kRadius = 3;

std::shared_ptr<core::testing::CaptureSink> captured() {
  static const auto sink = [] {
    auto s = std::make_shared<core::testing::CaptureSink>();
    core::logging::Settings settings;
    settings.filter = *core::logging::LevelFilter::parse("lumivex_core::kernels=debug");
    core::logging::install(settings, s);
    return s;
  }();
  return sink;
}

TEST(Nl4dWideSums, ACallWhoseSumsCanPass32BitsKeepsThemWideAndItsFrames) {
  captured();
  auto photo = load_kodak("kodim05.ppm");
  if (!photo) LMX_MISSING("the photographs of LUMIVEX_TEST_DATA are missing");
  const Clip clip = add_noise(pan_luma(*photo, kWidth, kHeight, 10, 40, 30, 3, 1), 10.0, 5);
  auto params = nl4d::stream_params(
      nl4d::stream_options(StreamKind::Luma, kRadius, base_nl4d_options(), Depth::Eight));
  ASSERT_TRUE(params) << params.error().chain();
  auto probe = open_cpu_client();
  if (!probe) LMX_MISSING("no Vulkan CPU adapter");
  if (!probe->props().buffer_int64_atomics) {
    LMX_MISSING("the device offers no 64-bit atomics on buffers");
  }
  const auto chosen = core::kernels::kernel_forms_for(probe->props());
  const auto direct = core::kernels::kernel_forms_for(probe->props(), FormChoice::Direct);
  const AccumLayout narrow = chosen.packed_accumulators ? AccumLayout::Packed : AccumLayout::Pair;

  struct Run {
    const char* name;
    core::kernels::KernelForms forms;
    std::optional<AccumLayout> layout;  // in place of the stream's choice
    AccumLayout built;
  };
  const Run runs[] = {{"chosen forms", chosen, std::nullopt, AccumLayout::Wide},
                      {"direct forms", direct, std::nullopt, AccumLayout::Wide},
                      {"32-bit sums", chosen, narrow, narrow}};
  std::vector<std::vector<std::vector<uint8_t>>> outputs;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    auto client = open_cpu_client();
    ASSERT_TRUE(client);
    captured()->take();
    auto stream = Stream::with_output_format(std::move(*client), *params, kWidth, kHeight,
                                             Depth::Eight, run.forms, run.layout);
    ASSERT_TRUE(stream) << stream.error().chain();
    EXPECT_EQ((*stream)->geometry().layout, run.built);
    const std::string named =
        " accumulators=\"" + std::string(core::kernels::collab::to_text(run.built)) + "\"";
    size_t lines = 0;
    for (const std::string& l : captured()->take()) {
      if (!l.starts_with("lumivex_core::kernels|debug|the stream's kernel forms")) continue;
      ++lines;
      EXPECT_NE(l.find(named), std::string::npos) << named << " in " << l;
    }
    EXPECT_EQ(lines, 1u);
    outputs.push_back(denoise_clip(**stream, clip, 2 * kRadius));
    ASSERT_EQ(outputs.back().size(), clip.frames.size());
  }
  EXPECT_TRUE(outputs[0] == outputs[2]) << "the wide sums changed the frames";
  EXPECT_TRUE(outputs[1] == outputs[2]) << "the direct forms' wide sums changed the frames";
}

}  // namespace
}  // namespace lumivex::test::streams
