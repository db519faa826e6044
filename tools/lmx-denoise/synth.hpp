// A test clip with a known truth: a window panned across a photograph (binary
// PPM), or across a mosaic of photographs for windows larger than one, or
// across a scene of saturated red and blue cells, converted to YUV 4:2:0
// 8-bit, and the same clip with Gaussian noise of a known sigma from a fixed
// seed in every plane; optionally with held pictures (a frame shown again,
// noise and all).
//
// Owns: SynthOptions, make_synthetic. Depends on: clip.hpp. Thread safety:
// pure functions of their arguments.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "clip.hpp"

namespace lmx_denoise {

// How a frame's chroma is sampled from the moved scene.
enum class ChromaSiting : uint8_t {
  // The mean of the 2 x 2 luma pixels each chroma sample covers.
  Average,
  // The scene at the even luma positions, as a camera's sensor and a
  // converter without a low-pass filter give it: an odd motion moves chroma
  // by half a sample, and alternate frames sample the other rows (or
  // columns) of the scene.
  Point,
};

// What the window pans across.
enum class SynthScene : uint8_t {
  Photo,
  // Pure red and pure blue cells of 7 x 5 pixels in turn (RGB), without end:
  // saturated fine detail, the chroma at the range's limits.
  Cells,
};

struct SynthOptions {
  SynthScene scene = SynthScene::Photo;
  ChromaSiting chroma = ChromaSiting::Average;
  std::filesystem::path image;
  // When not empty, used instead of `image`: photographs of one size laid side
  // by side, row after row, each row starting two photographs further along the
  // list, in a grid large enough that the window pans without reaching an edge.
  std::vector<std::filesystem::path> mosaic;
  int width = 256;  // window size, even
  int height = 192;
  int frames = 30;
  int step_x = 3;  // pixels the window moves per frame
  int step_y = 1;
  double sigma = 10;  // noise, in 8-bit code values
  uint64_t seed = 1;
  // When above 0, every hold_every-th frame (frames hold_every - 1,
  // 2 hold_every - 1, ...) shows the frame before it again, noise and all: a
  // held picture, as a conversion to a higher frame rate that repeats
  // pictures gives (24 to 30 fps repeats one in 5). The scene moves on from
  // where it stopped, so every distinct picture is one step from the last.
  int hold_every = 0;
};

struct SyntheticClip {
  Clip clean;
  Clip noisy;
};

std::expected<SyntheticClip, std::string> make_synthetic(const SynthOptions& options);

}  // namespace lmx_denoise
