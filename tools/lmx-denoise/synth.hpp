// A test clip with a known truth: a window panned across a photograph (binary
// PPM), or across a mosaic of photographs for windows larger than one,
// converted to YUV 4:2:0 8-bit, and the same clip with Gaussian noise of a
// known sigma from a fixed seed.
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

struct SynthOptions {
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
};

struct SyntheticClip {
  Clip clean;
  Clip noisy;
};

std::expected<SyntheticClip, std::string> make_synthetic(const SynthOptions& options);

}  // namespace lmx_denoise
