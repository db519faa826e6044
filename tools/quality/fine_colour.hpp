// Saturated fine detail with a known truth: cells, stripes and strokes a few
// pixels wide in pure colours, the picture of cartoons, burnt-in subtitles,
// sports graphics and screen captures, as a camera films it (the scene moved,
// then sampled: a subsampled plane takes the moved scene at the even luma
// positions, so an odd motion moves its samples by half a sample). A noise
// reading that takes texture for noise shows on these: the colours' edges
// make a plane's residual large where the noise is small.
//
// Owns: FineScene, FineKind, FineColour, fine_value, fine_scene_name,
// fine_scenes, FineClipSpec, FinePlanes, fine_frame. Depends on: the standard
// library only, so the host tests and the benchmarks share it. Thread safety:
// pure functions of their arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumivex::quality {

// Pure colours, in RGB on 0 to 1.
enum class FineColour : uint8_t { Red, Green, Blue, Cyan, Magenta, Yellow, White, Black };

enum class FineKind : uint8_t {
  // Cells of size x size_y pixels, colour a where the cell's column and row
  // add up to an even number, colour b else.
  Cells,
  // Bands `size` pixels wide, a and b in turn, across x (vertical stripes),
  // across y (horizontal), or across x + y (diagonal).
  StripesVertical,
  StripesHorizontal,
  StripesDiagonal,
  // Strokes one pixel wide in colour b on a ground of colour a: each 6 x 8
  // cell draws some of two upright strokes and three cross strokes, chosen
  // by a hash of the cell, as letters of a subtitle do.
  Strokes,
};

struct FineScene {
  FineKind kind = FineKind::Cells;
  int size = 3;    // cells' width, stripes' width
  int size_y = 3;  // cells' height
  FineColour a = FineColour::Red;
  FineColour b = FineColour::Blue;
};

// Component `plane` (Y, U, V on the 0 to 1 scale, BT.601 limited range) of
// the scene at scene pixel (x, y), any integers.
double fine_value(const FineScene& scene, int plane, int64_t x, int64_t y);

// "cells3x3 red/blue", "stripes1v cyan/red", "strokes cyan/red".
std::string fine_scene_name(const FineScene& scene);

// The tests' and benchmarks' table of scenes: cells of 2x2, 3x3, 4x2, 5x3 and
// 15x15 in several hue pairs, stripes of 1 and 2 pixels in each direction,
// strokes on saturated grounds.
std::vector<FineScene> fine_scenes();

// A clip of such a scene: the window moves by (pan_x, pan_y) scene pixels a
// frame; planes subsampled by (ss_w, ss_h) shifts take the moved scene at
// their first luma position; Gaussian noise of `sigma` 8-bit code values
// (scaled to the depth) from a fixed seed, unbounded before it is rounded and
// clamped to the range, as a sensor's noise reaches the limits.
struct FineClipSpec {
  FineScene scene;
  int width = 320;
  int height = 180;
  int frames = 6;
  int pan_x = 0;
  int pan_y = 0;
  int ss_w = 1;
  int ss_h = 1;
  int bits = 8;
  double sigma = 0.0;
  uint32_t seed = 1;
};

// Three planes of integer samples, rows back to back.
struct FinePlanes {
  std::vector<std::vector<uint16_t>> planes;
};

FinePlanes fine_frame(const FineClipSpec& spec, int frame);

}  // namespace lumivex::quality
