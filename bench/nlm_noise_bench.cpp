// Automatic strength of the "hq" NL-means variant against the best fixed
// strength, on the photographs of data/ with Gaussian noise of sigma
// 5, 10 and 20 (8-bit units), and the share of frame time the noise stages
// take. Prints figures; asserts nothing.
//
// For each sigma, averaged over the photographs (a luma window of each, a few
// frames panned across it):
//   - the measured sigma (the stream's sigma0 after the last frame) against
//     the true one;
//   - the PSNR gain over the noisy frames of the automatic strength (the hq
//     stream as the plug-in builds it for temporal_radius=0: strength 0.45 x
//     the measured noise, noise floor on, windowed estimation);
//   - the same stream with a fixed sigma equal to the measured one, to the
//     true one, and the best fixed sigma of a sweep (the strength and noise
//     floor that sigma gives), which split the loss into the noise floor,
//     the measurement and the strength tables;
//   - the fast variant's best fixed strength of a sweep.
// Then the time of the noise stages beside the whole frame, spatially and
// with a temporal window of radius 1 (temporal statistics included).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/noise/device.hpp"
#include "analysis/noise/layout.hpp"
#include "bench_support.hpp"
#include "kernels/noise/noise_form.hpp"
#include "processor_time.hpp"
#include "quality/photo_clip.hpp"
#include "streams/nlmeans/denoiser.hpp"

namespace {

using lumivex::bench::Clock;
using lumivex::bench::seconds;
using lumivex::core::ByteBuffer;
using lumivex::core::PlaneView;
using lumivex::core::model::NlmParams;
using lumivex::core::settings::HqParams;
using lumivex::core::settings::StreamKind;
using lumivex::core::streams::nlmeans::NlmDenoiser;
using Clip = lumivex::quality::LumaClip;

constexpr uint32_t kSide = 192;
constexpr uint32_t kFrames = 2;
const char* const kPhotos[] = {"kodim01.ppm", "kodim05.ppm", "kodim13.ppm", "kodim20.ppm",
                               "kodim23.ppm"};
const double kSigmas[] = {5.0, 10.0, 20.0};
// Sweeps, as multiples of the true sigma: the hq stream's fixed sigma and the
// fast variant's strength (in 8-bit units).
const double kSigmaSweep[] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 2.5, 3.0, 4.0};
const double kStrengthSweep[] = {0.5, 0.75, 1.0, 1.5, 2.0, 2.5, 3.0, 4.0};

// The stream the plug-in builds for NLMeans(variant="hq", temporal_radius=0)
// on a luma plane: search radius 2, patch radius 4, automatic strength 0.45.
NlmParams hq_params(std::optional<float> sigma) {
  NlmParams p;
  p.temporal_radius = 0;
  p.search_radius = 2;
  p.patch_radius = 4;
  p.strength = 0.45f;
  p.stream_kind = StreamKind::Luma;
  p.hq = HqParams{.auto_strength = true,
                  .noise_floor = true,
                  .sigma_override = sigma,
                  .temporal_confidence = true,
                  .windowed_noise_estimation = true};
  return p;
}

NlmParams fast_params(float strength) {
  NlmParams p = hq_params(std::nullopt);
  p.hq.reset();
  p.strength = strength;
  return p;
}

struct Run {
  double psnr = 0.0;    // mean over the frames
  float sigma0 = 0.0f;  // the stream's noise level after the last frame
  double floor = 0.0;   // the level its noise floor stands for: offset = 6 floor^2 (2P + 1)^2
};

// Denoises the clip frame by frame; nothing when the stream fails.
std::optional<Run> denoise(const NlmParams& params, const Clip& noisy, const Clip& clean) {
  auto stream = lumivex::bench::make_denoiser(params, noisy.width, noisy.height);
  if (!stream) return std::nullopt;
  Run run;
  for (size_t f = 0; f < noisy.frames.size(); ++f) {
    const PlaneView planes[] = {noisy.frames[f]};
    std::optional<lumivex::core::streams::Pending> pending;
    if (!lumivex::bench::push_and_submit(*stream, planes, pending)) return std::nullopt;
    auto frame = std::move(*pending).wait();
    if (!frame) {
      std::printf("read-back failed: %s\n", frame.error().chain().c_str());
      return std::nullopt;
    }
    run.psnr += lumivex::quality::psnr(std::get<ByteBuffer>(frame->data), clean.frames[f]);
  }
  run.psnr /= static_cast<double>(noisy.frames.size());
  run.sigma0 = stream->sigma0();
  run.floor = std::sqrt(stream->base_noise_offset() / (6.0 * 81.0));
  return run;
}

double mean_psnr(const Clip& a, const Clip& b) {
  double sum = 0.0;
  for (size_t f = 0; f < a.frames.size(); ++f)
    sum += lumivex::quality::psnr(a.frames[f], b.frames[f]);
  return sum / static_cast<double>(a.frames.size());
}

struct Figures {
  double measured = 0, floor = 0, noisy = 0, automatic = 0, at_measured = 0, at_truth = 0,
         best_hq = 0, best_fast = 0;
  double auto_h = 0, best_hq_h = 0, best_fast_h = 0;
  int hq_at_end = 0, fast_at_end = 0;  // photographs whose best lies at a sweep's end
};

bool quality(const std::vector<lumivex::quality::Photo>& photos) {
  std::printf("quality: %zu photographs, %ux%u luma, %u frames each\n", photos.size(), kSide, kSide,
              kFrames);
  std::printf("%6s %9s %6s %8s %7s %7s %7s %7s %9s | %7s %7s %7s\n", "sigma", "measured", "floor",
              "noisy", "auto", "hq@meas", "hq@true", "hq best", "fast best", "auto h", "hq h",
              "fast h");
  for (double sigma : kSigmas) {
    Figures sum;
    std::string per_photo;
    for (size_t i = 0; i < photos.size(); ++i) {
      const Clip clean = lumivex::quality::pan_luma(photos[i], kSide, kSide, kFrames, 40, 60, 3, 1);
      const Clip noisy = lumivex::quality::add_noise(clean, sigma, 1000 + static_cast<uint32_t>(i));
      const double base = mean_psnr(noisy, clean);
      auto automatic = denoise(hq_params(std::nullopt), noisy, clean);
      auto truth = denoise(hq_params(static_cast<float>(sigma / 255.0)), noisy, clean);
      if (!automatic || !truth) return false;
      // The measured level as a fixed sigma: the strength of the automatic
      // run with a noise floor set from that level instead of the blocks.
      auto as_measured = denoise(hq_params(automatic->sigma0), noisy, clean);
      if (!as_measured) return false;
      double best_hq = -1e9, best_hq_h = 0, hq_m = 0;
      for (double m : kSigmaSweep) {
        auto r = denoise(hq_params(static_cast<float>(m * sigma / 255.0)), noisy, clean);
        if (!r) return false;
        if (r->psnr > best_hq) best_hq = r->psnr, best_hq_h = m * sigma * 0.45, hq_m = m;
      }
      double best_fast = -1e9, best_fast_h = 0, fast_m = 0;
      for (double m : kStrengthSweep) {
        auto r = denoise(fast_params(static_cast<float>(m * sigma)), noisy, clean);
        if (!r) return false;
        if (r->psnr > best_fast) best_fast = r->psnr, best_fast_h = m * sigma, fast_m = m;
      }
      sum.hq_at_end += hq_m == kSigmaSweep[0] || hq_m == kSigmaSweep[std::size(kSigmaSweep) - 1];
      sum.fast_at_end +=
          fast_m == kStrengthSweep[0] || fast_m == kStrengthSweep[std::size(kStrengthSweep) - 1];
      sum.measured += automatic->sigma0 * 255.0;
      sum.floor += automatic->floor * 255.0;
      per_photo += " " + std::string(kPhotos[i]).substr(5, 2) + ":" +
                   std::to_string(automatic->sigma0 * 255.0).substr(0, 5);
      sum.noisy += base;
      sum.automatic += automatic->psnr - base;
      sum.at_truth += truth->psnr - base;
      sum.at_measured += as_measured->psnr - base;
      sum.best_hq += best_hq - base;
      sum.best_fast += best_fast - base;
      sum.auto_h += automatic->sigma0 * 255.0 * 0.45;
      sum.best_hq_h += best_hq_h;
      sum.best_fast_h += best_fast_h;
    }
    const double n = static_cast<double>(photos.size());
    std::printf("%6.1f %9.2f %6.2f %8.2f %+7.2f %+7.2f %+7.2f %+7.2f %+9.2f | %7.2f %7.2f %7.2f\n",
                sigma, sum.measured / n, sum.floor / n, sum.noisy / n, sum.automatic / n,
                sum.at_measured / n, sum.at_truth / n, sum.best_hq / n, sum.best_fast / n,
                sum.auto_h / n, sum.best_hq_h / n, sum.best_fast_h / n);
    std::printf("       measured per photograph:%s; best at a sweep's end: hq %d, fast %d\n",
                per_photo.c_str(), sum.hq_at_end, sum.fast_at_end);
  }
  std::printf(
      "(PSNR gains in dB over the noisy frames; hq@meas: the measured level as a fixed sigma, "
      "so its noise floor follows that level and not the blocks; floor: the level the automatic "
      "noise floor stands for; h: the filtering strength in 8-bit units, 0.45 x sigma x 255 "
      "for hq)\n");
  return true;
}

// One frame through a stream, pushed, submitted and collected.
bool one_frame(NlmDenoiser& stream, const std::vector<uint8_t>& plane) {
  const PlaneView planes[] = {plane};
  if (!lumivex::bench::push_wire(stream, planes)) return false;
  auto submitted = stream.denoise_submit();
  if (!submitted) return false;
  std::optional<lumivex::core::streams::Pending> pending;
  if (*submitted) pending.emplace(std::move(**submitted));
  return lumivex::bench::collect(pending);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
std::optional<double> median_seconds(size_t runs, F&& f) {
  std::vector<double> t;
  for (size_t i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (!f()) return std::nullopt;
    t.push_back(seconds(Clock::now() - start));
  }
  return median(std::move(t));
}

// The noise stages of one frame, timed apart on the stream's own client: the
// device passes queued for a pushed frame (block sums, their reduction and,
// with a temporal window, the statistics against the previous slot), and the
// update of an output frame (three blocking read-backs and the fold); beside
// them the whole frame (push, submit, collect).
bool stage_times(uint32_t r, const Clip& clip) {
  NlmParams params = hq_params(std::nullopt);
  params.temporal_radius = r;
  auto stream = lumivex::bench::make_denoiser(params, clip.width, clip.height);
  if (!stream) return false;
  size_t next = 0;
  const auto frame = [&] { return one_frame(*stream, clip.frames[next++ % clip.frames.size()]); };
  for (int i = 0; i < 3; ++i) {
    if (!frame()) return false;
  }
  const auto whole = median_seconds(9, frame);

  namespace noise = lumivex::core::analysis::noise;
  auto& client = stream->client();
  // The form the stream's own noise reading takes on this device.
  const auto form = stream->services().forms().noise;
  const uint32_t w = clip.width, h = clip.height, slots = 2 * r + 1;
  const uint64_t align = std::max<uint64_t>(client.props().storage_offset_alignment, 1);
  const noise::SpatialGrid blocks{.width = w, .height = h};
  const noise::TemporalGrid records{.width = w, .height = h, .stored_ch = 1};
  const noise::MatchedGrid matched{.blocks = records};
  std::vector<float> ring(size_t{w} * h * slots);
  for (size_t s = 0; s < slots; ++s) {
    const auto& f = clip.frames[s % clip.frames.size()];
    for (size_t i = 0; i < f.size(); ++i) ring[s * f.size() + i] = f[i] / 255.0f;
  }
  auto input = client.upload_bytes(std::as_bytes(std::span<const float>(ring)));
  auto partials = client.alloc_bytes(slots * blocks.region_stride(align));
  auto results = client.alloc_bytes(uint64_t{slots} * 16);
  auto stats = client.alloc_bytes(slots * records.region_stride(align));
  auto matched_stats = client.alloc_bytes(slots * matched.region_stride(align));
  if (!input || !partials || !results || !stats || !matched_stats) return false;
  const noise::TemporalStatsTarget in_place{.stats = *stats,
                                            .width = w,
                                            .height = h,
                                            .stored_ch = 1,
                                            .ring_len = slots,
                                            .alignment = align};
  const noise::TemporalStatsTarget target{.stats = *matched_stats,
                                          .width = w,
                                          .height = h,
                                          .stored_ch = 1,
                                          .ring_len = slots,
                                          .alignment = align,
                                          .matched = true};
  // Median clock seconds of nine runs, and their mean processor seconds.
  const auto time_passes = [&](bool with_matched, bool with_in_place) {
    const double cpu_start = lumivex::bench::processor_seconds();
    const auto clock = median_seconds(9, [&] {
      const noise::NoiseEstimateArgs args{
          .input = *input,
          .partials = noise::noise_partials_view(*partials, w, h, 0, align),
          .results = *results,
          .width = w,
          .height = h,
          .channels = 1,
          .n = 1,
          .ring_len = slots,
          .frame = 0,
          .slot = 0,
          .form = form};
      bool ok = noise::run_noise_estimate(client, args).has_value();
      if (with_matched)
        ok = ok && noise::run_matched_noise_stats(client, target, *input, 1, 0, form);
      if (with_in_place) {
        ok = ok &&
             noise::run_temporal_noise_stats(client, in_place, target, *input, 1, 0, false, form);
      }
      return ok && client.wait_all().has_value();
    });
    const double cpu = (lumivex::bench::processor_seconds() - cpu_start) / 9.0;
    return clock ? std::optional<std::pair<double, double>>({*clock, cpu}) : std::nullopt;
  };
  // A stream runs the matched statistics; the in-place ones (what it ran
  // before the blocks were matched) for the comparison.
  const auto passes = time_passes(r > 0, false);
  const auto before = time_passes(false, r > 0);
  const auto update = median_seconds(9, [&] {
    return client.wait_all().has_value() &&
           stream->update_noise_estimate(static_cast<int32_t>(r)).has_value();
  });
  if (!whole || !passes || !before || !update) return false;
  std::printf(
      "  temporal_radius %u: frame %.1f ms; noise passes %.2f ms, %.2f processor ms (%.2f and "
      "%.2f with the blocks compared in place), update (read-backs and fold) %.2f ms: %.1f%% of "
      "the frame\n",
      r, *whole * 1e3, passes->first * 1e3, passes->second * 1e3, before->first * 1e3,
      before->second * 1e3, *update * 1e3, 100.0 * (passes->first + *update) / *whole);
  return true;
}

bool timing(const lumivex::quality::Photo& photo) {
  const uint32_t w = 640, h = 360;
  const Clip clean = lumivex::quality::pan_luma(photo, w, h, 4, 0, 0, 2, 1);
  const Clip noisy = lumivex::quality::add_noise(clean, 10.0, 3);
  std::printf("\nnoise stages at %ux%u luma (search radius 2, patch radius 4), medians:\n", w, h);
  for (uint32_t r : {0u, 1u}) {
    if (!stage_times(r, noisy)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // "quality" or "timing" runs one half; no argument runs both.
  const std::string only = argc > 1 ? argv[1] : "";
  std::vector<lumivex::quality::Photo> photos;
  for (const char* name : kPhotos) {
    auto photo = lumivex::quality::load_kodak(name);
    if (!photo) {
      std::printf("photograph %s not found in the test data (LUMIVEX_TEST_DATA names its folder)\n",
                  name);
      return 1;
    }
    photos.push_back(std::move(*photo));
  }
  if (only != "timing" && !quality(photos)) return 1;
  if (only != "quality" && !timing(photos[1])) return 1;
  return 0;
}
