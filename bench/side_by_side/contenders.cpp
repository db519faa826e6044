/*
 * Describes each denoiser of the comparison as a Contender: a name, whether it is temporal, the
 * setting to sweep with its values, the plug-in files it needs and a build function. Making a
 * contender runs no filter; the calls happen when build receives a host, a source node and one
 * value of the sweep. The functions for outside plug-ins take their paths from peer_files, while
 * those for the project's own filters list no plug-in. Build functions hold copies of their
 * settings, so they stay valid after the function that made them returns. A failing call ends its
 * chain, and its error is returned to the caller.
 */
#include "contenders.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <utility>

namespace lumivex::bench::side_by_side {

using lmx_denoise::Arg;
using lmx_denoise::Host;

// Puts the paths together without checking that the files exist. Only the OpenCL loader is
// searched for, and its path stays empty when nothing matches.
PeerFiles peer_files(const std::string& peers_dir) {
  PeerFiles files{.mvtools = peers_dir + "/mvtools/vapoursynth/plugins/mvtools.so",
                  .knlmeanscl = peers_dir + "/knlmeanscl/vapoursynth/plugins/libKNLMeansCL.so",
                  .opencl_loader = "",
                  .bm3dcpu = peers_dir + "/bm3dcpu/vapoursynth/plugins/bm3dcpu/libbm3dcpu.so",
                  .bm3d = peers_dir + "/bm3d/vapoursynth/plugins/bm3d.so"};
  // The wheel names its bundled loader with a hash of its build.
  std::error_code ec;
  const std::filesystem::path libs = peers_dir + "/knlmeanscl/vapoursynth_knlmeanscl.libs";
  // With an error code, a missing folder gives an empty range instead of an exception, so a
  // machine without this peer still gets its other paths.
  for (const auto& e : std::filesystem::directory_iterator(libs, ec)) {
    if (e.path().filename().string().starts_with("libOpenCL")) files.opencl_loader = e.path();
  }
  return files;
}

namespace {

// Used for names of values in key=value arguments. std::to_string writes six decimals, so finer
// digits are rounded away: 8 / 255 becomes 0.031373.
std::string number(double v) {
  // Settings print without trailing zeros: 12, 1.25.
  std::string s = std::to_string(v);
  // The decimal point stops the trimming, so zeros of the whole part survive: 10.000000 becomes
  // "10." and then "10".
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

// Merges `extra` over the fixed settings first, then derives both the name and the arguments from
// the merged list, so the label matches what is run. Radii 1, 8 and 3 with extra "search_radius=4"
// and "prefilter=nlm" give "lmx NLMeans r1 S4 P3 prefilter=nlm".
Contender lumivex_nlmeans(int temporal_radius, int search_radius, int patch_radius,
                          const std::vector<std::string>& extra) {
  // Later keys replace earlier ones; the order of first appearance is kept.
  std::vector<std::pair<std::string, std::string>> args = {
      {"channel_mode", "luma"},
      {"accelerators", "vulkan"},  // no CUDA driver on the CPU machines this runs on
      {"variant", "fast"},
      {"temporal_radius", std::to_string(temporal_radius)},
      {"search_radius", std::to_string(search_radius)},
      {"patch_radius", std::to_string(patch_radius)}};
  std::string named;
  for (const std::string& kv : extra) {
    // Splits at the first '=', so a value may itself contain one. An entry without '=' becomes a
    // key with an empty value.
    const size_t eq = kv.find('=');
    const std::string key = kv.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : kv.substr(eq + 1);
    auto it = std::find_if(args.begin(), args.end(), [&](const auto& a) { return a.first == key; });
    if (it != args.end()) {
      // Replacing in place keeps the key at its first position and leaves one entry per key, so no
      // key reaches the filter twice from this list.
      it->second = value;
    } else {
      args.emplace_back(key, value);
    }
  }
  Contender c;
  c.name = "lmx NLMeans";
  for (const auto& [key, value] : args) {
    if (key == "temporal_radius") {
      // Taken from the merged value and not from the parameter, so an extra "temporal_radius=0"
      // also marks the contender as spatial.
      c.temporal = value != "0";
      c.name += " r" + value;
    } else if (key == "search_radius") {
      c.name += " S" + value;
    } else if (key == "patch_radius") {
      c.name += " P" + value;
    } else if (key != "channel_mode" && key != "accelerators" &&
               !(key == "variant" && value == "fast")) {
      // Other settings appear in full. The channel mode and the accelerators stay out of the name
      // even when `extra` changes them, and the variant shows up only when it is not "fast".
      c.name += " " + key + "=" + value;
    }
  }
  c.setting = "strength";
  c.sweep = {6, 8, 10, 12, 15, 18};
  // `args` is captured by copy because the local list is gone by the time build is called.
  c.build = [args](Host& host, VSNode* source, double strength) {
    std::vector<std::string> key_values;
    for (const auto& [key, value] : args) key_values.push_back(key + "=" + value);
    // The swept value is added after the merged list, so `extra` should leave strength to the
    // sweep.
    key_values.push_back("strength=" + number(strength));
    return host.call("NLMeans", source, key_values);
  };
  return c;
}

// Runs the filter with its own defaults for radii and strength, fixing just the channel mode and
// the accelerator.
Contender lumivex_nlmeans_default() {
  Contender c;
  c.name = "lmx NLMeans default";
  c.temporal = true;
  c.setting = "strength";
  // One dummy entry so that the sweep yields a single run; build ignores the value.
  c.sweep = {0};
  c.build = [](Host& host, VSNode* source, double) {
    return host.call("NLMeans", source, {"channel_mode=luma", "accelerators=vulkan"});
  };
  return c;
}

// A sweep value of 0 means that sigma is not passed and the plug-in decides. With `measured` that
// is the sole run; otherwise it stands beside the fixed values 8, 10 and 12.
Contender lumivex_nl4d(bool measured) {
  Contender c;
  c.name = measured ? "lmx NL4D default" : "lmx NL4D";
  c.temporal = true;
  c.setting = "sigma";
  c.sweep = measured ? std::vector<double>{0} : std::vector<double>{0, 8, 10, 12};
  c.build = [](Host& host, VSNode* source, double sigma) {
    std::vector<std::string> key_values = {"channel_mode=luma", "accelerators=vulkan"};
    // The plug-in takes sigma on the 0..1 scale of the samples.
    if (sigma > 0) key_values.push_back("sigma=" + number(sigma / 255.0));
    return host.call("NL4D", source, key_values);
  };
  return c;
}

// The three radii become the filter's d, a and s and also make up the name: 1, 8 and 3 give
// "KNLMeansCL d1 a8 s3". With a temporal radius of 0 the contender counts as spatial.
Contender knlmeanscl(const PeerFiles& peers, int temporal_radius, int search_radius,
                     int patch_radius, const std::string& channels) {
  Contender c;
  c.name = "KNLMeansCL d" + std::to_string(temporal_radius) + " a" + std::to_string(search_radius) +
           " s" + std::to_string(patch_radius);
  c.temporal = temporal_radius > 0;
  c.setting = "h";
  c.sweep = {2, 3, 4, 5, 7, 9};
  c.plugins = {peers.knlmeanscl};
  // Copies everything it needs, `channels` included. The values are typed, with integers widened
  // to the 64 bits VapourSynth uses, and the device is pinned to the CPU.
  c.build = [=](Host& host, VSNode* source, double h) {
    return host.invoke("knlm", "KNLMeansCL",
                       {{.key = "clip", .value = source},
                        {.key = "d", .value = int64_t{temporal_radius}},
                        {.key = "a", .value = int64_t{search_radius}},
                        {.key = "s", .value = int64_t{patch_radius}},
                        {.key = "h", .value = h},
                        {.key = "channels", .value = channels},
                        {.key = "device_type", .value = std::string("cpu")}});
  };
  return c;
}

// Chains three filters: Super prepares the clip, Analyse finds motion vectors for one direction
// and one distance at a time, and Degrain averages along them. The radius selects the Degrain
// function by name, so it must be one the plug-in offers.
Contender mvtools_degrain(const PeerFiles& peers, int radius) {
  Contender c;
  c.name = "MVTools Degrain" + std::to_string(radius);
  c.temporal = true;
  c.setting = "thsad";
  c.sweep = {400, 800, 1200, 1600, 2400, 3200};
  c.plugins = {peers.mvtools};
  c.build = [=](Host& host, VSNode* source, double thsad) -> std::expected<VSNode*, std::string> {
    // Made once and shared by all Analyse calls and the final Degrain.
    auto super = host.invoke("mv", "Super", {{.key = "clip", .value = source}});
    if (!super) return super;
    std::vector<Arg> degrain = {{.key = "clip", .value = source},
                                {.key = "super", .value = *super}};
    // Radius 2 makes four Analyse calls, giving mvbw, mvfw, mvbw2 and mvfw2, which is the full set
    // Degrain2 expects.
    for (int delta = 1; delta <= radius; ++delta) {
      for (int backwards = 1; backwards >= 0; --backwards) {
        auto vectors = host.invoke("mv", "Analyse",
                                   {{.key = "super", .value = *super},
                                    {.key = "isb", .value = int64_t{backwards}},
                                    {.key = "delta", .value = int64_t{delta}},
                                    {.key = "blksize", .value = int64_t{8}},
                                    {.key = "overlap", .value = int64_t{4}}});
        if (!vectors) return vectors;
        // Distance 1 carries no number in the argument's name; the suffix starts at 2.
        const std::string key = std::string(backwards ? "mvbw" : "mvfw") +
                                (delta > 1 ? std::to_string(delta) : std::string());
        degrain.push_back({.key = key, .value = *vectors});
      }
    }
    // The sweep is in doubles but thsad is an integer argument, hence the rounding.
    degrain.push_back({.key = "thsad", .value = static_cast<int64_t>(std::lround(thsad))});
    degrain.push_back({.key = "thscd1", .value = int64_t{16320}});
    // Plane 0 restricts the filtering to luma, in line with the other contenders.
    degrain.push_back({.key = "plane", .value = int64_t{0}});
    return host.invoke("mv", "Degrain" + std::to_string(radius), degrain);
  };
  return c;
}

namespace {

// `filter` run on the source's luma as 32-bit float (both collaborative peers
// filter float planes), put back as 8-bit beside the source's chroma.
std::expected<VSNode*, std::string> on_float_luma(
    Host& host, VSNode* source,
    const std::function<std::expected<VSNode*, std::string>(VSNode*)>& filter) {
  // Taking plane 0 into the gray family yields a clip of luma alone. The source has to be 8-bit
  // YUV, because its chroma planes are joined to 8-bit luma at the end.
  auto luma = host.invoke("std", "ShufflePlanes",
                          {{.key = "clips", .value = source},
                           {.key = "planes", .value = int64_t{0}},
                           {.key = "colorfamily", .value = int64_t{cfGray}}});
  if (!luma) return luma;
  // No size is given, so Point changes the sample format and leaves the geometry alone.
  auto as_float =
      host.invoke("resize", "Point",
                  {{.key = "clip", .value = *luma}, {.key = "format", .value = int64_t{pfGrayS}}});
  if (!as_float) return as_float;
  auto filtered = filter(*as_float);
  if (!filtered) return filtered;
  // Must precede the joining below: ShufflePlanes wants the same sample format from all its clips,
  // and the source's chroma is 8-bit.
  auto back = host.invoke(
      "resize", "Point",
      {{.key = "clip", .value = *filtered}, {.key = "format", .value = int64_t{pfGray8}}});
  if (!back) return back;
  // Clips and planes pair up by position: plane 0 of the filtered clip, then planes 1 and 2 of the
  // source. The chroma is therefore passed on unfiltered.
  return host.invoke("std", "ShufflePlanes",
                     {{.key = "clips", .value = *back},
                      {.key = "clips", .value = source},
                      {.key = "clips", .value = source},
                      {.key = "planes", .value = int64_t{0}},
                      {.key = "planes", .value = int64_t{1}},
                      {.key = "planes", .value = int64_t{2}},
                      {.key = "colorfamily", .value = int64_t{cfYUV}}});
}

}  // namespace

// Runs BM3Dv2 twice on the float luma. `quality_settings` replaces the plug-in's own block step
// and search ranges with the values vbm3d uses, so that the two can be compared on equal settings.
Contender bm3dcpu(const PeerFiles& peers, int radius, bool quality_settings) {
  Contender c;
  c.name = std::string("BM3DCPU V-BM3D r") + std::to_string(radius) +
           (quality_settings ? " step4 bm16 ps8" : " defaults");
  c.temporal = radius > 0;
  c.setting = "sigma";
  c.sweep = {6, 8, 10, 12, 15};
  c.plugins = {peers.bm3dcpu};
  c.build = [=](Host& host, VSNode* source, double sigma) {
    // The inner lambdas capture by reference, which holds because on_float_luma calls the filter
    // before it returns.
    return on_float_luma(host, source,
                         [&](VSNode* as_float) -> std::expected<VSNode*, std::string> {
                           // Two steps: the basic estimate, then the final one with it as
                           // reference.
                           auto step = [&](VSNode* ref) {
                             // Both passes filter the noisy luma; the first pass's result enters
                             // the second as `ref` and not as its input.
                             std::vector<Arg> args = {{.key = "clip", .value = as_float},
                                                      {.key = "sigma", .value = sigma},
                                                      {.key = "radius", .value = int64_t{radius}}};
                             // A null `ref` marks the first pass, where the argument is left out
                             // altogether.
                             if (ref != nullptr) args.push_back({.key = "ref", .value = ref});
                             if (quality_settings) {
                               args.push_back({.key = "block_step", .value = int64_t{4}});
                               args.push_back({.key = "bm_range", .value = int64_t{16}});
                               args.push_back({.key = "ps_range", .value = int64_t{8}});
                             }
                             return host.invoke("bm3dcpu", "BM3Dv2", args);
                           };
                           auto basic = step(nullptr);
                           if (!basic) return basic;
                           return step(*basic);
                         });
  };
  return c;
}

// Does the same two steps with separate filters, each followed by an averaging call. It is marked
// temporal whatever the radius, so it is meant for a radius of 1 or more.
Contender vbm3d(const PeerFiles& peers, int radius, double noise_sigma) {
  Contender c;
  c.name = "V-BM3D r" + std::to_string(radius) + " step4 bm16 ps8";
  c.temporal = true;
  c.setting = "sigma";
  // Its sigma is not the noise's standard deviation: its best lies at 1.4 to
  // 2 times it.
  for (double x : {1.0, 1.2, 1.4, 1.6, 1.8, 2.0, 2.3}) c.sweep.push_back(x * noise_sigma);
  c.plugins = {peers.bm3d};
  c.build = [=](Host& host, VSNode* source, double sigma) {
    return on_float_luma(host, source,
                         [&](VSNode* as_float) -> std::expected<VSNode*, std::string> {
                           // Each step writes its estimates into every frame of its window, and
                           // VAggregate averages them: the basic estimate, then the final one
                           // with it as reference.
                           const auto settings = [&](VSNode* input) {
                             // Shared by both steps so that they run with identical settings; the
                             // final step merely adds its reference.
                             return std::vector<Arg>{{.key = "input", .value = input},
                                                     {.key = "sigma", .value = sigma},
                                                     {.key = "radius", .value = int64_t{radius}},
                                                     {.key = "block_step", .value = int64_t{4}},
                                                     {.key = "bm_range", .value = int64_t{16}},
                                                     {.key = "ps_range", .value = int64_t{8}}};
                           };
                           // Takes the same radius as the estimating step, since it has to gather
                           // a frame's estimates from exactly the window that step wrote them
                           // into.
                           const auto aggregate = [&](VSNode* estimates) {
                             return host.invoke("bm3d", "VAggregate",
                                                {{.key = "input", .value = estimates},
                                                 {.key = "radius", .value = int64_t{radius}},
                                                 {.key = "sample", .value = int64_t{1}}});
                           };
                           auto basic = host.invoke("bm3d", "VBasic", settings(as_float));
                           if (!basic) return basic;
                           auto basic_frames = aggregate(*basic);
                           if (!basic_frames) return basic_frames;
                           std::vector<Arg> final_args = settings(as_float);
                           // The reference is the averaged clip, not the raw output of VBasic,
                           // which still holds separate estimates for the frames of a window.
                           final_args.push_back({.key = "ref", .value = *basic_frames});
                           auto final_estimate = host.invoke("bm3d", "VFinal", final_args);
                           if (!final_estimate) return final_estimate;
                           // The final estimates are spread over their windows too, so they need
                           // the same averaging before the luma can go back beside the chroma.
                           return aggregate(*final_estimate);
                         });
  };
  return c;
}

}  // namespace lumivex::bench::side_by_side
