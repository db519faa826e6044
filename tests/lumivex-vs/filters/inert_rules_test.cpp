// Every argument of both filters has its rule for a call in which it cannot
// act: a case of inert_cases.cpp, which the front end refuses or warns about
// in the case's words (inert_arguments.cpp, and params.cpp for what it
// refuses while reading), or its place among the arguments that act in every
// call, with why. An argument added to the table of arguments with neither
// fails here by name; so does a case whose rule the front end lacks. The host
// tests run the same cases through the real core.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "arguments.hpp"
#include "filter_kind.hpp"
#include "inert_arguments.hpp"
#include "lumivex-vs/filters/inert_cases.hpp"
#include "lumivex/core/frame/layout.hpp"
#include "lumivex/core/support/overloaded.hpp"
#include "params.hpp"
#include "raw_params.hpp"

namespace lumivex::test::filters {
namespace {

using vs::FilterKind;

constexpr FilterKind kKinds[] = {FilterKind::NlMeans, FilterKind::Nl4d};

// The case's call is about `argument`: its text opens with the argument, as
// name=value or by its name alone.
bool opens_with(std::string_view text, std::string_view argument) {
  return text.starts_with(argument) && text.size() > argument.size() &&
         (text[argument.size()] == '=' || text[argument.size()] == ' ');
}

// The call's arguments as the host's map would hold them, read by the front
// end's own reading.
Result<vs::RawParams> raw_of(const Args& args) {
  vs::HostArgs host;
  for (const Arg& arg : args) {
    const auto row = std::ranges::find(vs::kArguments, arg.key, &vs::Argument::name);
    if (row == vs::kArguments.end()) return fail("no argument is called " + arg.key);
    host.values.at(static_cast<size_t>(row - vs::kArguments.begin())) = std::visit(
        core::Overloaded{[](int64_t v) -> vs::HostValue { return v; },
                         [](double v) -> vs::HostValue { return v; },
                         [](const std::string& v) -> vs::HostValue { return vs::HostBytes(v); }},
        arg.value);
  }
  return vs::raw_params(host);
}

FilterKind kind_of(std::string_view function) {
  for (const FilterKind kind : kKinds) {
    if (vs::filter_name(kind) == function) return kind;
  }
  ADD_FAILURE() << "no filter is called " << function;
  return FilterKind::NlMeans;
}

core::FrameLayout layout_of(const InertCase& c) {
  return {160, 128, c.full_chroma ? core::Subsampling::Yuv444 : core::Subsampling::Yuv420,
          core::Depth::Eight};
}

TEST(InertArguments, EveryArgumentHasACaseOrActsInEveryCall) {
  std::vector<InertCase> cases = inert_refusals();
  std::ranges::move(inert_warnings(), std::back_inserter(cases));
  for (const FilterKind kind : kKinds) {
    const std::string_view function = vs::filter_name(kind);
    for (const vs::Argument& a : vs::kArguments) {
      if (!a.filters.has(kind) || std::holds_alternative<vs::SourceClip>(a.target)) continue;
      SCOPED_TRACE(std::string(function) + ", " + std::string(a.name));
      const bool has_case = std::ranges::any_of(cases, [&](const InertCase& c) {
        return c.function == function && opens_with(c.text, a.name);
      });
      const bool acts = std::ranges::any_of(acts_in_every_call(), [&](const ActsInEveryCall& x) {
        return x.function == function && x.argument == a.name;
      });
      EXPECT_TRUE(has_case || acts)
          << "the filter takes this argument, and no case of inert_cases.cpp shows a call in "
             "which it cannot act: give that call with the refusal or warning the front end "
             "gives it (inert_arguments.cpp), or name it in acts_in_every_call with why";
      EXPECT_FALSE(has_case && acts) << "a case shows a call in which it cannot act, yet "
                                        "acts_in_every_call says it acts in every call";
    }
  }
  for (const ActsInEveryCall& x : acts_in_every_call()) {
    const auto row = std::ranges::find(vs::kArguments, x.argument, &vs::Argument::name);
    EXPECT_TRUE(row != vs::kArguments.end() && row->filters.has(kind_of(x.function)))
        << x.function << " takes no argument " << x.argument;
  }
}

TEST(InertArguments, EveryCaseIsRefusedOrWarnedAboutByTheFrontEnd) {
  for (const InertCase& c : inert_refusals()) {
    SCOPED_TRACE(c.text);
    const auto raw = raw_of(c.args);
    ASSERT_TRUE(raw) << raw.error().message();
    const auto options = vs::plane_options_from(*raw, kind_of(c.function), layout_of(c));
    ASSERT_FALSE(options) << "the call is taken: the front end has no rule for it";
    EXPECT_EQ(options.error().message(), c.text);
  }
  for (const InertCase& c : inert_warnings()) {
    SCOPED_TRACE(c.text);
    const auto raw = raw_of(c.args);
    ASSERT_TRUE(raw) << raw.error().message();
    const FilterKind kind = kind_of(c.function);
    const auto options = vs::plane_options_from(*raw, kind, layout_of(c));
    ASSERT_TRUE(options) << options.error().message();
    EXPECT_EQ(vs::inert_argument_warnings(*raw, kind, *options),
              std::vector<std::string>{std::string(c.function) + ": " + c.text});
  }
}

}  // namespace
}  // namespace lumivex::test::filters
