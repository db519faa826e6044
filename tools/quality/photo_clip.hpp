// Clips with a known truth for quality tests and benchmarks: a window panned
// across a real photograph of the shared test data, in luma, and the same clip
// with Gaussian noise of a known sigma from a fixed seed; and the measures
// that compare a result with the truth (PSNR, and the error on the most
// textured quarter of a frame, where a denoiser that smooths texture away
// shows it).
//
// Owns: Photo, LumaClip, ChromaClip and these functions. Depends on: the standard library
// only (no GPU, no test framework), so tests, benchmarks and tools share it.
// Thread safety: pure functions of their arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumivex::quality {

// An 8-bit RGB photograph.
struct Photo {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // row-major, three bytes per pixel
};

// Reads a binary PPM (P6, 8 bits) named `name` from the kodak folder of the
// test data: $LUMIVEX_TEST_DATA when set, else the repository's data folder
// (data/README.md). Nothing when the file is missing or not such a PPM.
std::optional<Photo> load_kodak(const std::string& name);

// The photograph and its mirror images, two by two (twice its width and
// height), so a window panned across it meets real texture everywhere and no
// smeared edge.
Photo mirrored(const Photo& photo);

// A clip of `frames` luma frames (BT.601 weights, rounded) of width x height,
// the window moving by (dx, dy) pixels per frame from (x0, y0); positions
// past the photograph's edge repeat its edge.
struct LumaClip {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<std::vector<uint8_t>> frames;
};
LumaClip pan_luma(const Photo& photo, uint32_t width, uint32_t height, uint32_t frames, uint32_t x0,
                  uint32_t y0, int32_t dx, int32_t dy);

// The chroma planes of the same pan at full size (as a 4:4:4 clip holds
// them): BT.601 colour differences in full range, 128 for grey, rounded.
struct ChromaClip {
  LumaClip u, v;
};
ChromaClip pan_chroma(const Photo& photo, uint32_t width, uint32_t height, uint32_t frames,
                      uint32_t x0, uint32_t y0, int32_t dx, int32_t dy);

// The clip with Gaussian noise of `sigma` (8-bit units) from a fixed seed,
// rounded and clamped to 0..255.
LumaClip add_noise(const LumaClip& clean, double sigma, uint32_t seed);

// The clip with Gaussian noise that grows with brightness, as a sensor's
// does: at each sample its deviation is sigma x (0.2 + 1.8 x level / 255), a
// fifth of `sigma` at black and twice it at white, `level` being the sample
// of `brightness` at the same place (the clip's own when it is null; a chroma
// plane passes the luma of its pixels). From a fixed seed, rounded and
// clamped to 0..255.
LumaClip add_brightness_noise(const LumaClip& clean, double sigma, uint32_t seed,
                              const LumaClip* brightness = nullptr);

// Peak signal-to-noise ratio of two 8-bit planes in dB.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// The indices of the most textured quarter of a width x height plane: the
// quarter of its pixels (rounded up) with the largest local variance over the
// 7 x 7 window around them (edges repeated), ties broken by index.
std::vector<uint32_t> textured_quarter(const std::vector<uint8_t>& plane, uint32_t width,
                                       uint32_t height);

// Root-mean-square difference of two planes over the given pixels, in 8-bit
// units.
double rmse_over(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                 const std::vector<uint32_t>& pixels);

}  // namespace lumivex::quality
