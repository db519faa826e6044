// A stream built with every kernel in its direct form (as LUMIVEX_KERNEL_FORMS
// = direct asks) gives the frames of the same stream in the forms its device
// is given, bit for bit, and each names its forms once, in the debug log,
// when it is built. Each stream runs twice on the CPU adapter over the same
// noisy pan of a photograph: the NL-means road that runs every family it
// has (noise reading, motion search, fused windows), and NL4D's default
// (noise map, motion, field smoothing, the collaborative kernel and its
// accumulators).
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kernels/common/kernel_forms.hpp"
#include "lumivex-core/streams/nl4d/nl4d_support.hpp"
#include "lumivex/core/setup/logging.hpp"
#include "streams/nl4d/denoiser.hpp"
#include "streams/nlmeans/denoiser.hpp"
#include "support/nl4d_defaults.hpp"
#include "support/require.hpp"
#include "support/stream_support.hpp"

namespace lumivex::test::streams {
namespace {

using core::kernels::DeviceForm;
using core::kernels::FormChoice;
using core::kernels::KernelForms;
using core::settings::Depth;
using core::settings::StreamKind;
namespace motion = core::settings;

constexpr uint32_t kWidth = 128;
constexpr uint32_t kHeight = 96;

// The messages of the kernels' log target, every level.
class KernelLog : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (std::string_view(msg.logger_name.data(), msg.logger_name.size()) !=
        "lumivex_core::kernels") {
      return;
    }
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

std::shared_ptr<KernelLog> kernel_log() {
  static const auto sink = [] {
    auto s = std::make_shared<KernelLog>();
    core::logging::Settings settings;
    settings.filter = *core::logging::LevelFilter::parse("lumivex_core::kernels=debug");
    core::logging::install(settings, s);
    return s;
  }();
  return sink;
}

// The stream's line about its forms among what it logged while it was built.
std::vector<std::string> forms_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.starts_with("the stream's kernel forms")) out.push_back(l);
  }
  return out;
}

// "name=\"form\"" as the line renders a form.
std::string named(const char* name, DeviceForm form) {
  return std::string(" ") + name + "=\"" + std::string(core::kernels::to_text(form)) + "\"";
}

class KernelFormsTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    kernel_log();
    auto photo = load_kodak("kodim05.ppm");
    if (!photo) LMX_MISSING("the photographs of LUMIVEX_TEST_DATA are missing");
    clip_ = add_noise(pan_luma(*photo, kWidth, kHeight, 8, 40, 30, 3, 1), 10.0, 5);
  }

  // The forms the CPU adapter is given, and all direct; skips without one.
  std::optional<std::array<KernelForms, 2>> forms() {
    auto client = open_cpu_client();
    if (!client) return std::nullopt;
    return std::array<KernelForms, 2>{
        core::kernels::kernel_forms_for(client->props()),
        core::kernels::kernel_forms_for(client->props(), FormChoice::Direct)};
  }

  Clip clip_;
};

TEST_F(KernelFormsTest, AnNlmeansStreamInDirectFormsGivesTheSameFrames) {
  // Automatic noise, chained motion search and the fused temporal windows.
  core::model::NlmParams params;
  params.temporal_radius = 2;
  params.search_radius = 2;
  params.patch_radius = 2;
  params.motion_compensation = motion::MotionCompensationMode::with(
      motion::MotionSearch{16, 8, 4, 2, motion::MotionEstimation::automatic()});
  params.hq = core::settings::HqParams{true, true, std::nullopt, true, 1.0f, 1.0f, true};
  ASSERT_TRUE(params.validate());
  const auto both = forms();
  if (!both) LMX_MISSING("no Vulkan CPU adapter");
  if ((*both)[0] == (*both)[1]) GTEST_SKIP() << "the device is given the direct forms";
  std::vector<std::vector<uint8_t>> outputs[2];
  for (int direct = 0; direct < 2; ++direct) {
    SCOPED_TRACE(direct ? "direct forms" : "chosen forms");
    const KernelForms& f = (*both)[direct];
    auto client = open_cpu_client();
    ASSERT_TRUE(client);
    kernel_log()->take();
    auto stream = core::streams::nlmeans::NlmDenoiser::with_output_format(
        std::move(*client), params, kWidth, kHeight, Depth::Eight, f);
    ASSERT_TRUE(stream) << stream.error().chain();
    EXPECT_EQ((*stream)->services().forms(), f);
    const auto lines = forms_lines(kernel_log()->take());
    ASSERT_EQ(lines.size(), 1u) << "the stream names its forms once";
    EXPECT_NE(lines[0].find(" stream=NLMeans"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(named("noise", f.noise)), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(named("motion", f.motion)), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(named("windows", f.windows)), std::string::npos) << lines[0];
    outputs[direct] = denoise_clip(**stream, clip_, params.temporal_radius);
  }
  ASSERT_EQ(outputs[0].size(), clip_.frames.size());
  EXPECT_TRUE(outputs[0] == outputs[1]) << "the direct forms changed the frames";
}

TEST_F(KernelFormsTest, AnNl4dStreamInDirectFormsGivesTheSameFrames) {
  auto params = nl4d::stream_params(
      nl4d::stream_options(StreamKind::Luma, 2, base_nl4d_options(), Depth::Eight));
  ASSERT_TRUE(params) << params.error().chain();
  const auto both = forms();
  if (!both) LMX_MISSING("no Vulkan CPU adapter");
  if ((*both)[0] == (*both)[1]) GTEST_SKIP() << "the device is given the direct forms";
  std::vector<std::vector<uint8_t>> outputs[2];
  for (int direct = 0; direct < 2; ++direct) {
    SCOPED_TRACE(direct ? "direct forms" : "chosen forms");
    const KernelForms& f = (*both)[direct];
    auto client = open_cpu_client();
    ASSERT_TRUE(client);
    kernel_log()->take();
    auto stream = core::streams::nl4d::Nl4dDenoiser::with_output_format(
        std::move(*client), *params, kWidth, kHeight, Depth::Eight, f);
    ASSERT_TRUE(stream) << stream.error().chain();
    EXPECT_EQ((*stream)->forms(), f);
    EXPECT_EQ((*stream)->geometry().packed, f.packed_accumulators);
    const auto lines = forms_lines(kernel_log()->take());
    ASSERT_EQ(lines.size(), 1u) << "the stream names its forms once";
    const std::string& l = lines[0];
    EXPECT_NE(l.find(" stream=NL4D"), std::string::npos) << l;
    EXPECT_NE(l.find(named("noise", f.noise)), std::string::npos) << l;
    EXPECT_NE(l.find(named("motion", f.motion)), std::string::npos) << l;
    EXPECT_NE(l.find(named("collab", f.collab)), std::string::npos) << l;
    EXPECT_NE(l.find(f.packed_accumulators ? " accumulators=packed" : " accumulators=pair"),
              std::string::npos)
        << l;
    outputs[direct] = denoise_clip(**stream, clip_, 2 * params->temporal_radius);
  }
  ASSERT_EQ(outputs[0].size(), clip_.frames.size());
  EXPECT_TRUE(outputs[0] == outputs[1]) << "the direct forms changed the frames";
}

}  // namespace
}  // namespace lumivex::test::streams
