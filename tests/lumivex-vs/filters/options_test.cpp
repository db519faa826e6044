// The front end's pure parts: argument texts into RawParams, RawParams into
// the plane options with every preset and default, and the request windows.
// Compared field by field through the options' text forms, which name every
// field.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.hpp"
#include "lumivex/core/planar/plane_options.hpp"
#include "params.hpp"
#include "presets.hpp"
#include "raw_params.hpp"
#include "support/nl4d_defaults.hpp"
#include "window.hpp"

namespace lumivex::vs {
namespace {

using core::Accelerator;
using core::DenoisingMode;
using core::FrameLayout;
using core::Subsampling;

const FrameLayout k420{32, 24, Subsampling::Yuv420, core::Depth::Eight};

core::PlaneOptions options(const RawParams& raw, FilterKind kind) {
  auto o = plane_options_from(raw, kind, k420);
  EXPECT_TRUE(o) << o.error().message();
  return o ? *o : core::PlaneOptions{};
}

TEST(RawParams, AcceleratorListsAreSplitTrimmedAndKeepDuplicates) {
  using V = std::vector<std::string>;
  EXPECT_EQ(opt_accelerators(" cuda , vulkan "), (V{"cuda", "vulkan"}));
  EXPECT_EQ(opt_accelerators("vulkan,,cuda,"), (V{"vulkan", "cuda"}));
  EXPECT_EQ(opt_accelerators("cuda,cuda"), (V{"cuda", "cuda"}));
  EXPECT_EQ(opt_accelerators("vulkan"), (V{"vulkan"}));
  // Unicode white space (ideographic space, no-break space, tab) is trimmed;
  // inner spaces stay.
  EXPECT_EQ(opt_accelerators("\u3000vulkan\u00a0,\tcu da\n"), (V{"vulkan", "cu da"}));
  EXPECT_TRUE(opt_accelerators(",, ,").empty());
  EXPECT_TRUE(opt_accelerators("").empty());

  // Names are matched ignoring case, as every text argument is.
  auto named = accelerators_from_names({"cuda", "CUDA", "Vulkan"});
  ASSERT_TRUE(named);
  EXPECT_EQ(*named,
            (std::vector<Accelerator>{Accelerator::Cuda, Accelerator::Cuda, Accelerator::Vulkan}));
}

// Every text argument is matched ignoring case: the device's kind and the
// prefilter's name as much as the preset.
TEST(PlaneOptions, TextsAreMatchedIgnoringCase) {
  using core::settings::PrefilterMode;
  const struct {
    const char* device;
    core::Device expected;
  } devices[] = {{"CPU", core::Device::cpu()},
                 {"Discrete:1", core::Device::discrete(1)},
                 {"Default", core::Device::default_device()}};
  for (const auto& d : devices) {
    RawParams raw;
    raw.device = d.device;
    EXPECT_EQ(options(raw, FilterKind::Nl4d).device, d.expected) << d.device;
  }
  const struct {
    const char* text;
    PrefilterMode expected;
  } prefilters[] = {{"None", PrefilterMode::none()},
                    {"NLM", PrefilterMode::nlm_spatial(0.4f)},
                    {"Nlm: 0.5", PrefilterMode::nlm_spatial(0.5f)},
                    {"BILATERAL:1.5,0.1", PrefilterMode::bilateral(1.5f, 0.1f)}};
  for (const auto& p : prefilters) {
    RawParams raw;
    raw.prefilter = p.text;
    const auto o = options(raw, FilterKind::NlMeans);
    EXPECT_EQ(std::get<core::NlmeansHqOptions>(o.algorithm).nlm.prefilter, p.expected) << p.text;
  }
}

TEST(RawParams, SwitchesAndValuesAsRead) {
  HostArgs args;
  args[&RawParams::motion_compensation] = int64_t{2};
  args[&RawParams::noise_map] = int64_t{-1};
  args[&RawParams::pooled_threshold] = int64_t{0};
  args[&RawParams::temporal_radius] = int64_t{1} << 40;
  args[&RawParams::preset] = HostBytes("a\0b", 3);
  auto raw = raw_params(args);
  ASSERT_TRUE(raw) << raw.error().message();
  EXPECT_EQ(raw->motion_compensation, true);
  EXPECT_EQ(raw->noise_map, true);
  EXPECT_EQ(raw->pooled_threshold, false);
  EXPECT_EQ(raw->temporal_radius, int64_t{1} << 40);
  EXPECT_EQ(raw->preset, std::string("a\0b", 3));  // a NUL is valid UTF-8
  EXPECT_FALSE(raw->variant);
  EXPECT_FALSE(raw->accelerators);

  args = {};
  args[&RawParams::motion_compensation] = int64_t{0};
  raw = raw_params(args);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->motion_compensation, false);
}

// A call without arguments runs the base preset (presets.hpp, where the
// defaults are written) and leaves the rest to the engine.
TEST(PlaneOptions, NlmeansDefaults) {
  const Preset& base = kPresets[kBasePreset];
  ASSERT_EQ(base.name, "base");
  const auto o = options({}, FilterKind::NlMeans);
  EXPECT_EQ(o.accelerators, (std::vector<Accelerator>{Accelerator::Cuda, Accelerator::Vulkan}));
  EXPECT_EQ(o.device, core::Device::default_device());
  EXPECT_EQ(o.intent, core::ChannelIntent::LumaChroma);
  EXPECT_EQ(o.mode, base.nlmeans_mode());
  ASSERT_TRUE(std::holds_alternative<core::NlmeansHqOptions>(o.algorithm));
  const auto& hq = std::get<core::NlmeansHqOptions>(o.algorithm);
  EXPECT_EQ(hq.nlm.prefilter, core::settings::PrefilterMode::none());
  EXPECT_TRUE(hq.nlm.motion_compensation.is_none());
  EXPECT_EQ(hq.nlm.tuning, (core::NlmTuning{.search_radius = base.nlmeans_search_radius,
                                            .patch_radius = std::nullopt,
                                            .strength = std::nullopt,
                                            .self_weight = std::nullopt}));
  EXPECT_EQ(hq.hq, nlmeans_hq_defaults());
  EXPECT_FALSE(o.luma_strength || o.chroma_strength || o.luma_lambda_ht || o.chroma_lambda_ht);
}

// Each preset, named in any case, sets what its row says; a variant given
// replaces the preset's.
TEST(PlaneOptions, NlmeansPresetsAndVariants) {
  for (const Preset& p : kPresets) {
    for (const char* variant : {static_cast<const char*>(nullptr), "HQ", "Fast"}) {
      SCOPED_TRACE(std::string(p.name) + (variant ? std::string(", ") + variant : ""));
      RawParams raw;
      // Matched ignoring case.
      std::string name(p.name);
      for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      raw.preset = name;
      if (variant) raw.variant = variant;
      const bool hq = variant ? std::string_view(variant) == "HQ" : p.nlmeans_hq;
      const auto o = options(raw, FilterKind::NlMeans);
      EXPECT_EQ(o.mode, p.nlmeans_mode());
      ASSERT_EQ(std::holds_alternative<core::NlmeansHqOptions>(o.algorithm), hq);
      const core::NlmeansOptions* nlm = hq ? &std::get<core::NlmeansHqOptions>(o.algorithm).nlm
                                           : &std::get<core::NlmeansOptions>(o.algorithm);
      EXPECT_EQ(nlm->tuning.search_radius, p.nlmeans_search_radius);
    }
  }
}

// Every argument reaches its field; arguments that cannot act together
// (a chroma strength with only luma denoised, a scale of a noise level that
// is given) are given in a second call.
TEST(PlaneOptions, NlmeansArgumentsReachTheirFields) {
  RawParams raw;
  raw.strength = 1.1;
  raw.luma_strength = 0.7;
  raw.search_radius = 3;
  raw.patch_radius = 5;
  raw.temporal_radius = 1;
  raw.sigma = 0.02;
  raw.motion_compensation = true;
  raw.prefilter = "bilateral:1.5,0.1";
  raw.channel_mode = "LUMACHROMA";
  raw.device = "cpu";
  raw.accelerators = AcceleratorList{.names = {"vulkan"}, .written = "vulkan"};
  const auto o = options(raw, FilterKind::NlMeans);
  EXPECT_EQ(o.mode, DenoisingMode::temporal(1));
  EXPECT_EQ(o.intent, core::ChannelIntent::LumaChroma);
  EXPECT_EQ(o.device, core::Device::cpu());
  EXPECT_EQ(o.accelerators, std::vector<Accelerator>{Accelerator::Vulkan});
  EXPECT_EQ(o.luma_strength, 0.7f);
  const auto& hq = std::get<core::NlmeansHqOptions>(o.algorithm);
  EXPECT_EQ(hq.nlm.tuning, (core::NlmTuning{3, 5, 1.1f, std::nullopt}));
  EXPECT_EQ(hq.nlm.prefilter, core::settings::PrefilterMode::bilateral(1.5f, 0.1f));
  // Motion search settings are fixed, whatever the NL-means search radius.
  const auto& mc = hq.nlm.motion_compensation;
  ASSERT_FALSE(mc.is_none());
  EXPECT_EQ(mc.mvtools, core::preset_motion_search());
  EXPECT_EQ(hq.hq.sigma_override, 0.02f);

  RawParams chroma;
  chroma.chroma_strength = 2.5;
  chroma.sigma_scale = 1.5;
  chroma.channel_mode = "Chroma";
  const auto c = options(chroma, FilterKind::NlMeans);
  EXPECT_EQ(c.intent, core::ChannelIntent::Chroma);
  EXPECT_EQ(c.chroma_strength, 2.5f);
  EXPECT_EQ(std::get<core::NlmeansHqOptions>(c.algorithm).hq.sigma_scale, 1.5f);
}

// A call without arguments reads the base preset's options whole; each
// preset its own window and spatial search.
TEST(PlaneOptions, Nl4dDefaultsAndPresets) {
  const auto o = options({}, FilterKind::Nl4d);
  EXPECT_EQ(o.mode, kPresets[kBasePreset].nl4d.mode());
  ASSERT_TRUE(std::holds_alternative<core::Nl4dOptions>(o.algorithm));
  const auto& n = std::get<core::Nl4dOptions>(o.algorithm);
  EXPECT_EQ(n, test::base_nl4d_options());

  RawParams raw;
  for (const Preset& p : kPresets) {
    SCOPED_TRACE(p.name);
    raw.preset = std::string(p.name);
    const auto preset = options(raw, FilterKind::Nl4d);
    EXPECT_EQ(preset.mode, p.nl4d.mode());
    EXPECT_EQ(std::get<core::Nl4dOptions>(preset.algorithm), p.nl4d.options());
    EXPECT_EQ(std::get<core::Nl4dOptions>(preset.algorithm).spatial_radius, p.nl4d.spatial_radius);
  }
  raw.preset = "veryslow";
  raw.temporal_radius = 3;
  raw.luma_lambda_ht = 2.5;
  raw.noise_map = false;
  raw.refine = 1;
  auto slow = options(raw, FilterKind::Nl4d);
  EXPECT_EQ(slow.mode, DenoisingMode::temporal(3));
  EXPECT_EQ(slow.luma_lambda_ht, 2.5f);
  EXPECT_EQ(std::get<core::Nl4dOptions>(slow.algorithm).spatial_radius,
            kPresets[4].nl4d.spatial_radius);
  EXPECT_EQ(std::get<core::Nl4dOptions>(slow.algorithm).refine, 1u);
  EXPECT_FALSE(std::get<core::Nl4dOptions>(slow.algorithm).noise_map);
}

// The integer arguments are unsigned 32-bit values inside the engine: -1 is
// refused by name, and 4294967295 and 4294967296 with the argument's own
// range, never wrapped to a value that would pass; each refusal ends with
// the range and a value in it. (A search radius above 4 meets the stack
// check first, tested on its own.)
TEST(PlaneOptions, IntegerArgumentsReachTheirRangesUnwrapped) {
  using Field = std::optional<int64_t> RawParams::*;
  const struct {
    const char* name;
    Field field;
    FilterKind kind;
    const char* range;     // "Give ..." after every refusal of a large value
    const char* negative;  // the refusal of -1
    const char* largest;   // the refusal of V, or nothing when another check comes first
  } arguments[] = {
      {"temporal_radius", &RawParams::temporal_radius, FilterKind::NlMeans,
       "Give temporal_radius from 0 to 8, as in temporal_radius=8",
       "temporal_radius must not be negative, got -1. Give temporal_radius from 0 to 8, as in "
       "temporal_radius=1",
       "temporal_radius=V exceeds the supported maximum of 8, because the ring buffer grows in "
       "step with the window size"},
      {"temporal_radius", &RawParams::temporal_radius, FilterKind::Nl4d,
       "Give temporal_radius from 1 to 8, as in temporal_radius=8",
       "temporal_radius must not be negative, got -1. Give temporal_radius from 1 to 8, as in "
       "temporal_radius=1",
       "temporal_radius=V must be in 1..=8"},
      {"search_radius", &RawParams::search_radius, FilterKind::NlMeans, "",
       "search_radius must not be negative, got -1. Give search_radius from 0 to 8, as in "
       "search_radius=1",
       nullptr},
      {"patch_radius", &RawParams::patch_radius, FilterKind::NlMeans,
       "Give patch_radius from 0 to 16, as in patch_radius=16",
       "patch_radius must not be negative, got -1. Give patch_radius from 0 to 16, as in "
       "patch_radius=1",
       "patch_radius=V exceeds the supported maximum of 16, because larger patches exhaust "
       "on-chip shared memory in the fused and windowed kernels"},
      {"spatial_radius", &RawParams::spatial_radius, FilterKind::Nl4d,
       "Give spatial_radius from 1 to 16, as in spatial_radius=16",
       "spatial_radius must not be negative, got -1. Give spatial_radius from 1 to 16, as in "
       "spatial_radius=1",
       "spatial_radius=V must be in 1..=16"},
      {"refine", &RawParams::refine, FilterKind::Nl4d, "Give refine from 1 to 4, as in refine=4",
       "refine must not be negative, got -1. Give refine from 1 to 4, as in refine=1",
       "refine=V must be in 1..=4"},
  };
  for (const auto& a : arguments) {
    SCOPED_TRACE(a.name);
    const auto parse = [&](int64_t v) {
      RawParams raw;
      raw.*a.field = v;
      return plane_options_from(raw, a.kind, k420);
    };
    auto negative = parse(-1);
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error().message(), a.negative);
    if (a.largest == nullptr) continue;
    for (const int64_t v : {int64_t{4294967295}, int64_t{4294967296}}) {
      std::string expected = a.largest;
      expected.replace(expected.find('V'), 1, std::to_string(v));
      auto refused = parse(v);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message(), expected + ". " + a.range);
    }
  }
}

TEST(Window, IndicesRepeatTheClipsEnds) {
  using V = std::vector<int>;
  EXPECT_EQ(window_indices(9, 2, 2, 9), (V{7, 8, 9, 9, 9}));
  EXPECT_EQ(window_indices(0, 2, 2, 9), (V{0, 0, 0, 1, 2}));
  EXPECT_EQ(window_indices(1, 3, 3, 2), (V{0, 0, 0, 1, 2, 2, 2}));
  EXPECT_EQ(window_indices(4, 0, 0, 9), (V{4}));
}

TEST(Window, UniqueWindowsByEdges) {
  using V = std::vector<int>;
  const core::WindowSpan repeat{2, 2, core::EdgePadding::Repeat};
  const core::WindowSpan shifted{4, 4, core::EdgePadding::Shifted};
  EXPECT_EQ(unique_window(9, repeat, 9), (V{7, 8, 9}));
  EXPECT_EQ(unique_window(5, repeat, 9), (V{3, 4, 5, 6, 7}));
  EXPECT_EQ(unique_window(0, shifted, 9), (V{0, 1, 2, 3, 4}));
  EXPECT_EQ(unique_window(7, shifted, 9), (V{3, 4, 5, 6, 7, 8, 9}));
  // A clip shorter than the window stays within its frames.
  EXPECT_EQ(unique_window(1, shifted, 2), (V{0, 1, 2}));
  EXPECT_EQ(unique_window(0, repeat, 0), (V{0}));
}

}  // namespace
}  // namespace lumivex::vs
