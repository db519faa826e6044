// The README's tables say what the filters do, checked against the places
// that decide it rather than against a copy: the table of presets row by row
// against the plug-in's presets, each argument's default against the options
// a call that leaves the argument out runs with (or the engine's own where it
// gives the default), and each range against the values the filter takes and
// refuses at its ends. A default or a range
// changed where it is written (the presets, the engine's rules) fails here
// until the README says the same.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "arguments.hpp"
#include "lumivex/core/planar/plane_options.hpp"
#include "lumivex/core/support/overloaded.hpp"
#include "params.hpp"
#include "presets.hpp"
#include "raw_params.hpp"
#include "readme_text.hpp"

namespace lumivex::test::readme {
namespace {

using vs::Argument;
using vs::ArgumentTarget;
using vs::Field;
using vs::FilterKind;
using vs::RawParams;

const core::FrameLayout kLayout{64, 48, core::Subsampling::Yuv420, core::Depth::Eight};

std::string readme() {
  std::ifstream in(LMX_README);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A cell's text without its double quotes, when it is one quoted text.
std::optional<std::string> quoted(const std::string& cell) {
  if (cell.size() < 2 || cell.front() != '"' || cell.back() != '"') return std::nullopt;
  const std::string inner = cell.substr(1, cell.size() - 2);
  if (inner.find('"') != std::string::npos) return std::nullopt;
  return inner;
}

template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Sets the argument of `target` to the value a README cell writes, as a
// script would pass it; false when the cell is no such value (prose, a
// default "by preset", another argument's value).
bool set_written(RawParams& raw, const ArgumentTarget& target, const std::string& cell) {
  return std::visit(core::Overloaded{
                        [](vs::SourceClip) { return false; },
                        [&](Field<double> f) {
                          const auto v = number<double>(cell);
                          if (v) raw.*f = *v;
                          return v.has_value();
                        },
                        [&](Field<int64_t> f) {
                          const auto v = number<int64_t>(cell);
                          if (v) raw.*f = *v;
                          return v.has_value();
                        },
                        [&](Field<bool> f) {
                          if (cell != "0" && cell != "1") return false;
                          raw.*f = cell == "1";
                          return true;
                        },
                        [&](Field<std::string> f) {
                          const auto text = quoted(cell);
                          if (text) raw.*f = *text;
                          return text.has_value();
                        },
                        [&](Field<vs::AcceleratorList> f) {
                          const auto text = quoted(cell);
                          if (text)
                            raw.*f = vs::AcceleratorList{.names = vs::opt_accelerators(*text),
                                                         .written = *text};
                          return text.has_value();
                        },
                    },
                    target);
}

// The options' text with NL-means's absent tuning as the engine fills it,
// which is the default the README writes for them.
std::string resolved_text(core::PlaneOptions o) {
  const auto resolve = [](core::NlmeansOptions& nlm) {
    nlm.tuning.search_radius = nlm.tuning.search_radius.value_or(core::kDefaultSearchRadius);
    nlm.tuning.patch_radius = nlm.tuning.patch_radius.value_or(core::kDefaultPatchRadius);
  };
  std::visit(core::Overloaded{[&](core::NlmeansOptions& n) { resolve(n); },
                              [&](core::NlmeansHqOptions& n) { resolve(n.nlm); },
                              [](core::Nl4dOptions&) {}},
             o.algorithm);
  return core::to_text(o);
}

// The argument of the row named `name` of a filter.
const Argument* argument(std::string_view name, FilterKind kind) {
  for (const Argument& a : vs::kArguments) {
    if (a.name == name && a.filters.has(kind)) return &a;
  }
  return nullptr;
}

const struct {
  FilterKind kind;
  const char* heading;
} kTables[] = {{FilterKind::NlMeans, "### NLMeans arguments"},
               {FilterKind::Nl4d, "### NL4D arguments"}};

TEST(ReadmePresets, TheTableIsThePresetsOfThePlugin) {
  const auto rows = read_table_rows(readme(), "preset");
  ASSERT_EQ(rows.size(), vs::kPresets.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const vs::Preset& p = vs::kPresets[i];
    const auto& cells = rows[i];
    SCOPED_TRACE(p.name);
    ASSERT_EQ(cells.size(), 6u) << "preset, NLMeans variant, temporal_radius and search_radius, "
                                   "NL4D temporal_radius and spatial_radius";
    const std::string name = "\"" + std::string(p.name) + "\"";
    EXPECT_EQ(cells[0], i == vs::kBasePreset ? name + " (default)" : name);
    EXPECT_EQ(cells[1], p.nlmeans_hq ? "\"hq\"" : "\"fast\"");
    EXPECT_EQ(cells[2], std::to_string(p.nlmeans_radius));
    EXPECT_EQ(cells[3], std::to_string(p.nlmeans_search_radius));
    EXPECT_EQ(cells[4], std::to_string(p.nl4d.temporal_radius));
    EXPECT_EQ(cells[5], std::to_string(p.nl4d.spatial_radius));
  }
}

// A default written as a value (a number, a switch, one quoted text) is what
// a call that leaves the argument out runs with: giving it changes nothing.
TEST(ReadmeArguments, EveryDefaultWrittenAsAValueIsTheOneTheFilterRunsWith) {
  const std::string text = readme();
  size_t checked = 0;
  for (const auto& table : kTables) {
    const auto none = vs::plane_options_from({}, table.kind, kLayout);
    ASSERT_TRUE(none) << none.error().message();
    for (const auto& [name, cells] : read_argument_rows(text, table.heading)) {
      SCOPED_TRACE(std::string(table.heading) + ": " + name);
      const Argument* a = argument(name, table.kind);
      ASSERT_NE(a, nullptr);
      ASSERT_GE(cells.size(), 2u);
      RawParams raw;
      if (!set_written(raw, a->target, cells[1])) continue;
      const auto given = vs::plane_options_from(raw, table.kind, kLayout);
      ASSERT_TRUE(given) << given.error().message();
      EXPECT_EQ(resolved_text(*given), resolved_text(*none))
          << "the README's default " << cells[1] << " is not the one the filter runs with";
      ++checked;
    }
  }
  EXPECT_GE(checked, 20u) << "the defaults written as values";
}

// A default the engine gives (the options leave it absent) is written in
// prose, by stream or variant: the cell shows each of the engine's values.
TEST(ReadmeArguments, EveryDefaultTheEngineGivesIsShownWhereTheReadmeWritesIt) {
  const std::string text = readme();
  const auto shown = [](float v) { return fmt::format("{}", v); };
  const struct {
    const char* heading;
    const char* name;
    std::vector<std::string> values;
  } cells[] = {
      {"### NLMeans arguments", "strength", {"\"fast\": " + shown(core::kDefaultStrength)}},
      {"### NL4D arguments",
       "lambda_ht",
       {shown(core::default_lambda_ht(core::StreamKind::Luma)) + " for luma",
        shown(core::default_lambda_ht(core::StreamKind::Chroma)) + " for chroma"}},
  };
  for (const auto& c : cells) {
    SCOPED_TRACE(c.name);
    const auto rows = read_argument_rows(text, c.heading);
    ASSERT_TRUE(rows.contains(c.name));
    const std::string& cell = rows.at(c.name).at(1);
    for (const std::string& v : c.values) {
      EXPECT_NE(cell.find(v), std::string::npos)
          << "the default cell \"" << cell << "\" lacks " << v;
    }
  }
}

// The 32-bit float after `value` towards `to`, as the double a script writes.
double next_float(double value, double to) {
  return std::nextafter(static_cast<float>(value), static_cast<float>(to));
}

// A range written as "lo to hi" or "above lo" (what follows it, after a ";"
// or a bracket, is left to the prose) holds at its ends: the bounds are
// taken and the values just past them refused, for the filter alone.
TEST(ReadmeArguments, EveryRangeIsTheOneTheFilterTakes) {
  const std::string text = readme();
  const std::regex between(R"(^(-?[0-9.]+) to (-?[0-9.]+)($|[;( ]).*)");
  const std::regex above(R"(^above (-?[0-9.]+)($|[;( ]).*)");
  size_t checked = 0;
  for (const auto& table : kTables) {
    for (const auto& [name, cells] : read_argument_rows(text, table.heading)) {
      SCOPED_TRACE(std::string(table.heading) + ": " + name);
      const Argument* a = argument(name, table.kind);
      ASSERT_NE(a, nullptr);
      ASSERT_GE(cells.size(), 3u);
      const auto takes = [&](double value) {
        RawParams raw;
        if (const auto* f = std::get_if<Field<double>>(&a->target)) {
          raw.** f = value;
        } else if (const auto* i = std::get_if<Field<int64_t>>(&a->target)) {
          raw.** i = static_cast<int64_t>(value);
        }
        return vs::plane_options_from(raw, table.kind, kLayout).has_value();
      };
      const bool integer = std::holds_alternative<Field<int64_t>>(a->target);
      if (!integer && !std::holds_alternative<Field<double>>(a->target)) continue;
      std::smatch m;
      const double inf = std::numeric_limits<double>::infinity();
      if (std::regex_match(cells[2], m, between)) {
        const double lo = std::stod(m[1]), hi = std::stod(m[2]);
        EXPECT_TRUE(takes(lo)) << "its low end " << lo;
        EXPECT_TRUE(takes(hi)) << "its high end " << hi;
        EXPECT_FALSE(takes(integer ? lo - 1 : next_float(lo, -inf))) << "below " << lo;
        EXPECT_FALSE(takes(integer ? hi + 1 : next_float(hi, inf))) << "above " << hi;
        ++checked;
      } else if (std::regex_match(cells[2], m, above)) {
        const double lo = std::stod(m[1]);
        EXPECT_FALSE(takes(lo)) << "its bound " << lo;
        EXPECT_TRUE(takes(integer ? lo + 1 : next_float(lo, inf))) << "just above " << lo;
        ++checked;
      }
    }
  }
  EXPECT_GE(checked, 20u) << "the ranges written as numbers";
}

}  // namespace
}  // namespace lumivex::test::readme
