#include "contenders.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <utility>

namespace lumivex::bench::side_by_side {

using lmx_denoise::Arg;
using lmx_denoise::Host;

PeerFiles peer_files(const std::string& peers_dir) {
  PeerFiles files{peers_dir + "/mvtools/vapoursynth/plugins/mvtools.so",
                  peers_dir + "/knlmeanscl/vapoursynth/plugins/libKNLMeansCL.so", ""};
  // The wheel names its bundled loader with a hash of its build.
  std::error_code ec;
  const std::filesystem::path libs = peers_dir + "/knlmeanscl/vapoursynth_knlmeanscl.libs";
  for (const auto& e : std::filesystem::directory_iterator(libs, ec)) {
    if (e.path().filename().string().starts_with("libOpenCL")) files.opencl_loader = e.path();
  }
  return files;
}

namespace {

std::string number(double v) {
  // Settings print without trailing zeros: 12, 1.25.
  std::string s = std::to_string(v);
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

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
    const size_t eq = kv.find('=');
    const std::string key = kv.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : kv.substr(eq + 1);
    auto it = std::find_if(args.begin(), args.end(), [&](const auto& a) { return a.first == key; });
    if (it != args.end()) {
      it->second = value;
    } else {
      args.emplace_back(key, value);
    }
  }
  Contender c;
  c.name = "lmx NLMeans";
  for (const auto& [key, value] : args) {
    if (key == "temporal_radius") {
      c.temporal = value != "0";
      c.name += " r" + value;
    } else if (key == "search_radius") {
      c.name += " S" + value;
    } else if (key == "patch_radius") {
      c.name += " P" + value;
    } else if (key != "channel_mode" && key != "accelerators" &&
               !(key == "variant" && value == "fast")) {
      c.name += " " + key + "=" + value;
    }
  }
  c.setting = "strength";
  c.sweep = {6, 8, 10, 12, 15, 18};
  c.build = [args](Host& host, VSNode* source, double strength) {
    std::vector<std::string> key_values;
    for (const auto& [key, value] : args) key_values.push_back(key + "=" + value);
    key_values.push_back("strength=" + number(strength));
    return host.call("NLMeans", source, key_values);
  };
  return c;
}

Contender lumivex_nl4d() {
  Contender c;
  c.name = "lmx NL4D";
  c.temporal = true;
  c.setting = "sigma";
  c.sweep = {0, 8, 10, 12};
  c.build = [](Host& host, VSNode* source, double sigma) {
    std::vector<std::string> key_values = {"channel_mode=luma", "accelerators=vulkan"};
    // The plug-in takes sigma on the 0..1 scale of the samples.
    if (sigma > 0) key_values.push_back("sigma=" + number(sigma / 255.0));
    return host.call("NL4D", source, key_values);
  };
  return c;
}

Contender knlmeanscl(const PeerFiles& peers, int temporal_radius, int search_radius,
                     int patch_radius) {
  Contender c;
  c.name = "KNLMeansCL d" + std::to_string(temporal_radius) + " a" + std::to_string(search_radius) +
           " s" + std::to_string(patch_radius);
  c.temporal = temporal_radius > 0;
  c.setting = "h";
  c.sweep = {2, 3, 4, 5, 7, 9};
  c.plugins = {peers.knlmeanscl};
  c.build = [=](Host& host, VSNode* source, double h) {
    return host.invoke("knlm", "KNLMeansCL",
                       {{"clip", source},
                        {"d", int64_t{temporal_radius}},
                        {"a", int64_t{search_radius}},
                        {"s", int64_t{patch_radius}},
                        {"h", h},
                        {"channels", std::string("Y")},
                        {"device_type", std::string("cpu")}});
  };
  return c;
}

Contender mvtools_degrain(const PeerFiles& peers, int radius) {
  Contender c;
  c.name = "MVTools Degrain" + std::to_string(radius);
  c.temporal = true;
  c.setting = "thsad";
  c.sweep = {400, 800, 1200, 1600, 2400, 3200};
  c.plugins = {peers.mvtools};
  c.build = [=](Host& host, VSNode* source, double thsad) -> std::expected<VSNode*, std::string> {
    auto super = host.invoke("mv", "Super", {{"clip", source}});
    if (!super) return super;
    std::vector<Arg> degrain = {{"clip", source}, {"super", *super}};
    for (int delta = 1; delta <= radius; ++delta) {
      for (int backwards = 1; backwards >= 0; --backwards) {
        auto vectors = host.invoke("mv", "Analyse",
                                   {{"super", *super},
                                    {"isb", int64_t{backwards}},
                                    {"delta", int64_t{delta}},
                                    {"blksize", int64_t{8}},
                                    {"overlap", int64_t{4}}});
        if (!vectors) return vectors;
        const std::string key = std::string(backwards ? "mvbw" : "mvfw") +
                                (delta > 1 ? std::to_string(delta) : std::string());
        degrain.push_back({key, *vectors});
      }
    }
    degrain.push_back({"thsad", static_cast<int64_t>(std::lround(thsad))});
    degrain.push_back({"thscd1", int64_t{16320}});
    degrain.push_back({"plane", int64_t{0}});
    return host.invoke("mv", "Degrain" + std::to_string(radius), degrain);
  };
  return c;
}

}  // namespace lumivex::bench::side_by_side
