// The noise level that a stream reads from a moving clip, against the truth:
// on pans of the photographs of data/ (0, 1 and 2 pixels per frame),
// clean and with Gaussian noise of sigma 5, 10 and 20, what a comparison of
// the blocks in place makes of every frame pair, and the levels the stream,
// which compares each block with its match, ends with. Prints figures;
// asserts nothing.
//
//   nlm_noise_reading_bench [--frames N] [--size WxH] [--photo NAME ...]
//
// Per photograph, pan and sigma (all levels in 8-bit units):
//   - in place: the frame pairs' 16x16 block records made on the host from
//     the 8-bit frames, compared in place and put through the model's static
//     test and gate: candidates and accepted blocks as shares of the grid, the
//     gate (5 x the 25th percentile of the candidates' levels), the median
//     of the accepted blocks' levels (the reading before blocks were
//     matched), and how much of the accepted blocks' spread is the
//     picture's own motion: the median over the accepted blocks of the clean
//     clip's difference level, 0 when the gate kept only blocks that did not
//     move;
//   - stream: an "hq" luma stream of temporal radius 1 (as the NL4D stream's
//     services read the noise: windowed estimation, quadrant fields, no
//     fixed sigma) on the device, averaged over its output frames from the
//     third on: the frame level, the block 25th percentile, the temporal
//     reading's median and coverage where valid, sigma0 (the NL-means
//     strength's level) and the level the NL4D stream takes (the temporal
//     median, else the plain floor);
//   - with --nl4d, the level the passes of a real NL4D stream of the plug-in's
//     default preset (radius 2, noise map on) took, for comparison.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "analysis/noise/temporal.hpp"
#include "bench_support.hpp"
#include "quality/photo_clip.hpp"
#include "streams/nl4d/denoiser.hpp"
#include "streams/nl4d/options.hpp"
#include "streams/nlmeans/denoiser.hpp"
#include "support/nl4d_defaults.hpp"

namespace {

using lumivex::core::PlaneView;
using lumivex::core::analysis::noise::AcceptedBlock;
using lumivex::core::analysis::noise::StaticGateCandidate;
using lumivex::core::settings::StreamKind;
using lumivex::core::streams::nlmeans::NlmDenoiser;
using Clip = lumivex::quality::LumaClip;

struct Pan {
  int32_t dx, dy;
};

constexpr uint32_t kBlock = 16;
constexpr uint32_t kRecord = 39;  // one stored lane
constexpr float kScale = 255.0f;

// The base words of every block's record of `next` against `prev`, as the
// statistics kernel sums them (quadrant words 0).
std::vector<float> block_records(const std::vector<uint8_t>& next, const std::vector<uint8_t>& prev,
                                 uint32_t width, uint32_t height) {
  const uint32_t bx_n = (width + kBlock - 1) / kBlock, by_n = (height + kBlock - 1) / kBlock;
  std::vector<float> out(size_t{bx_n} * by_n * kRecord, 0.0f);
  const auto d = [&](uint32_t x, uint32_t y) {
    const size_t i = size_t{y} * width + x;
    return float(next[i]) / kScale - float(prev[i]) / kScale;
  };
  for (uint32_t by = 0; by < by_n; ++by) {
    for (uint32_t bx = 0; bx < bx_n; ++bx) {
      float* rec = &out[(size_t{by} * bx_n + bx) * kRecord];
      const uint32_t x0 = bx * kBlock, y0 = by * kBlock;
      const uint32_t x1 = std::min(x0 + kBlock, width), y1 = std::min(y0 + kBlock, height);
      for (uint32_t y = y0; y < y1; ++y) {
        for (uint32_t x = x0; x < x1; ++x) {
          const float v = d(x, y);
          rec[0] += v;
          rec[1] += v * v;
          if (x + 1 < x1) rec[2] += v * d(x + 1, y);
        }
      }
    }
  }
  return out;
}

// The model's candidate test (|mean difference| below 1.5/255) on lane 0.
std::vector<StaticGateCandidate> candidates_of(const std::vector<float>& records, uint32_t width,
                                               uint32_t height) {
  const uint32_t bx_n = (width + kBlock - 1) / kBlock, by_n = (height + kBlock - 1) / kBlock;
  std::vector<StaticGateCandidate> out;
  for (uint32_t by = 0; by < by_n; ++by) {
    for (uint32_t bx = 0; bx < bx_n; ++bx) {
      const uint64_t b = uint64_t{by} * bx_n + bx;
      const float* rec = &records[b * kRecord];
      const uint32_t bw = std::min(kBlock, width - bx * kBlock);
      const uint32_t bh = std::min(kBlock, height - by * kBlock);
      const float n = static_cast<float>(bw * bh);
      const float mean = rec[0] / n;
      if (std::fabs(mean) >= 1.5f / 255.0f) continue;
      const float var = std::fmax(rec[1] / n - mean * mean, 0.0f);
      StaticGateCandidate c;
      c.index = b;
      c.width = bw;
      c.height = bh;
      c.sigma[0] = std::sqrt(var) / 1.4142135f;
      c.gate_sigma = c.sigma[0];
      c.variance = var;
      c.mean_diff = mean;
      c.pairs = static_cast<float>((bw - 1) * bh);
      c.lag_mean = c.pairs > 0 ? rec[2] / c.pairs : 0.0f;
      out.push_back(c);
    }
  }
  return out;
}

// Immerkaer's frame level of an 8-bit plane, as the stream's frame level.
double frame_level(const std::vector<uint8_t>& plane, uint32_t width, uint32_t height) {
  double sum = 0.0;
  const auto at = [&](uint32_t x, uint32_t y) { return double(plane[size_t{y} * width + x]); };
  for (uint32_t y = 1; y + 1 < height; ++y) {
    for (uint32_t x = 1; x + 1 < width; ++x) {
      const double r = 4 * at(x, y) -
                       2 * (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)) +
                       (at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1));
      sum += std::fabs(r);
    }
  }
  return sum * std::sqrt(M_PI / 2) / (6.0 * double(width - 2) * double(height - 2));
}

double median_of(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

double percentile25(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const double pos = 0.25 * static_cast<double>(v.size() - 1);
  const size_t lo = static_cast<size_t>(pos);
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}

// Means over the frame pairs of one clip.
struct HostFigures {
  double candidates = 0, accepted = 0, gate = 0, median = 0, motion = 0, frame_level = 0;
  int pairs = 0, valid = 0;
};

HostFigures host_gate(const Clip& noisy, const Clip& clean) {
  HostFigures out;
  const uint32_t w = noisy.width, h = noisy.height;
  const double blocks = double((w + kBlock - 1) / kBlock) * double((h + kBlock - 1) / kBlock);
  for (size_t f = 1; f < noisy.frames.size(); ++f) {
    const auto records = block_records(noisy.frames[f], noisy.frames[f - 1], w, h);
    const auto clean_records = block_records(clean.frames[f], clean.frames[f - 1], w, h);
    const auto candidates = candidates_of(records, w, h);
    auto gated = lumivex::core::analysis::noise::accepted_static_blocks(candidates);
    if (!gated) continue;
    out.pairs += 1;
    out.frame_level += frame_level(noisy.frames[f], w, h);
    out.candidates += double(candidates.size()) / blocks;
    std::vector<double> kept;
    for (const auto& c : candidates) {
      if (c.gate_sigma > 0.3f / 255.0f) kept.push_back(c.gate_sigma);
    }
    out.gate += 5.0 * percentile25(kept) * kScale;
    if (!*gated || double((*gated)->size()) < 0.05 * blocks) continue;
    out.valid += 1;
    const std::vector<AcceptedBlock>& accepted = **gated;
    out.accepted += double(accepted.size()) / blocks;
    std::vector<double> levels;
    for (const AcceptedBlock& b : accepted) levels.push_back(b.sigma[0]);
    out.median += median_of(levels) * kScale;
    std::vector<double> motion;
    for (const AcceptedBlock& b : accepted) {
      const float* rec = &clean_records[b.index * kRecord];
      const double n = double(b.width) * b.height;
      const double mean = rec[0] / n;
      motion.push_back(std::sqrt(std::max(rec[1] / n - mean * mean, 0.0)) / std::sqrt(2.0) *
                       kScale);
    }
    out.motion += median_of(motion);
  }
  if (out.pairs > 0)
    out.candidates /= out.pairs, out.gate /= out.pairs, out.frame_level /= out.pairs;
  if (out.valid > 0) out.accepted /= out.valid, out.median /= out.valid, out.motion /= out.valid;
  return out;
}

// The level an NL4D pass takes from a noise model with no fixed sigma: the
// temporal median, else the plain floor.
float nl4d_level(const lumivex::core::analysis::noise::NoiseModel& model) {
  const auto& temporal = model.temporal_estimator.history();
  const auto& plain = model.plain_floor_estimator.history();
  return temporal ? (*temporal)[0] : plain ? (*plain)[0] : 0.0f;
}

struct StreamFigures {
  double block_p25 = 0, temporal = 0, coverage = 0, sigma0 = 0, nl4d = 0;
  double curve_median = 0, curve_mid = 0;  // the noise curve's reference and its bin 8
  int frames = 0, valid = 0, curves = 0;
};

std::optional<StreamFigures> stream_levels(const Clip& noisy) {
  auto stream = lumivex::bench::make_denoiser(lumivex::bench::noise_reading_params(1), noisy.width,
                                              noisy.height);
  if (!stream) return std::nullopt;
  // The quadrant fields, as the NL4D stream asks for them.
  if (auto ok = stream->set_luma_fields(true); !ok) return std::nullopt;
  StreamFigures out;
  for (size_t f = 0; f < noisy.frames.size(); ++f) {
    const PlaneView planes[] = {noisy.frames[f]};
    if (!lumivex::bench::push_wire(*stream, planes)) return std::nullopt;
    auto submitted = stream->denoise_submit();
    if (!submitted) {
      std::printf("submit failed: %s\n", submitted.error().chain().c_str());
      return std::nullopt;
    }
    std::optional<lumivex::core::streams::Pending> pending;
    if (*submitted) pending.emplace(std::move(**submitted));
    if (!lumivex::bench::collect(pending)) return std::nullopt;
    // Until the third frame the centre is the first frame or its repeat.
    if (f < 2) continue;
    const uint32_t centre = stream->window().position_slot(1);
    auto reading = stream->read_temporal_noise(centre);
    auto block = stream->read_noise_partials_low(centre);
    if (!reading || !block) {
      std::printf("read-back failed\n");
      return std::nullopt;
    }
    const auto& model = stream->noise_model();
    out.frames += 1;
    out.block_p25 += (*block)[0] * kScale;
    out.sigma0 += stream->sigma0() * kScale;
    out.nl4d += nl4d_level(model) * kScale;
    if (reading->valid()) {
      out.valid += 1;
      out.temporal += reading->stats->sigma_median[0] * kScale;
      out.coverage += reading->stats->coverage;
    }
    if (reading->curve) {
      out.curves += 1;
      out.curve_median += reading->curve->median_sigma * kScale;
      out.curve_mid += reading->curve->bins[8];
    }
  }
  if (out.curves > 0) out.curve_median /= out.curves, out.curve_mid /= out.curves;
  if (out.frames > 0) out.block_p25 /= out.frames, out.sigma0 /= out.frames, out.nl4d /= out.frames;
  if (out.valid > 0) out.temporal /= out.valid, out.coverage /= out.valid;
  return out;
}

// The NL4D stream of the plug-in's default preset on a luma plane (radius 2,
// noise map on, no sigma): the mean level its passes took, in 8-bit units.
std::optional<double> nl4d_stream_level(const Clip& noisy) {
  const lumivex::core::Nl4dOptions o = lumivex::test::base_nl4d_options();
  lumivex::core::DenoiserOptions options;
  options.mode = lumivex::core::DenoisingMode::temporal(2);
  options.algorithm = o;
  options.stream_kind = StreamKind::Luma;
  options.output_depth = lumivex::core::settings::Depth::Eight;
  auto params = lumivex::core::streams::nl4d::assemble_nl4d_params(options.to_nlm_params(), o);
  auto client = lumivex::bench::open_cpu_client();
  if (!params || !client) return std::nullopt;
  auto stream = lumivex::core::streams::nl4d::Nl4dDenoiser::with_output_format(
      std::move(*client), *params, noisy.width, noisy.height,
      lumivex::core::settings::Depth::Eight);
  if (!stream) {
    std::printf("NL4D stream refused: %s\n", stream.error().chain().c_str());
    return std::nullopt;
  }
  double sum = 0.0;
  int passes = 0;
  for (const auto& frame : noisy.frames) {
    const PlaneView planes[] = {frame};
    if (auto ok = (*stream)->push_frame_wire(planes, lumivex::core::settings::Depth::Eight); !ok) {
      std::printf("NL4D push failed: %s\n", ok.error().chain().c_str());
      return std::nullopt;
    }
    auto submitted = (*stream)->denoise_submit();
    if (!submitted) {
      std::printf("NL4D submit failed: %s\n", submitted.error().chain().c_str());
      return std::nullopt;
    }
    if (*submitted) {
      auto done = std::move(**submitted).wait();
      if (!done) return std::nullopt;
    }
    if ((*stream)->passes() == 0) continue;
    sum += nl4d_level((*stream)->services().noise().model()) * kScale;
    passes += 1;
  }
  return passes > 0 ? sum / passes : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t frames = 6, width = 320, height = 180;
  bool with_nl4d = false;
  std::vector<std::string> photos;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--nl4d") with_nl4d = true;
    if (a == "--frames") frames = static_cast<uint32_t>(std::atoi(value)), ++i;
    if (a == "--size") std::sscanf(value, "%ux%u", &width, &height), ++i;
    if (a == "--photo") photos.push_back(value), ++i;
  }
  if (photos.empty()) photos = {"kodim01", "kodim05", "kodim13", "kodim20", "kodim23"};
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const Pan pans[] = {{.dx = 0, .dy = 0}, {.dx = 1, .dy = 0}, {.dx = 2, .dy = 1}};
  const double sigmas[] = {0.0, 5.0, 10.0, 20.0};
  std::printf("%ux%u luma, %u frames; levels in 8-bit units\n", width, height, frames);
  std::printf("%-8s %5s %5s | %5s %5s %6s %6s %6s | %6s %6s %6s %5s %6s %6s %6s %5s%s\n", "photo",
              "pan", "sigma", "cand", "acc", "gate", "median", "motion", "frame", "p25", "tempo",
              "cov", "sigma0", "nl4d", "curve", "bin8", with_nl4d ? "  NL4D" : "");
  for (const std::string& name : photos) {
    const auto photo = lumivex::quality::load_kodak(name + ".ppm");
    if (!photo) {
      std::printf("no photograph %s.ppm in the test data\n", name.c_str());
      return 1;
    }
    const auto wide = lumivex::quality::mirrored(*photo);
    for (const Pan& pan : pans) {
      const Clip clean =
          lumivex::quality::pan_luma(wide, width, height, frames, 100, 80, pan.dx, pan.dy);
      for (double sigma : sigmas) {
        const Clip noisy = sigma > 0 ? lumivex::quality::add_noise(clean, sigma, 1) : clean;
        const HostFigures g = host_gate(noisy, clean);
        const auto s = stream_levels(noisy);
        if (!s) return 1;
        std::string nl4d;
        if (with_nl4d) {
          const auto level = nl4d_stream_level(noisy);
          if (!level) return 1;
          char text[16];
          std::snprintf(text, sizeof text, " %6.2f", *level);
          nl4d = text;
        }
        std::printf(
            "%-8s %2d,%-2d %5.0f | %5.2f %5.2f %6.2f %6.2f %6.2f | %6.2f %6.2f %6.2f %5.2f %6.2f "
            "%6.2f %6.2f %5.2f%s\n",
            name.c_str(), pan.dx, pan.dy, sigma, g.candidates, g.accepted, g.gate, g.median,
            g.motion, g.frame_level, s->block_p25, s->valid ? s->temporal : 0.0, s->coverage,
            s->sigma0, s->nl4d, s->curve_median, s->curve_mid, nl4d.c_str());
      }
    }
  }
  std::printf(
      "(cand, acc: candidates and accepted blocks as shares of the grid, compared in place; gate: "
      "5 x p25 of the candidates' levels; median: their reading; motion: median clean-difference "
      "level of the accepted blocks; frame, p25: the spatial frame level and block 25th "
      "percentile; tempo, "
      "cov: the device reading's median and coverage where valid; sigma0: the level of the "
      "NL-means strength; nl4d: the level an NL4D pass takes from that model, the temporal "
      "median, else the plain floor; curve, bin8: the noise curve's reference level (the median of "
      "its quadrants) and its bin 8 (mid-grey) relative to it, which scales NL4D's "
      "threshold; NL4D, with --nl4d: the level the passes of the plug-in's "
      "default NL4D stream took)\n");
  return 0;
}
