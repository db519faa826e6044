// The filters the side-by-side benchmark compares: lumivex's NLMeans and NL4D, the
// OpenCL NL-means peer, the MVTools degrainers and the collaborative CPU peers
// (V-BM3D in AVX2, which no longer loads, and the V-BM3D plug-in of the
// registries), each as a filter graph
// built on a source node with one strength setting that the benchmark sweeps.
//
// Owns: Contender, the contender tables. Depends on: the VapourSynth host of
// tools/lmx-denoise. Thread safety: plain values; a graph is built on one
// Host by one thread.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "host.hpp"

namespace lumivex::bench::side_by_side {

// Plug-in files of the peers, under the folder bench/side_by_side/fetch-peers
// fills.
struct PeerFiles {
  std::string mvtools;
  std::string knlmeanscl;
  std::string opencl_loader;  // the OpenCL loader the wheel bundles for it; empty when missing
  std::string bm3dcpu;
  std::string bm3d;
};
PeerFiles peer_files(const std::string& peers_dir);

struct Contender {
  std::string name;  // as printed, e.g. "lmx NLMeans r1"
  bool temporal = false;
  std::string setting;  // the swept argument, e.g. "strength"
  std::vector<double> sweep;
  // Plug-in files the graph needs besides lumivex.
  std::vector<std::string> plugins;
  // The lumivex plug-in file to load instead of the built one (an older build
  // timed in the same run); empty for the built one.
  std::string lumivex;
  // With an older build: the index of the contender this one repeats, whose
  // best setting it takes without a sweep of its own.
  int twin = -1;
  // The graph on `source` with the swept argument at `value`.
  std::function<std::expected<VSNode*, std::string>(lmx_denoise::Host&, VSNode* source,
                                                    double value)>
      build;
};

// lumivex NLMeans on luma, the fast variant, with the given search and patch
// radii and temporal radius; key=value arguments of `extra` add to these or
// replace them. Strength swept.
Contender lumivex_nlmeans(int temporal_radius, int search_radius, int patch_radius,
                          const std::vector<std::string>& extra = {});

// lumivex NLMeans on luma as a plain call makes it: the default preset (the
// hq variant at temporal radius 2, the strength from its tables and the
// noise measured). Nothing to sweep: its one setting, 0, gives no strength.
Contender lumivex_nlmeans_default();

// lumivex NL4D on luma with its default preset. The swept setting is the noise
// level in 8-bit units, 0 meaning none given (the filter measures it, as a
// plain call does); with `measured` only 0 is tried: the default preset as a
// plain call runs it.
Contender lumivex_nl4d(bool measured = false);

// The OpenCL NL-means peer on the CPU, with the same radii, on luma or on
// the planes its `channels` names ("Y", "UV", "YUV").
Contender knlmeanscl(const PeerFiles& peers, int temporal_radius, int search_radius,
                     int patch_radius, const std::string& channels = "Y");

// MVTools: Super, Analyse backwards and forwards at deltas 1 .. `radius`
// (blocks of 8, overlap 4), then Degrain1 or Degrain2 on luma; thsad swept.
Contender mvtools_degrain(const PeerFiles& peers, int radius);

// The collaborative CPU peer's V-BM3D on luma in float (BM3Dv2, temporal
// radius `radius`, the basic estimate then the final one with it as
// reference), with its own defaults or with the settings of its quality
// comparison (block_step 4, bm_range 16, ps_range 8); sigma swept in 8-bit
// units.
Contender bm3dcpu(const PeerFiles& peers, int radius, bool quality_settings);

// The V-BM3D plug-in of the registries on luma in float, temporal radius
// `radius` in two steps (VBasic and VAggregate, then VFinal with the basic
// estimate as reference and VAggregate), with the collaborative CPU peer's
// quality settings (block_step 4, bm_range 16, ps_range 8); sigma swept from
// 1 to 2.3 times the clip's noise, `noise_sigma` in 8-bit units.
Contender vbm3d(const PeerFiles& peers, int radius, double noise_sigma);

}  // namespace lumivex::bench::side_by_side
