// The hand-off from a script to the engine: every argument of both filters
// in the argument table, set in the real core's argument map under its name
// and host type to a value other than its default, is read from the map,
// checked and lands in the plane options with that value, changing nothing
// else. A case says only the value and what it changes, for the field the
// argument fills: an argument added to the table without a case, or one its
// filter does not read, fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "arguments.hpp"
#include "host_args.hpp"
#include "lumivex-vs/host_fixture.hpp"
#include "lumivex/core/planar/plane_options.hpp"
#include "params.hpp"
#include "presets.hpp"
#include "raw_params.hpp"

namespace lumivex::vs {
namespace {

using core::PlaneOptions;

// Every parse in these tests gets this one layout, so two results can differ only through the
// argument map. It has to be one that accepts channel_mode="yuv", which the NLMeans cases set and
// expect to succeed.
const core::FrameLayout k444{32, 24, core::Subsampling::Yuv444, core::Depth::Eight};

// A value as a script passes it: float, int or data.
using ScriptValue = std::variant<double, int64_t, std::string>;

// One argument's expectation, found by its field and not by its place in the list. The search
// stops at the first match, so a field gets one case per filter. A case sets either `change` or
// `error`: without an error, `change` is called and an empty std::function would throw.
struct Case {
  ArgumentTarget field;
  // The C++ type held here decides which map setter is used, so a whole number needs int64_t{3},
  // not 3.0.
  ScriptValue value;
  // What the value changes in the options parsed from an empty map; empty
  // when the filter refuses the argument with `error`.
  std::function<void(PlaneOptions&)> change = {};
  // The whole message, compared in full; null means the argument must be accepted.
  const char* error = nullptr;
};

// Refers into the options' own variant, so a write through it changes `o`. std::get throws
// std::bad_variant_access if the options hold another algorithm.
core::Nl4dOptions& nl4d(PlaneOptions& o) { return std::get<core::Nl4dOptions>(o.algorithm); }
core::NlmeansHqOptions& hq(PlaneOptions& o) {
  return std::get<core::NlmeansHqOptions>(o.algorithm);
}
// Goes through hq(), so it works only while the options hold the hq variant. The change for
// variant="FAST" replaces that alternative, and tuning() would throw on its result.
core::NlmTuning& tuning(PlaneOptions& o) { return hq(o).nlm.tuning; }

// A preset's row of the presets table.
const Preset& preset(std::string_view name) {
  // The match is exact and the result is dereferenced unchecked, so the name must be spelled as in
  // the table: "veryfast" here, even where a case passes "VeryFast" to the parser.
  return *std::ranges::find(kPresets, name, &Preset::name);
}

const std::vector<Case>& nlmeans_cases() {
  // Built on the first call and then shared. Some values also try the parser's tolerance: "FAST"
  // in capitals and " vulkan " with blanks around it must both be understood.
  static const std::vector<Case> cases = {
      {.field = &RawParams::strength,
       .value = 2.5,
       .change = [](auto& o) { tuning(o).strength = 2.5f; }},
      {.field = &RawParams::variant,
       .value = std::string("FAST"),
       .change = [](auto& o) { o.algorithm = core::Algorithm{hq(o).nlm}; }},
      {.field = &RawParams::preset,
       .value = std::string("slow"),
       .change =
           [](auto& o) {
             // The expected values are read from the preset's own row, so retuning the table needs
             // no edit here. The algorithm is left alone: slow has to stay on the default's hq
             // variant.
             o.mode = preset("slow").nlmeans_mode();
             tuning(o).search_radius = preset("slow").nlmeans_search_radius;
           }},
      {.field = &RawParams::prefilter,
       .value = std::string("bilateral:1.5,0.25"),
       .change =
           [](auto& o) {
             // The two numbers of the text fill the two parameters in the order written: 1.5
             // first, then 0.25.
             hq(o).nlm.prefilter = core::settings::PrefilterMode::bilateral(1.5f, 0.25f);
           }},
      {.field = &RawParams::channel_mode,
       .value = std::string("yuv"),
       .change = [](auto& o) { o.intent = core::ChannelIntent::YuvFused; }},
      {.field = &RawParams::luma_strength,
       .value = 0.75,
       .change = [](auto& o) { o.luma_strength = 0.75f; }},
      {.field = &RawParams::chroma_strength,
       .value = 2.5,
       .change = [](auto& o) { o.chroma_strength = 2.5f; }},
      {.field = &RawParams::device,
       .value = std::string("cpu"),
       .change = [](auto& o) { o.device = core::Device::cpu(); }},
      {.field = &RawParams::accelerators,
       .value = std::string(" vulkan "),
       .change = [](auto& o) { o.accelerators = {core::Accelerator::Vulkan}; }},
      {.field = &RawParams::search_radius,
       .value = int64_t{3},
       .change = [](auto& o) { tuning(o).search_radius = 3; }},
      {.field = &RawParams::patch_radius,
       .value = int64_t{5},
       .change = [](auto& o) { tuning(o).patch_radius = 5; }},
      {.field = &RawParams::temporal_radius,
       .value = int64_t{1},
       .change = [](auto& o) { o.mode = core::DenoisingMode::temporal(1); }},
      {.field = &RawParams::sigma,
       .value = 0.03,
       .change = [](auto& o) { hq(o).hq.sigma_override = 0.03f; }},
      {.field = &RawParams::sigma_scale,
       .value = 1.5,
       .change = [](auto& o) { hq(o).hq.sigma_scale = 1.5f; }},
      {.field = &RawParams::motion_compensation,
       .value = int64_t{1},
       .change =
           [](auto& o) {
             // The script passes only 1; the search settings behind it come from the core's
             // preset, and are asked for here so that the two cannot drift apart.
             hq(o).nlm.motion_compensation =
                 core::settings::MotionCompensationMode::with(core::preset_motion_search());
           }},
  };
  return cases;
}

const std::vector<Case>& nl4d_cases() {
  // Both per-plane strengths are in the argument table for this filter, yet it refuses them, so
  // their cases hold a message instead of a change. The message repeats the value given, 0.75, and
  // quotes the thresholds' defaults, so it changes with them. The two switches, noise_map and
  // pooled_threshold, are given as 0 because they are on by default, and 1 would change nothing.
  static const std::vector<Case> cases = {
      {.field = &RawParams::preset,
       .value = std::string("VeryFast"),
       .change =
           [](auto& o) {
             o.mode = preset("veryfast").nl4d.mode();
             nl4d(o).spatial_radius = preset("veryfast").nl4d.spatial_radius;
           }},
      {.field = &RawParams::channel_mode,
       .value = std::string("Chroma"),
       .change = [](auto& o) { o.intent = core::ChannelIntent::Chroma; }},
      {.field = &RawParams::luma_strength,
       .value = 0.75,
       .error =
           "luma_strength has no effect on nl4d, which has no NLM weighting pass to configure. "
           "Remove luma_strength=0.75; NL4D's strength of the luma plane is luma_lambda_ht, its "
           "hard "
           "threshold (default 4.158, higher removes more noise), as in luma_lambda_ht=5"},
      {.field = &RawParams::chroma_strength,
       .value = 0.75,
       .error =
           "chroma_strength has no effect on nl4d, which has no NLM weighting pass to configure. "
           "Remove chroma_strength=0.75; NL4D's strength of the chroma planes is chroma_lambda_ht, "
           "its hard threshold (default 3.234, higher removes more noise), as in "
           "chroma_lambda_ht=4"},
      {.field = &RawParams::luma_lambda_ht,
       .value = 2.5,
       .change = [](auto& o) { o.luma_lambda_ht = 2.5f; }},
      {.field = &RawParams::chroma_lambda_ht,
       .value = 3.5,
       .change = [](auto& o) { o.chroma_lambda_ht = 3.5f; }},
      {.field = &RawParams::device,
       .value = std::string("integrated:1"),
       .change = [](auto& o) { o.device = core::Device::integrated(1); }},
      {.field = &RawParams::accelerators,
       .value = std::string("vulkan,cuda"),
       .change =
           [](auto& o) {
             o.accelerators = {core::Accelerator::Vulkan, core::Accelerator::Cuda};
           }},
      {.field = &RawParams::temporal_radius,
       .value = int64_t{3},
       .change = [](auto& o) { o.mode = core::DenoisingMode::temporal(3); }},
      {.field = &RawParams::sigma, .value = 0.03, .change = [](auto& o) { nl4d(o).sigma = 0.03f; }},
      {.field = &RawParams::sigma_scale,
       .value = 1.5,
       .change = [](auto& o) { nl4d(o).sigma_scale = 1.5f; }},
      {.field = &RawParams::lambda_ht,
       .value = 3.0,
       .change = [](auto& o) { nl4d(o).lambda_ht = 3.0f; }},
      {.field = &RawParams::lambda_ht_scale,
       .value = 1.25,
       .change = [](auto& o) { nl4d(o).lambda_ht_scale = 1.25f; }},
      {.field = &RawParams::spatial_radius,
       .value = int64_t{5},
       .change = [](auto& o) { nl4d(o).spatial_radius = 5; }},
      {.field = &RawParams::refine,
       .value = int64_t{3},
       .change = [](auto& o) { nl4d(o).refine = 3; }},
      {.field = &RawParams::noise_map,
       .value = int64_t{0},
       .change = [](auto& o) { nl4d(o).noise_map = false; }},
      {.field = &RawParams::flat_boost,
       .value = 2.25,
       .change = [](auto& o) { nl4d(o).flat_boost = 2.25f; }},
      {.field = &RawParams::chroma_flat_boost,
       .value = 2.5,
       .change = [](auto& o) { nl4d(o).chroma_flat_boost = 2.5f; }},
      {.field = &RawParams::shadow_soften,
       .value = 0.4,
       .change = [](auto& o) { nl4d(o).shadow_soften = 0.4f; }},
      {.field = &RawParams::flat_texture_cut,
       .value = 0.5,
       .change = [](auto& o) { nl4d(o).flat_texture_cut = 0.5f; }},
      {.field = &RawParams::pooled_threshold,
       .value = int64_t{0},
       .change = [](auto& o) { nl4d(o).pooled_threshold = false; }},
  };
  return cases;
}

HostType host_type_of(const ScriptValue& v) {
  // The last branch stands for std::string, the one alternative left. A new alternative in
  // ScriptValue needs a branch of its own, or it would be reported as Data.
  return std::holds_alternative<double>(v)    ? HostType::Float
         : std::holds_alternative<int64_t>(v) ? HostType::Int
                                              : HostType::Data;
}

class HandOff : public test::CoreTest {
 protected:
  // The map of one argument, or none, read and parsed as a create call does.
  Result<PlaneOptions> parse(FilterKind kind, const Argument* argument, const ScriptValue* value) {
    // A fresh map for each parse, so no argument is carried over from the case before.
    test::Map in(api());
    if (argument != nullptr) {
      // The host takes the key as a C string, so the table's names must be null-terminated.
      const char* key = argument->name.data();
      // `value` may be null only when `argument` is null too: the text branch dereferences it.
      if (const auto* f = std::get_if<double>(value)) {
        api()->mapSetFloat(in.get(), key, *f, maReplace);
      } else if (const auto* i = std::get_if<int64_t>(value)) {
        api()->mapSetInt(in.get(), key, *i, maReplace);
      } else {
        const auto& text = std::get<std::string>(*value);
        // The length is passed along, so " vulkan " arrives as 8 bytes with both its blanks.
        api()->mapSetData(in.get(), key, text.data(), static_cast<int>(text.size()), dtUtf8,
                          maReplace);
      }
    }
    // Either stage can refuse the argument, reading the raw values or building the options from
    // them. Both errors leave by the same path, so a case need not say which stage refuses.
    auto raw = raw_params(read_host_args(api(), in.get(), kind));
    if (!raw) return std::unexpected(raw.error());
    return plane_options_from(*raw, kind, k444);
  }

  void check(FilterKind kind, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // The reverse check: a case whose argument the filter does not take would never be looked up
      // below and would go unnoticed. The bound is tested before the row is used as an index.
      const size_t row = index_of(c.field);
      EXPECT_TRUE(row < kArguments.size() && kArguments[row].filters.has(kind))
          << name_of(c.field) << ": a case for an argument the filter does not take";
    }
    auto defaults = parse(kind, nullptr, nullptr);
    ASSERT_TRUE(defaults) << defaults.error().message();
    for (const Argument& argument : kArguments) {
      // A clip is a node, which no ScriptValue can hold, so such arguments are passed over.
      if (!argument.filters.has(kind) || host_type(argument.target) == HostType::Node) continue;
      SCOPED_TRACE(argument.name);
      const auto c = std::ranges::find(cases, argument.target, &Case::field);
      if (c == cases.end()) {
        ADD_FAILURE() << "the filter takes this argument, and no case gives it";
        continue;
      }
      EXPECT_EQ(host_type_of(c->value), host_type(argument.target))
          << "the case's value is not of the argument's host type";
      auto got = parse(kind, &argument, &c->value);
      if (c->error != nullptr) {
        // ASSERT leaves check() on failure, so error() is never read from a result that holds
        // options.
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), c->error);
        continue;
      }
      ASSERT_TRUE(got) << got.error().message();
      PlaneOptions want = *defaults;
      c->change(want);
      // Without this, a value equal to the default would pass even if the filter ignored the
      // argument.
      EXPECT_NE(to_text(want), to_text(*defaults)) << "the case's value is the default";
      // Comparing the whole text, not one field, also shows a side effect on another option, as
      // far as to_text writes it.
      EXPECT_EQ(to_text(*got), to_text(want));
    }
  }
};

TEST_F(HandOff, EveryNlmeansArgumentReachesThePlaneOptions) {
  check(FilterKind::NlMeans, nlmeans_cases());
}

TEST_F(HandOff, EveryNl4dArgumentReachesThePlaneOptions) { check(FilterKind::Nl4d, nl4d_cases()); }

}  // namespace
}  // namespace lumivex::vs
