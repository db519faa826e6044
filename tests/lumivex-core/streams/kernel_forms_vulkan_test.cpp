// A stream built with every kernel in its direct form (as LUMIVEX_KERNEL_FORMS
// = direct asks) gives the frames of the same stream in the forms its device
// is given, bit for bit, and each names its forms once, in the debug log,
// when it is built. Each stream runs twice on the CPU adapter over the same
// noisy pan of a photograph: the NL-means road that runs every family it
// has (noise reading, motion search, fused windows), and NL4D's default
// (noise map, motion, field smoothing, the collaborative kernel and its
// accumulators). An NL4D call whose sums can pass 32 bits (temporal radius 3
// here) keeps them wide on either forms, names them so, and gives the frames
// of the same stream made to keep 32-bit sums, which this clip's sums fit.
//
// Equal frames and the log line would pass a stream that builds a family in
// a form other than the one its record names (the line prints the record).
// So the kernels each stream built are read from the device's table: every
// family's kernels differ between the two streams where its form differs,
// and a stream built with the record of its device but one member changed
// builds that member's kernels anew and every other kernel as before.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/collab/aggregate.hpp"
#include "kernels/common/kernel_forms.hpp"
#include "lumivex-core/setup/support.hpp"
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

// Every event of the test program, as "target|level|message".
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

// The lines that name a stream's forms among what was logged.
std::vector<std::string> forms_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.starts_with("lumivex_core::kernels|debug|the stream's kernel forms")) out.push_back(l);
  }
  return out;
}

// "name=\"form\"" as the line renders a form.
std::string named(const char* name, DeviceForm form) {
  return std::string(" ") + name + "=\"" + std::string(core::kernels::to_text(form)) + "\"";
}

// A member of KernelForms and the kernels whose form it names, by the start
// of their names.
struct FormMember {
  const char* name;
  std::vector<std::string_view> kernels;
  // Sets the member of `to` to its value in `from`.
  void (*take)(KernelForms& to, const KernelForms& from);
};

const FormMember kNoise{
    "noise",
    {"nlm_noise_partial", "nlm_temporal_noise_matched", "nlm_temporal_noise_stats"},
    [](KernelForms& to, const KernelForms& from) { to.noise = from.noise; }};
const FormMember kMotion{
    "motion",
    {"nlm_mc_block_match_coarse", "nlm_mc_block_match_fine", "nl4d_mv_regularise"},
    [](KernelForms& to, const KernelForms& from) { to.motion = from.motion; }};
const FormMember kWindows{
    "windows",
    {"nlm_fused_single_window", "nlm_fused_pair_accumulate_window"},
    [](KernelForms& to, const KernelForms& from) { to.windows = from.windows; }};
const FormMember kPairSplit{"split_pair_window",
                            {"nlm_fused_pair_accumulate_window"},
                            [](KernelForms& to, const KernelForms& from) {
                              to.split_pair_window = from.split_pair_window;
                            }};
const FormMember kCollab{"collab", {"collab_fused"}, [](KernelForms& to, const KernelForms& from) {
                           to.collab = from.collab;
                         }};
const FormMember kAccumulators{"packed_accumulators",
                               {"collab_fused", "collab_normalise", "collab_zero_accum"},
                               [](KernelForms& to, const KernelForms& from) {
                                 to.packed_accumulators = from.packed_accumulators;
                               }};

bool governs(const FormMember& member, std::string_view kernel) {
  for (std::string_view start : member.kernels) {
    if (kernel.starts_with(start)) return true;
  }
  return false;
}

// The kernels built on a client's device and still held, as "name key".
std::set<std::string> built_kernels(const gpu::GpuClient& client) {
  std::set<std::string> out;
  auto held = client.device_kernels();
  EXPECT_TRUE(held) << held.error().chain();
  if (!held) return out;
  for (const gpu::PreparedKernel& k : *held) out.insert(k.spec().name + " " + k.key().hex());
  return out;
}

// Those of `built` that `member` governs (or, without it, that it does not).
std::set<std::string> of(const std::set<std::string>& built, const FormMember& member,
                         bool governed = true) {
  std::set<std::string> out;
  for (const std::string& k : built) {
    if (governs(member, std::string_view(k).substr(0, k.find(' '))) == governed) out.insert(k);
  }
  return out;
}

std::string listed(const std::set<std::string>& kernels) {
  std::string out;
  for (const std::string& k : kernels) out += "\n  " + k;
  return out.empty() ? " none" : out;
}

// The kernels of `member` in `a` that `b` built the same (the same key).
std::set<std::string> in_both(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::set<std::string> out;
  for (const std::string& k : a) {
    if (b.contains(k)) out.insert(k);
  }
  return out;
}

class KernelFormsTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    captured();
    auto photo = load_kodak("kodim05.ppm");
    if (!photo) LMX_MISSING("the photographs of LUMIVEX_TEST_DATA are missing");
    clip_ = add_noise(pan_luma(*photo, kWidth, kHeight, 8, 40, 30, 3, 1), 10.0, 5);
  }

  // Builds a stream of `params` on the CPU adapter in the forms it is given
  // and in the direct forms, each naming its forms once in a line holding
  // `fields(forms)`, and asks for the same frames from both. `also` looks
  // at each stream once it is built.
  // Builds a stream of `params` on the CPU adapter in `forms`, and what it
  // built on the device.
  template <class Stream, class Params>
  std::set<std::string> kernels_built(const Params& params, const KernelForms& forms) {
    auto client = open_cpu_client();
    EXPECT_TRUE(client);
    if (!client) return {};
    auto stream = Stream::with_output_format(std::move(*client), params, kWidth, kHeight,
                                             Depth::Eight, forms);
    EXPECT_TRUE(stream) << stream.error().chain();
    if (!stream) return {};
    return built_kernels((*stream)->services().client());
  }

  // What the streams built in the chosen forms and in the direct ones
  // (`built`, each read once the stream was built) says that each member of
  // `members` names the form of its kernels: they differ where the member
  // differs, and a stream in the chosen forms but for that one member
  // builds the member's kernels anew and the others as in the chosen forms.
  template <class Stream, class Params>
  void expect_the_forms_named(const Params& params, const KernelForms (&both)[2],
                              const std::set<std::string> (&built)[2],
                              const std::vector<FormMember>& members) {
    for (const FormMember& m : members) {
      SCOPED_TRACE(std::string("member ") + m.name);
      const std::set<std::string> chosen = of(built[0], m);
      EXPECT_FALSE(chosen.empty()) << "the stream built no kernel of " << m.name;
      KernelForms one = both[0];
      m.take(one, both[1]);
      if (one == both[0]) {
        EXPECT_EQ(of(built[1], m), chosen) << "the direct forms name the same " << m.name;
        continue;
      }
      EXPECT_EQ(in_both(of(built[1], m), chosen), std::set<std::string>{})
          << "built the same in the direct forms, which name another " << m.name;
      const std::set<std::string> changed = kernels_built<Stream>(params, one);
      EXPECT_EQ(in_both(of(changed, m), chosen), std::set<std::string>{})
          << "built as before when only " << m.name
          << " changed; the stream built:" << listed(changed);
      EXPECT_FALSE(of(changed, m).empty()) << "the stream built no kernel of " << m.name;
      EXPECT_EQ(of(changed, m, false), of(built[0], m, false))
          << "kernels that " << m.name << " does not name changed with it";
    }
  }

  template <class Stream, class Params>
  void expect_the_same_frames(const Params& params, uint32_t lag,
                              std::vector<std::string> (*fields)(const KernelForms&),
                              const std::vector<FormMember>& members,
                              const std::function<void(const Stream&, const KernelForms&)>& also) {
    auto probe = open_cpu_client();
    if (!probe) LMX_MISSING("no Vulkan CPU adapter");
    const KernelForms both[2] = {
        core::kernels::kernel_forms_for(probe->props()),
        core::kernels::kernel_forms_for(probe->props(), FormChoice::Direct)};
    if (both[0] == both[1]) GTEST_SKIP() << "the device is given the direct forms";
    std::vector<std::vector<uint8_t>> outputs[2];
    std::set<std::string> built[2];
    for (int direct = 0; direct < 2; ++direct) {
      SCOPED_TRACE(direct ? "direct forms" : "chosen forms");
      const KernelForms& f = both[direct];
      auto client = open_cpu_client();
      ASSERT_TRUE(client);
      captured()->take();
      auto stream =
          Stream::with_output_format(std::move(*client), params, kWidth, kHeight, Depth::Eight, f);
      ASSERT_TRUE(stream) << stream.error().chain();
      EXPECT_EQ((*stream)->services().forms(), f);
      also(**stream, f);
      const auto lines = forms_lines(captured()->take());
      ASSERT_EQ(lines.size(), 1u) << "the stream names its forms once";
      for (const std::string& field : fields(f)) {
        EXPECT_NE(lines[0].find(field), std::string::npos) << field << " in " << lines[0];
      }
      built[direct] = built_kernels((*stream)->services().client());
      outputs[direct] = denoise_clip(**stream, clip_, lag);
      // Building is where a stream prepares its kernels: the frames add
      // none of another form.
      const std::set<std::string> after = built_kernels((*stream)->services().client());
      EXPECT_EQ(after, built[direct]) << "the frames built more kernels:" << listed(after);
    }
    ASSERT_EQ(outputs[0].size(), clip_.frames.size());
    EXPECT_TRUE(outputs[0] == outputs[1]) << "the direct forms changed the frames";
    expect_the_forms_named<Stream>(params, both, built, members);
  }

  Clip clip_;
};

std::vector<std::string> nlmeans_fields(const KernelForms& f) {
  return {" stream=NLMeans", named("noise", f.noise), named("motion", f.motion),
          named("windows", f.windows),
          f.split_pair_window ? " pair_window=\"split\"" : " pair_window=\"whole\""};
}

std::vector<std::string> nl4d_fields(const KernelForms& f) {
  return {" stream=NL4D", named("noise", f.noise), named("motion", f.motion),
          named("collab", f.collab),
          f.packed_accumulators ? " accumulators=\"packed\"" : " accumulators=\"pair\""};
}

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
  using Stream = core::streams::nlmeans::NlmDenoiser;
  expect_the_same_frames<Stream>(params, params.temporal_radius, nlmeans_fields,
                                 {kNoise, kMotion, kWindows, kPairSplit},
                                 [](const Stream& s, const KernelForms& f) {
                                   EXPECT_EQ(s.kernels().device_form(), f.windows);
                                 });
}

TEST_F(KernelFormsTest, AnNl4dStreamInDirectFormsGivesTheSameFrames) {
  auto params = nl4d::stream_params(
      nl4d::stream_options(StreamKind::Luma, 2, base_nl4d_options(), Depth::Eight));
  ASSERT_TRUE(params) << params.error().chain();
  using Stream = core::streams::nl4d::Nl4dDenoiser;
  expect_the_same_frames<Stream>(
      *params, 2 * params->temporal_radius, nl4d_fields, {kNoise, kMotion, kCollab, kAccumulators},
      [](const Stream& s, const KernelForms& f) {
        EXPECT_EQ(s.geometry().layout, f.packed_accumulators
                                           ? core::kernels::collab::AccumLayout::Packed
                                           : core::kernels::collab::AccumLayout::Pair);
      });
}

TEST_F(KernelFormsTest, AnNl4dStreamWhoseSumsCanPass32BitsKeepsThemWideOnEitherForms) {
  using core::kernels::collab::AccumLayout;
  using Stream = core::streams::nl4d::Nl4dDenoiser;
  constexpr uint32_t kRadius = 3;
  auto params = nl4d::stream_params(
      nl4d::stream_options(StreamKind::Luma, kRadius, base_nl4d_options(), Depth::Eight));
  ASSERT_TRUE(params) << params.error().chain();
  auto probe = open_cpu_client();
  if (!probe) LMX_MISSING("no Vulkan CPU adapter");
  if (!probe->props().buffer_int64_atomics) {
    LMX_MISSING("the device offers no 64-bit atomics on buffers");
  }
  const KernelForms chosen = core::kernels::kernel_forms_for(probe->props());
  const KernelForms direct = core::kernels::kernel_forms_for(probe->props(), FormChoice::Direct);
  const AccumLayout narrow = chosen.packed_accumulators ? AccumLayout::Packed : AccumLayout::Pair;
  struct Run {
    const char* name;
    KernelForms forms;
    std::optional<AccumLayout> layout;  // in place of the stream's choice
    AccumLayout built;
  };
  const Run runs[] = {{"chosen forms", chosen, std::nullopt, AccumLayout::Wide},
                      {"direct forms", direct, std::nullopt, AccumLayout::Wide},
                      {"32-bit sums", chosen, narrow, narrow}};
  std::vector<std::vector<uint8_t>> outputs[3];
  for (size_t i = 0; i < 3; ++i) {
    const Run& run = runs[i];
    SCOPED_TRACE(run.name);
    auto client = open_cpu_client();
    ASSERT_TRUE(client);
    captured()->take();
    auto stream = Stream::with_output_format(std::move(*client), *params, kWidth, kHeight,
                                             Depth::Eight, run.forms, run.layout);
    ASSERT_TRUE(stream) << stream.error().chain();
    EXPECT_EQ((*stream)->geometry().layout, run.built);
    const auto lines = forms_lines(captured()->take());
    ASSERT_EQ(lines.size(), 1u) << "the stream names its forms once";
    const std::string named =
        " accumulators=\"" + std::string(core::kernels::collab::to_text(run.built)) + "\"";
    EXPECT_NE(lines[0].find(named), std::string::npos) << named << " in " << lines[0];
    outputs[i] = denoise_clip(**stream, clip_, 2 * kRadius);
    ASSERT_EQ(outputs[i].size(), clip_.frames.size());
  }
  EXPECT_TRUE(outputs[0] == outputs[2]) << "the wide sums changed the frames";
  EXPECT_TRUE(outputs[1] == outputs[2]) << "the direct forms' wide sums changed the frames";
}

}  // namespace
}  // namespace lumivex::test::streams
