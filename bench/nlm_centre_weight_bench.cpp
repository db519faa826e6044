// What the centre pixel's own weight does to NL-means quality: a window
// panned 2, 1 pixels per frame across two photographs at 320x180, Gaussian
// noise of sigma 10 and 20, spatial and temporal radius 1, search radius 2,
// on the fused road (patch radius 4) and the separable road (patch radius 9).
// For each case it sweeps the strength and prints the best PSNR gain over
// the noisy input and the strength that gives it, and the error on the most
// textured quarter of the frame at that strength beside the noisy input's:
//   before  the float model without a visit of the centre offset (the
//           centre pixel weighed only by the self weight, from the largest
//           weight of any other offset), which is how the roads used to work;
//   after   the same model with the visit (weight 1);
//   device  the stream on the Vulkan CPU adapter, which should match "after".
// Prints figures; asserts nothing.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "centre_weight_model.hpp"
#include "quality/photo_clip.hpp"
#include "streams/nlmeans/denoiser.hpp"

namespace {

using lumivex::core::PlaneView;
using lumivex::core::model::NlmParams;
using lumivex::core::settings::StreamKind;
using lumivex::quality::LumaClip;

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 180;
constexpr uint32_t kCentre = 1;  // the frame measured, with one frame on either side
constexpr uint32_t kSearchRadius = 2;
constexpr float kStrengths[] = {3, 4, 5, 6, 7, 8, 10, 12, 14, 17, 20, 24, 28, 34, 40, 48};

struct Figure {
  double gain = -1e9;  // dB over the noisy input
  float strength = 0;
  double textured_rmse = 0;
};

struct Case {
  const LumaClip& clean;
  const LumaClip& noisy;
  std::vector<uint32_t> textured;
  uint32_t temporal_radius;
  uint32_t patch_radius;
};

void keep_best(Figure& best, const Case& c, const std::vector<uint8_t>& out, float strength) {
  const double gain = lumivex::quality::psnr(out, c.clean.frames[kCentre]) -
                      lumivex::quality::psnr(c.noisy.frames[kCentre], c.clean.frames[kCentre]);
  if (gain > best.gain) {
    best = {.gain = gain,
            .strength = strength,
            .textured_rmse = lumivex::quality::rmse_over(out, c.clean.frames[kCentre], c.textured)};
  }
}

// The stream's output for the centre frame, or nothing (said on stdout).
std::optional<std::vector<uint8_t>> device_output(const Case& c, float strength) {
  NlmParams params;
  params.temporal_radius = c.temporal_radius;
  params.search_radius = kSearchRadius;
  params.patch_radius = c.patch_radius;
  params.strength = strength;
  params.stream_kind = StreamKind::Luma;
  auto denoiser = lumivex::bench::make_denoiser(params, kWidth, kHeight);
  if (!denoiser) return std::nullopt;
  // With the clip start repeated, output k is frame k.
  std::vector<std::vector<uint8_t>> outputs;
  const uint32_t first = c.temporal_radius == 0 ? kCentre : 0;
  for (uint32_t f = first; f <= kCentre + c.temporal_radius; ++f) {
    const PlaneView planes[] = {c.noisy.frames[f]};
    std::optional<lumivex::core::streams::Pending> pending;
    if (!lumivex::bench::push_wire(*denoiser, planes)) return std::nullopt;
    auto submitted = denoiser->denoise_submit();
    if (!submitted) {
      std::printf("submit failed: %s\n", submitted.error().chain().c_str());
      return std::nullopt;
    }
    if (!submitted->has_value()) continue;
    auto frame = std::move(**submitted).wait();
    if (!frame) {
      std::printf("read-back failed: %s\n", frame.error().chain().c_str());
      return std::nullopt;
    }
    outputs.push_back(std::get<lumivex::core::ByteBuffer>(frame->data));
  }
  const size_t index = c.temporal_radius == 0 ? 0 : kCentre;
  if (outputs.size() <= index) return std::nullopt;
  return outputs[index];
}

void print_figure(const char* label, const Figure& f) {
  std::printf("  %-6s %+6.2f dB at strength %4.0f, textured quarter %5.2f", label, f.gain,
              f.strength, f.textured_rmse);
}

void run_case(const char* photo, double sigma, const Case& c) {
  const lumivex::bench::CentreWeightModel model(c.noisy.frames, kWidth, kHeight, kCentre,
                                                c.temporal_radius, kSearchRadius, c.patch_radius);
  Figure before, after, device;
  for (float strength : kStrengths) {
    keep_best(before, c, model.filter(strength, false), strength);
    keep_best(after, c, model.filter(strength, true), strength);
    if (auto out = device_output(c, strength)) keep_best(device, c, *out, strength);
  }
  std::printf(
      "%s sigma %2.0f r %u P %u (noisy textured quarter %5.2f)\n", photo, sigma, c.temporal_radius,
      c.patch_radius,
      lumivex::quality::rmse_over(c.noisy.frames[kCentre], c.clean.frames[kCentre], c.textured));
  print_figure("before", before);
  std::printf("\n");
  print_figure("after", after);
  std::printf("\n");
  print_figure("device", device);
  std::printf("\n");
}

}  // namespace

int main() {
  std::printf(
      "best PSNR gain over a strength sweep (and the textured quarter's RMSE at it), %ux%u, "
      "search radius %u, luma\n",
      kWidth, kHeight, kSearchRadius);
  for (const char* name : {"kodim01.ppm", "kodim13.ppm"}) {
    const auto photo = lumivex::quality::load_kodak(name);
    if (!photo) {
      std::printf("%s is missing from the test data\n", name);
      return 0;
    }
    const LumaClip clean = lumivex::quality::pan_luma(*photo, kWidth, kHeight, 3, 100, 150, 2, 1);
    const auto textured =
        lumivex::quality::textured_quarter(clean.frames[kCentre], kWidth, kHeight);
    for (double sigma : {10.0, 20.0}) {
      const LumaClip noisy = lumivex::quality::add_noise(clean, sigma, 11);
      for (uint32_t patch_radius : {4u, 9u}) {
        for (uint32_t temporal_radius : {0u, 1u}) {
          run_case(name, sigma,
                   Case{.clean = clean,
                        .noisy = noisy,
                        .textured = textured,
                        .temporal_radius = temporal_radius,
                        .patch_radius = patch_radius});
        }
      }
    }
  }
  return 0;
}
