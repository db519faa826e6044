// Every argument of both filters acts, through the real core as a script calls
// the filters. On a small clip made to show it (flat regions at three levels
// with edges inside cells, a dark textured corner, noise that grows with
// brightness; 4:4:4 where a chroma stream of full size is needed) each
// argument at a value other than its default changes the output of the call
// without it, on the planes it belongs to; device and accelerators, which
// choose where the filter runs, change nothing. An argument that cannot act
// where the script expects it to is refused with both arguments named. And
// every preset of both filters gives what the README's preset table says it
// sets: the same frames as the call that gives those values itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lumivex-vs/filters/inert_cases.hpp"
#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/test_clip.hpp"

namespace lumivex::test::filters {
namespace {

// The noise map's scene: flat regions, edges inside cells and shadows, with
// noise of 10 code values at mid grey growing with brightness. 256 wide, so
// the bright region (from x = 100; its level, 0.75, lies on the edge of two of
// the curve's bins, which share its samples) fills both on every frame: the
// noise reading leaves out the blocks matched a pixel off beside an edge (their
// odd rows see it), and at 160 wide the curve then lacked a third level.
ClipSpec regions(int ss) {
  ClipSpec spec = yuv(8, ss, ss);
  spec.scene = Scene::Regions;
  spec.width = 256;
  spec.height = 128;
  spec.frames = 8;
  spec.noise = 10.0 / 255.0 / kNoiseDeviation;
  spec.brightness_noise = true;
  return spec;
}

enum Planes : unsigned { kLuma = 1, kChroma = 2, kAny = 3 };

// One argument at a value other than its default, added to `base`.
struct Row {
  const char* argument;
  std::variant<int64_t, double, std::string> value;
  Args base;
  Planes changed = kAny;  // the planes it changes (kAny: at least one)
  bool same = false;      // it chooses where the filter runs, not what it does
  bool full_chroma = false;
};

// The frames of lmx.<function>(clip, args), or the host's error.
std::expected<std::vector<FrameBytes>, std::string> frames_of(const Core& core, VSPlugin* plugin,
                                                              const char* function,
                                                              const ClipSpec& clip,
                                                              const Args& args) {
  auto node = call_filter(core, plugin, function, make_clip(core, clip), args);
  if (!node) return std::unexpected(node.error());
  std::vector<FrameBytes> frames = read_in_order(core.api(), *node, ascending(clip.frames));
  core.api()->freeNode(*node);
  return frames;
}

// The planes in which two outputs differ, and the largest difference.
struct Difference {
  unsigned planes = 0;
  int largest = 0;
};

Difference difference(const std::vector<FrameBytes>& a, const std::vector<FrameBytes>& b) {
  Difference d;
  for (size_t f = 0; f < std::min(a.size(), b.size()); ++f) {
    for (size_t p = 0; p < a[f].planes.size(); ++p) {
      for (size_t i = 0; i < a[f].planes[p].size(); ++i) {
        const int step = std::abs(int{a[f].planes[p][i]} - int{b[f].planes[p][i]});
        if (step == 0) continue;
        d.planes |= p == 0 ? kLuma : kChroma;
        d.largest = std::max(d.largest, step);
      }
    }
  }
  return d;
}

// The registered arguments of lmx.<function> but the clip.
std::set<std::string> registered(const VSAPI* api, VSPlugin* plugin, const char* function) {
  std::set<std::string> out;
  std::istringstream args(
      api->getPluginFunctionArguments(api->getPluginFunctionByName(function, plugin)));
  for (std::string entry; std::getline(args, entry, ';');) {
    const std::string name = entry.substr(0, entry.find(':'));
    if (!name.empty() && name != "clip") out.insert(name);
  }
  return out;
}

// The rows of the README's preset table: the preset's name, then its cells.
std::vector<std::vector<std::string>> preset_table() {
  std::ifstream in(LMX_README);
  std::vector<std::vector<std::string>> rows;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("#")) inside = line == "## Arguments";
    if (!inside || !line.starts_with("| \"")) continue;
    std::vector<std::string> cells;
    std::istringstream cut(line.substr(1));
    for (std::string cell; std::getline(cut, cell, '|');) {
      const size_t first = cell.find_first_not_of(' '), last = cell.find_last_not_of(' ');
      if (first != std::string::npos) cells.push_back(cell.substr(first, last - first + 1));
    }
    // "base" (default): the name between the first two quotes.
    cells[0] = cells[0].substr(1, cells[0].find('"', 1) - 1);
    rows.push_back(std::move(cells));
  }
  return rows;
}

class ArgumentEffect : public HostTest {
 protected:
  // Each row changes the output of its base call, on its planes only.
  void expect_every_argument_acts(const char* function, const std::vector<Row>& rows,
                                  const std::set<std::string>& refused) {
    std::set<std::string> covered = refused;
    std::map<std::string, std::vector<FrameBytes>> bases;  // by clip and base arguments
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(function) + " " + row.argument);
      covered.insert(row.argument);
      const ClipSpec clip = regions(row.full_chroma ? 0 : 1);
      std::string key = row.full_chroma ? "444" : "420";
      for (const Arg& a : row.base) key += ";" + a.key + "=" + ::testing::PrintToString(a.value);
      if (!bases.contains(key)) {
        auto base = frames_of(core(), plugin(), function, clip, row.base);
        if (!base && device_missing(base.error())) LMX_MISSING(base.error());
        ASSERT_TRUE(base) << base.error();
        bases[key] = std::move(*base);
      }
      Args args = row.base;
      args.push_back({row.argument, row.value});
      auto with = frames_of(core(), plugin(), function, clip, args);
      ASSERT_TRUE(with) << with.error();
      const Difference d = difference(bases[key], *with);
      if (row.same) {
        EXPECT_LE(d.largest, 1) << "the same filter computes the same frames, to rounding";
      } else if (row.changed == kAny) {
        EXPECT_NE(d.planes, 0u) << "the output did not change";
      } else {
        EXPECT_EQ(d.planes, static_cast<unsigned>(row.changed))
            << "planes changed (1 luma, 2 chroma)";
      }
    }
    EXPECT_EQ(covered, registered(api(), plugin(), function)) << "every argument has its row";
  }

  // Every preset of the README's table gives the frames of the call that
  // gives its values: `arguments` are the filter's columns, from
  // `first_column` (counted after the preset's name) on.
  void expect_presets_as_the_readme_says(const char* function,
                                         const std::vector<std::string>& arguments,
                                         size_t first_column, const Args& common) {
    const auto table = preset_table();
    ASSERT_EQ(table.size(), 5u) << "the README's preset table";
    const ClipSpec clip = regions(1);
    for (const std::vector<std::string>& cells : table) {
      const std::string& preset = cells[0];
      SCOPED_TRACE(std::string(function) + " preset " + preset);
      Args by_preset = common, explicit_values = common;
      by_preset.push_back({"preset", preset});
      for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& cell = cells.at(1 + first_column + i);
        if (cell.starts_with('"')) {
          explicit_values.push_back({arguments[i], cell.substr(1, cell.size() - 2)});
        } else {
          explicit_values.push_back({arguments[i], int64_t{std::stoll(cell)}});
        }
        // The fast variant's strength is in code values; without one it
        // leaves the clip as it is, which would show nothing.
        if (arguments[i] == "variant" && cell == "\"fast\"") {
          by_preset.push_back({"strength", 15.0});
          explicit_values.push_back({"strength", 15.0});
        }
      }
      auto a = frames_of(core(), plugin(), function, clip, by_preset);
      if (!a && device_missing(a.error())) LMX_MISSING(a.error());
      ASSERT_TRUE(a) << a.error();
      auto b = frames_of(core(), plugin(), function, clip, explicit_values);
      ASSERT_TRUE(b) << b.error();
      EXPECT_EQ(difference(*a, *b).planes, 0u) << "the preset sets what the README says";
    }
  }
};

TEST_F(ArgumentEffect, EveryNlmeansArgumentActs) {
  const Args luma = {{"channel_mode", "luma"}};
  const std::vector<Row> rows = {
      {"strength", 1.0, luma},
      {"variant", "fast", luma},
      {"preset", "slow", luma},
      {"prefilter", "bilateral:1.5,0.1", luma},
      {"channel_mode", "luma", {}, kChroma},
      {"luma_strength", 1.0, {}, kLuma},
      {"chroma_strength", 1.5, {}, kChroma},
      {"device", "cpu", luma, kAny, true},
      {"accelerators", "vulkan", luma, kAny, true},
      {"search_radius", int64_t{3}, luma},
      {"patch_radius", int64_t{2}, luma},
      {"temporal_radius", int64_t{1}, luma},
      {"sigma", 0.05, luma},
      {"sigma_scale", 1.5, luma},
      {"motion_compensation", int64_t{1}, luma},
  };
  expect_every_argument_acts("NLMeans", rows, {});
}

TEST_F(ArgumentEffect, EveryNl4dArgumentActs) {
  const Args luma = {{"channel_mode", "luma"}};
  const std::vector<Row> rows = {
      {"preset", "fast", luma},
      {"channel_mode", "luma", {}, kChroma},
      {"luma_lambda_ht", 2.0, {}, kLuma},
      {"chroma_lambda_ht", 2.0, {}, kChroma},
      {"device", "cpu", luma, kAny, true},
      {"accelerators", "vulkan", luma, kAny, true},
      {"temporal_radius", int64_t{1}, luma},
      {"sigma", 0.05, luma},
      {"sigma_scale", 1.5, luma},
      {"lambda_ht", 3.0, luma},
      {"lambda_ht_scale", 1.5, luma},
      {"spatial_radius", int64_t{5}, luma},
      {"refine", int64_t{1}, luma},
      {"noise_map", int64_t{0}, luma},
      {"flat_boost", 3.0, luma},
      {"chroma_flat_boost", 3.0, {{"channel_mode", "chroma"}}, kChroma, false, true},
      {"shadow_soften", 0.1, luma},
      {"flat_texture_cut", 1.0, luma},
      {"pooled_threshold", int64_t{0}, luma},
  };
  // NL4D refuses NL-means strengths whatever else is given (below).
  expect_every_argument_acts("NL4D", rows, {"luma_strength", "chroma_strength"});
}

TEST_F(ArgumentEffect, NlmeansPresetsSetWhatTheReadmeSays) {
  expect_presets_as_the_readme_says("NLMeans", {"variant", "temporal_radius", "search_radius"}, 0,
                                    {{"channel_mode", "luma"}});
}

TEST_F(ArgumentEffect, Nl4dPresetsSetWhatTheReadmeSays) {
  expect_presets_as_the_readme_says("NL4D", {"temporal_radius", "spatial_radius"}, 3,
                                    {{"channel_mode", "luma"}});
}

// Arguments that cannot act where the script clearly expects them to: the
// call is refused before any device is opened, in the script's words
// (inert_cases.cpp). (The harmless ones, which only repeat or turn off what
// the call leaves off, run with a warning: warnings_test.cpp.)
TEST_F(ArgumentEffect, ArgumentsThatCannotActAreRefusedNamingBoth) {
  for (const InertCase& c : inert_refusals()) {
    SCOPED_TRACE(c.text);
    const std::string error =
        call_error(core(), plugin(), c.function, regions(c.full_chroma ? 0 : 1), c.args);
    EXPECT_EQ(error, std::string("Error in Filter::create() of ") + c.function + ": " + c.text);
  }
}

}  // namespace
}  // namespace lumivex::test::filters
