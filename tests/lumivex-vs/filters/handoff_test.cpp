// The hand-off from a script to the engine: every argument of both filters,
// set in the real core's argument map to a value other than its default, is
// read from the map, checked and lands in the plane options with that value,
// changing nothing else. The table must name every registered argument, so an
// argument added without a row fails here.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host_args.hpp"
#include "lumivex-vs/host_fixture.hpp"
#include "lumivex/core/planar/plane_options.hpp"
#include "params.hpp"
#include "raw_params.hpp"
#include "registration.hpp"

namespace lumivex::vs {
namespace {

using core::PlaneOptions;

const core::FrameLayout k444{32, 24, core::Subsampling::Yuv444, core::Depth::Eight};

// A value as a script passes it: float, int or data.
using HostValue = std::variant<double, int64_t, std::string>;

struct Row {
  const char* name;
  HostValue value;
  // What the value changes in the options parsed from an empty map; empty
  // when the filter refuses the argument with `error`.
  std::function<void(PlaneOptions&)> change;
  const char* error = nullptr;
};

core::Nl4dOptions& nl4d(PlaneOptions& o) { return std::get<core::Nl4dOptions>(o.algorithm); }
core::NlmeansHqOptions& hq(PlaneOptions& o) {
  return std::get<core::NlmeansHqOptions>(o.algorithm);
}
core::NlmTuning& tuning(PlaneOptions& o) { return hq(o).nlm.tuning; }

const std::vector<Row>& nlmeans_rows() {
  static const std::vector<Row> rows = {
      {"strength", 2.5, [](auto& o) { tuning(o).strength = 2.5f; }},
      {"variant", std::string("FAST"), [](auto& o) { o.algorithm = core::Algorithm{hq(o).nlm}; }},
      {"preset", std::string("slow"),
       [](auto& o) {
         o.mode = core::DenoisingMode::temporal(4);
         tuning(o).search_radius = 4;
       }},
      {"prefilter", std::string("bilateral:1.5,0.25"),
       [](auto& o) {
         hq(o).nlm.prefilter = core::settings::PrefilterMode::bilateral(1.5f, 0.25f);
       }},
      {"channel_mode", std::string("yuv"),
       [](auto& o) { o.intent = core::ChannelIntent::YuvFused; }},
      {"luma_strength", 0.75, [](auto& o) { o.luma_strength = 0.75f; }},
      {"chroma_strength", 2.5, [](auto& o) { o.chroma_strength = 2.5f; }},
      {"device", std::string("cpu"), [](auto& o) { o.device = core::Device::cpu(); }},
      {"accelerators", std::string(" vulkan "),
       [](auto& o) { o.accelerators = {core::Accelerator::Vulkan}; }},
      {"search_radius", int64_t{3}, [](auto& o) { tuning(o).search_radius = 3; }},
      {"patch_radius", int64_t{5}, [](auto& o) { tuning(o).patch_radius = 5; }},
      {"temporal_radius", int64_t{1}, [](auto& o) { o.mode = core::DenoisingMode::temporal(1); }},
      {"sigma", 0.03, [](auto& o) { hq(o).hq.sigma_override = 0.03f; }},
      {"sigma_scale", 1.5, [](auto& o) { hq(o).hq.sigma_scale = 1.5f; }},
      {"motion_compensation", int64_t{1},
       [](auto& o) {
         hq(o).nlm.motion_compensation = core::settings::MotionCompensationMode::with(
             {16, 8, 4, 2, core::settings::MotionEstimation::automatic()});
       }},
  };
  return rows;
}

const std::vector<Row>& nl4d_rows() {
  static const std::vector<Row> rows = {
      {"preset", std::string("VeryFast"),
       [](auto& o) {
         o.mode = core::DenoisingMode::temporal(1);
         nl4d(o).spatial_radius = 6;
       }},
      {"channel_mode", std::string("Chroma"),
       [](auto& o) { o.intent = core::ChannelIntent::Chroma; }},
      {"luma_strength", 0.75, nullptr,
       "luma_strength has no effect on nl4d, which has no NLM weighting pass to configure. "
       "Remove luma_strength=0.75; NL4D's strength of the luma plane is luma_lambda_ht, its hard "
       "threshold (default 4.158, higher removes more noise), as in luma_lambda_ht=5"},
      {"chroma_strength", 0.75, nullptr,
       "chroma_strength has no effect on nl4d, which has no NLM weighting pass to configure. "
       "Remove chroma_strength=0.75; NL4D's strength of the chroma planes is chroma_lambda_ht, "
       "its hard threshold (default 3.234, higher removes more noise), as in "
       "chroma_lambda_ht=4"},
      {"luma_lambda_ht", 2.5, [](auto& o) { o.luma_lambda_ht = 2.5f; }},
      {"chroma_lambda_ht", 3.5, [](auto& o) { o.chroma_lambda_ht = 3.5f; }},
      {"device", std::string("integrated:1"),
       [](auto& o) { o.device = core::Device::integrated(1); }},
      {"accelerators", std::string("vulkan,cuda"),
       [](auto& o) {
         o.accelerators = {core::Accelerator::Vulkan, core::Accelerator::Cuda};
       }},
      {"temporal_radius", int64_t{3}, [](auto& o) { o.mode = core::DenoisingMode::temporal(3); }},
      {"sigma", 0.03, [](auto& o) { nl4d(o).sigma = 0.03f; }},
      {"sigma_scale", 1.5, [](auto& o) { nl4d(o).sigma_scale = 1.5f; }},
      {"lambda_ht", 3.0, [](auto& o) { nl4d(o).lambda_ht = 3.0f; }},
      {"lambda_ht_scale", 1.25, [](auto& o) { nl4d(o).lambda_ht_scale = 1.25f; }},
      {"spatial_radius", int64_t{5}, [](auto& o) { nl4d(o).spatial_radius = 5; }},
      {"refine", int64_t{3}, [](auto& o) { nl4d(o).refine = 3; }},
      {"noise_map", int64_t{0}, [](auto& o) { nl4d(o).noise_map = false; }},
      {"flat_boost", 2.25, [](auto& o) { nl4d(o).flat_boost = 2.25f; }},
      {"chroma_flat_boost", 2.5, [](auto& o) { nl4d(o).chroma_flat_boost = 2.5f; }},
      {"shadow_soften", 0.4, [](auto& o) { nl4d(o).shadow_soften = 0.4f; }},
      {"flat_texture_cut", 0.5, [](auto& o) { nl4d(o).flat_texture_cut = 0.5f; }},
      {"pooled_threshold", int64_t{0}, [](auto& o) { nl4d(o).pooled_threshold = false; }},
  };
  return rows;
}

// The registered arguments but the clip, with their host types.
std::vector<std::pair<std::string, std::string>> registered(std::string_view args) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!args.empty()) {
    const size_t end = args.find(';');
    const std::string_view entry = args.substr(0, end);
    const size_t colon = entry.find(':');
    const std::string name(entry.substr(0, colon));
    const std::string_view rest = entry.substr(colon + 1);
    if (name != "clip") out.emplace_back(name, std::string(rest.substr(0, rest.find(':'))));
    args = end == std::string_view::npos ? std::string_view{} : args.substr(end + 1);
  }
  return out;
}

std::string host_type(const HostValue& v) {
  return std::holds_alternative<double>(v)    ? "float"
         : std::holds_alternative<int64_t>(v) ? "int"
                                              : "data";
}

class HandOff : public test::CoreTest {
 protected:
  // The map of one argument, or none, read and parsed as a create call does.
  Result<PlaneOptions> parse(FilterKind kind, const Row* row) {
    test::Map in(api());
    if (row != nullptr) {
      if (const auto* f = std::get_if<double>(&row->value)) {
        api()->mapSetFloat(in.get(), row->name, *f, maReplace);
      } else if (const auto* i = std::get_if<int64_t>(&row->value)) {
        api()->mapSetInt(in.get(), row->name, *i, maReplace);
      } else {
        const auto& text = std::get<std::string>(row->value);
        api()->mapSetData(in.get(), row->name, text.data(), static_cast<int>(text.size()), dtUtf8,
                          maReplace);
      }
    }
    auto raw = raw_params(read_host_args(api(), in.get(), kind));
    if (!raw) return std::unexpected(raw.error());
    return plane_options_from(*raw, kind, k444);
  }

  void check(FilterKind kind, std::string_view args, const std::vector<Row>& rows) {
    std::set<std::pair<std::string, std::string>> named;
    for (const Row& row : rows) named.emplace(row.name, host_type(row.value));
    const auto wanted = registered(args);
    EXPECT_EQ(named, (std::set<std::pair<std::string, std::string>>(wanted.begin(), wanted.end())))
        << "every registered argument has one row, of its registered type";

    auto defaults = parse(kind, nullptr);
    ASSERT_TRUE(defaults) << defaults.error().message();
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      auto got = parse(kind, &row);
      if (row.error != nullptr) {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), row.error);
        continue;
      }
      ASSERT_TRUE(got) << got.error().message();
      PlaneOptions want = *defaults;
      row.change(want);
      EXPECT_NE(to_text(want), to_text(*defaults)) << "the row's value is the default";
      EXPECT_EQ(to_text(*got), to_text(want));
    }
  }
};

TEST_F(HandOff, EveryNlmeansArgumentReachesThePlaneOptions) {
  check(FilterKind::NlMeans, kNlmeansArgs, nlmeans_rows());
}

TEST_F(HandOff, EveryNl4dArgumentReachesThePlaneOptions) {
  check(FilterKind::Nl4d, kNl4dArgs, nl4d_rows());
}

}  // namespace
}  // namespace lumivex::vs
