// The plug-in and the engine hold every numeric argument to one rule. Each
// argument of each filter, given alone at a value past every range (inf for
// a float, which no rule takes: each asks for a finite value; the largest
// 32-bit count for an integer), is refused by the plug-in; where the options
// as read would reach the engine, the engine refuses them too, and its words
// open the plug-in's refusal. An argument whose range check the plug-in
// lacks, or whose rule the engine's validation never calls, fails here by
// name.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "arguments.hpp"
#include "lumivex-core/streams/nl4d/host/params_cases.hpp"
#include "lumivex/core/facade/denoiser.hpp"
#include "lumivex/core/planar/plane_options.hpp"
#include "params.hpp"
#include "raw_params.hpp"
#include "streams/nl4d/options.hpp"

namespace lumivex::vs {
namespace {

using core::StreamKind;

const core::FrameLayout kLayout{64, 48, core::Subsampling::Yuv444, core::Depth::Eight};

// Sets the argument of `target` past every range; false for an argument
// without one (a switch, a text).
bool set_past_every_range(RawParams& raw, const ArgumentTarget& target) {
  if (const auto* field = std::get_if<Field<double>>(&target)) {
    raw.** field = std::numeric_limits<double>::infinity();
    return true;
  }
  if (const auto* field = std::get_if<Field<int64_t>>(&target)) {
    raw.** field = int64_t{std::numeric_limits<uint32_t>::max()};
    return true;
  }
  return false;
}

// The engine's first refusal of the streams a call without channel_mode
// makes (luma, then chroma), with no device: what creation would say.
std::optional<std::string> engine_refusal(const core::PlaneOptions& options) {
  for (const StreamKind kind : {StreamKind::Luma, StreamKind::Chroma}) {
    auto checked = core::Denoiser::check(kLayout.width, kLayout.height,
                                         options.denoiser_options(kind, kLayout.depth));
    if (!checked) return checked.error().message();
  }
  return std::nullopt;
}

TEST(ArgumentRules, TheEngineRefusesWhatThePluginRefusesInTheSameWords) {
  size_t compared = 0;
  for (const FilterKind kind : {FilterKind::NlMeans, FilterKind::Nl4d}) {
    for (const Argument& a : kArguments) {
      RawParams raw;
      if (!a.filters.has(kind) || !set_past_every_range(raw, a.target)) continue;
      SCOPED_TRACE(std::string(filter_name(kind)) + ", " + std::string(a.name));
      const auto checked = plane_options_from(raw, kind, kLayout);
      ASSERT_FALSE(checked) << "the plug-in lets the value through: no range check names it";
      const auto read = read_plane_options(raw, kind, kLayout);
      if (!read) {
        // Refused while reading: nothing reaches the engine.
        EXPECT_EQ(read.error().message(), checked.error().message());
        continue;
      }
      const std::optional<std::string> engine = engine_refusal(*read);
      ASSERT_TRUE(engine) << "the engine takes the value the plug-in refuses (\""
                          << checked.error().message()
                          << "\"): its validation does not apply the argument's rule";
      // NL4D's window meets the range of its services' NL-means record
      // first (0 to 8, "exceeds"); the plug-in gives NL4D's own, 1 to 8.
      if (kind == FilterKind::Nl4d && a.target == ArgumentTarget{&RawParams::temporal_radius}) {
        continue;
      }
      EXPECT_TRUE(checked.error().message().starts_with(*engine))
          << "the plug-in: \"" << checked.error().message() << "\"\nthe engine: \"" << *engine
          << "\"";
      ++compared;
    }
  }
  EXPECT_GE(compared, 20u) << "every numeric argument but those refused on reading";
}

// A refusal's rule, whatever value it quotes: its text without the value
// ("flat_boost must be finite and in 1.0..=3.0" of ", got 0.5" after it;
// "refine must be in 1..=4" of "refine=5 must be in 1..=4").
std::string rule_of(std::string_view text) {
  if (const size_t got = text.find(", got "); got != std::string_view::npos) {
    return std::string(text.substr(0, got));
  }
  const size_t equals = text.find('=');
  const size_t space = text.find(' ');
  if (equals != std::string_view::npos && space != std::string_view::npos && equals < space) {
    return std::string(text.substr(0, equals)) + std::string(text.substr(space));
  }
  return std::string(text);
}

// Each NL4D argument at a value past every range, as the engine would take
// it, given to the NL4D stream's validation for each plane: a rule it applies
// has its row, with its text, in the table of the stream's parameter test.
TEST(ArgumentRules, EveryRuleTheNl4dStreamAppliesHasItsRowInItsParameterTest) {
  std::set<std::string> tested;
  for (const auto& c : test::streams::nl4d::host::nl4d_params_cases()) {
    if (c.error != nullptr) tested.insert(rule_of(c.error));
  }
  size_t applied = 0;
  for (const Argument& a : kArguments) {
    RawParams raw;
    if (!a.filters.has(FilterKind::Nl4d) || !set_past_every_range(raw, a.target)) continue;
    SCOPED_TRACE(a.name);
    const auto read = read_plane_options(raw, FilterKind::Nl4d, kLayout);
    if (!read) continue;  // refused while reading: no stream parameter holds it
    for (const StreamKind kind : {StreamKind::Luma, StreamKind::Chroma}) {
      const core::DenoiserOptions options = read->denoiser_options(kind, kLayout.depth);
      const auto params = core::streams::nl4d::assemble_nl4d_params(
          options.to_nlm_params(), std::get<core::Nl4dOptions>(options.algorithm));
      if (!params) continue;  // refused while the parameters are made, not by their rules
      const auto validated = params->validate();
      if (validated) continue;
      ++applied;
      const std::string& refusal = validated.error().message();
      EXPECT_TRUE(tested.contains(rule_of(refusal)))
          << "the NL4D stream's validation applies this argument's rule (\"" << refusal
          << "\"), and no row of tests/lumivex-core/streams/nl4d/host/params_cases.cpp tests "
             "its text";
    }
  }
  EXPECT_GE(applied, 10u) << "every NL4D argument whose rule the stream's validation applies";
}

}  // namespace
}  // namespace lumivex::vs
