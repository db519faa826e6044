/*
 * Computes two-colour test pictures as a function of position, then samples them into the planes
 * of a moving clip with optional noise. For each sample, fine_frame finds the scene pixel under it
 * and fine_value picks colour a or b there through takes_a and converts it to Y, U or V. Pattern
 * and noise both derive from hashes or arithmetic on coordinates, with no generator state kept
 * between calls. Any frame can therefore be made alone, in any order, with the same result.
 */
#include "quality/fine_colour.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace lumivex::quality {
namespace {

// Rounds towards minus infinity for a positive b, where plain division rounds towards zero. With b
// = 3, -1 gives -((1 + 2) / 3) = -1 and not 0; otherwise the cells on both sides of zero would
// merge into one of nearly double width once a pan goes negative.
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

std::array<double, 3> rgb(FineColour c) {
  switch (c) {
    case FineColour::Red:
      return {1, 0, 0};
    case FineColour::Green:
      return {0, 1, 0};
    case FineColour::Blue:
      return {0, 0, 1};
    case FineColour::Cyan:
      return {0, 1, 1};
    case FineColour::Magenta:
      return {1, 0, 1};
    case FineColour::Yellow:
      return {1, 1, 0};
    case FineColour::White:
      return {1, 1, 1};
    case FineColour::Black:
      return {0, 0, 0};
  }
  return {0, 0, 0};
}

const char* colour_name(FineColour c) {
  switch (c) {
    case FineColour::Red:
      return "red";
    case FineColour::Green:
      return "green";
    case FineColour::Blue:
      return "blue";
    case FineColour::Cyan:
      return "cyan";
    case FineColour::Magenta:
      return "magenta";
    case FineColour::Yellow:
      return "yellow";
    case FineColour::White:
      return "white";
    case FineColour::Black:
      return "black";
  }
  return "?";
}

// The SplitMix64 step: it spreads neighbouring inputs over all 64 bits, so single bits of the
// result can serve as independent choices. Unsigned arithmetic wraps on overflow, which the
// multiplications rely on.
uint64_t mix(uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Whether scene pixel (x, y) of the strokes lies on a stroke: a cell of 6 x 8
// draws its strokes by the bits of its hash, upright ones at columns 1 and 4,
// cross ones at rows 1, 4 and 6, each over the cell's inner part.
bool on_stroke(int64_t x, int64_t y) {
  const int64_t cx = floor_div(x, 6), cy = floor_div(y, 8);
  // The floor division keeps these offsets in 0..5 and 0..7 for negative positions as well: x = -1
  // lies in cell -1 at offset -1 + 6 = 5.
  const int64_t ix = x - 6 * cx, iy = y - 8 * cy;
  const uint64_t h = mix(static_cast<uint64_t>(cx) * 0x1f123bb5ull ^ static_cast<uint64_t>(cy));
  // Bits 0 and 1 of the hash switch the upright strokes, bits 2 to 4 the cross ones. Columns 0 and
  // 5 and rows 0 and 7 stay ground, so strokes of neighbouring cells never touch.
  const bool upright = iy >= 1 && iy <= 6 && ((ix == 1 && (h & 1)) || (ix == 4 && (h & 2)));
  const bool cross =
      ix >= 1 && ix <= 4 && ((iy == 1 && (h & 4)) || (iy == 4 && (h & 8)) || (iy == 6 && (h & 16)));
  return upright || cross;
}

bool takes_a(const FineScene& s, int64_t x, int64_t y) {
  switch (s.kind) {
    case FineKind::Cells:
      // Testing the remainder against 0 holds for negative sums too, where an odd sum leaves -1
      // and not 1.
      return (floor_div(x, s.size) + floor_div(y, s.size_y)) % 2 == 0;
    case FineKind::StripesVertical:
      return floor_div(x, s.size) % 2 == 0;
    case FineKind::StripesHorizontal:
      return floor_div(y, s.size) % 2 == 0;
    case FineKind::StripesDiagonal:
      return floor_div(x + y, s.size) % 2 == 0;
    case FineKind::Strokes:
      return !on_stroke(x, y);
  }
  return true;
}

// A standard Gaussian sample fixed by its place in the clip.
double gaussian(uint32_t seed, int frame, int plane, int x, int y) {
  // Each coordinate has its own bit range, so different places give different keys while x and y
  // stay below 16384, plane below 16, and frame and seed below 65536.
  const uint64_t key = (uint64_t{seed} << 48) ^ (uint64_t(uint32_t(frame)) << 32) ^
                       (uint64_t(uint32_t(plane)) << 28) ^ (uint64_t(uint32_t(y)) << 14) ^
                       uint64_t(uint32_t(x));
  const uint64_t a = mix(key), b = mix(a ^ 0x5851f42d4c957f2dull);
  // The Box-Muller transform needs a logarithm of a number above zero. Adding 1 to the 53-bit
  // integer keeps u1 at 2^-53 or more, which bounds the sample's size at about 8.6.
  const double u1 = (static_cast<double>(a >> 11) + 1.0) / 9007199254740993.0;
  const double u2 = static_cast<double>(b >> 11) / 9007199254740992.0;
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
}

}  // namespace

double fine_value(const FineScene& scene, int plane, int64_t x, int64_t y) {
  // The weights below act on RGB in 0 to 1 and yield 8-bit codes, divided by 255 at the end. White
  // gives Y = 16 + 65.481 + 128.553 + 24.966 = 235, and both chroma sums come to 128 for white and
  // black.
  const auto [r, g, b] = rgb(takes_a(scene, x, y) ? scene.a : scene.b);
  switch (plane) {
    case 0:
      return (16 + 65.481 * r + 128.553 * g + 24.966 * b) / 255.0;
    case 1:
      return (128 - 37.797 * r - 74.203 * g + 112.0 * b) / 255.0;
    default:
      return (128 + 112.0 * r - 93.786 * g - 18.214 * b) / 255.0;
  }
}

// Stripes name only their width and strokes no size at all, because takes_a does not read the
// omitted fields for those kinds.
std::string fine_scene_name(const FineScene& s) {
  std::string kind;
  switch (s.kind) {
    case FineKind::Cells:
      kind = "cells" + std::to_string(s.size) + "x" + std::to_string(s.size_y);
      break;
    case FineKind::StripesVertical:
      kind = "stripes" + std::to_string(s.size) + "v";
      break;
    case FineKind::StripesHorizontal:
      kind = "stripes" + std::to_string(s.size) + "h";
      break;
    case FineKind::StripesDiagonal:
      kind = "stripes" + std::to_string(s.size) + "d";
      break;
    case FineKind::Strokes:
      kind = "strokes";
      break;
  }
  return kind + " " + colour_name(s.a) + "/" + colour_name(s.b);
}

std::vector<FineScene> fine_scenes() {
  using C = FineColour;
  using K = FineKind;
  std::vector<FineScene> out = {
      {.kind = K::Cells, .size = 2, .size_y = 2, .a = C::Red, .b = C::Blue},
      {.kind = K::Cells, .size = 3, .size_y = 3, .a = C::Red, .b = C::Blue},
      {.kind = K::Cells, .size = 4, .size_y = 2, .a = C::Red, .b = C::Blue},
      {.kind = K::Cells, .size = 5, .size_y = 3, .a = C::Red, .b = C::Green},
      {.kind = K::Cells, .size = 3, .size_y = 3, .a = C::Yellow, .b = C::Blue},
      {.kind = K::Cells, .size = 4, .size_y = 4, .a = C::Magenta, .b = C::Green},
      {.kind = K::Cells, .size = 15, .size_y = 15, .a = C::Red, .b = C::Blue},
  };
  // Three directions times two widths add six scenes to the seven cell scenes above.
  for (const K kind : {K::StripesVertical, K::StripesHorizontal, K::StripesDiagonal}) {
    for (const int width : {1, 2}) {
      out.push_back({.kind = kind, .size = width, .size_y = width, .a = C::Red, .b = C::Blue});
    }
  }
  out.push_back({.kind = K::StripesVertical, .size = 2, .size_y = 2, .a = C::Cyan, .b = C::Red});
  out.push_back({.kind = K::Strokes, .size = 1, .size_y = 1, .a = C::Red, .b = C::Cyan});
  out.push_back({.kind = K::Strokes, .size = 1, .size_y = 1, .a = C::Blue, .b = C::Yellow});
  out.push_back({.kind = K::Strokes, .size = 1, .size_y = 1, .a = C::Green, .b = C::Magenta});
  return out;
}

FinePlanes fine_frame(const FineClipSpec& spec, int frame) {
  FinePlanes out;
  const double max = static_cast<double>((1 << spec.bits) - 1);
  // Sigma is divided by 255 and later multiplied by the depth's maximum, so noise keeps its
  // relative strength: sigma 2 is 2 codes at 8 bits and about 8 at 10 bits.
  const double amplitude = spec.sigma / 255.0;
  for (int p = 0; p < 3; ++p) {
    const int sw = p == 0 ? 0 : spec.ss_w, sh = p == 0 ? 0 : spec.ss_h;
    // Subsampled sizes round up so an odd last column or row keeps its chroma: width 321 with
    // shift 1 gives 161.
    const int w = (spec.width + (1 << sw) - 1) >> sw, h = (spec.height + (1 << sh) - 1) >> sh;
    std::vector<uint16_t> plane(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // The position is scaled to luma pixels before the pan is added. Chroma column 5 at shift
        // 1, in frame 3 of a pan of 1, samples scene column 10 + 3 = 13.
        const int64_t sx = (int64_t{x} << sw) + int64_t{spec.pan_x} * frame;
        const int64_t sy = (int64_t{y} << sh) + int64_t{spec.pan_y} * frame;
        double v = fine_value(spec.scene, p, sx, sy);
        // The noise is keyed by the plane's own x and y, not by the scene position, so it stays
        // fixed to the sensor and does not travel with the picture.
        if (amplitude > 0) v += amplitude * gaussian(spec.seed, frame, p, x, y);
        plane[static_cast<size_t>(y) * w + x] =
            static_cast<uint16_t>(std::clamp(std::lround(v * max), 0L, static_cast<long>(max)));
      }
    }
    out.planes.push_back(std::move(plane));
  }
  return out;
}

}  // namespace lumivex::quality
