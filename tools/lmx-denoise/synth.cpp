/*
 * Builds a clean clip and its noisy twin from one procedure: pick the scene, check the window,
 * then for each frame sample luma and chroma through one scene function and add noise to a copy.
 * The photo scene reads its pixels from a binary PPM or a grid of them, while the cells scene is
 * computed at any coordinate and needs no image. Errors from reading or from the window check come
 * back as strings before any frame is made. A single noise generator runs through the whole clip,
 * so the order in which planes and frames are visited is part of the result for a given seed.
 */
#include "synth.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

namespace lmx_denoise {
namespace {

struct Rgb {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // R, G, B per pixel, rows top to bottom
};

// Skips white space and "#" comments between the header's fields.
bool next_number(std::istream& in, int& value) {
  while (true) {
    const int c = in.peek();
    if (c == '#') {
      std::string comment;
      std::getline(in, comment);
    } else if (std::isspace(c)) {
      in.get();
    } else {
      break;
    }
  }
  // At the end of the file peek gives EOF, which leaves the loop, and the extraction then fails
  // and returns false.
  return static_cast<bool>(in >> value);
}

std::expected<Rgb, std::string> read_ppm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  std::string magic(2, '\0');
  in.read(magic.data(), 2);
  if (magic != "P6") return std::unexpected(path.string() + " is not a binary PPM (P6)");
  Rgb img;
  int max = 0;
  if (!next_number(in, img.width) || !next_number(in, img.height) || !next_number(in, max) ||
      img.width <= 0 || img.height <= 0 || max != 255) {
    return std::unexpected(path.string() + ": unsupported PPM header (8-bit P6 only)");
  }
  // Exactly one byte is taken, because a sample may itself have the value of a space or newline.
  in.get();  // the single white-space byte before the samples
  img.pixels.resize(static_cast<size_t>(img.width) * img.height * 3);
  if (!in.read(reinterpret_cast<char*>(img.pixels.data()),
               static_cast<std::streamsize>(img.pixels.size()))) {
    return std::unexpected(path.string() + ": truncated samples");
  }
  return img;
}

// BT.601, limited range, in 8-bit code values before rounding.
struct Yuv {
  double y, u, v;
};
// Takes r, g and b in 0..1. White gives Y = 16 + 65.481 + 128.553 + 24.966 = 235 and U = V = 128;
// pure red gives V = 240.
Yuv to_yuv(double r, double g, double b) {
  return {.y = 16 + 65.481 * r + 128.553 * g + 24.966 * b,
          .u = 128 - 37.797 * r - 74.203 * g + 112.0 * b,
          .v = 128 + 112.0 * r - 93.786 * g - 18.214 * b};
}

Yuv to_yuv(const uint8_t* rgb) { return to_yuv(rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0); }

// The cells scene at (x, y), any integers: red where (x / 7 + y / 5) is even.
Yuv cell(int64_t x, int64_t y) {
  // Plain division rounds toward zero and would make the cell at the origin twice as wide: x = -1
  // must fall in cell -1, and -((1 + 6) / 7) gives that.
  const auto floor_div = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  const bool red = (floor_div(x, 7) + floor_div(y, 5)) % 2 == 0;
  return red ? to_yuv(1, 0, 0) : to_yuv(0, 0, 1);
}

// The clamp comes before the narrowing, so 255.6 rounds to 256 and is stored as 255 instead of
// wrapping to 0.
uint8_t to_code(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Gaussian samples from a fixed generator through Box-Muller, so the noise is
// the same on every standard library.
class Gaussian {
 public:
  explicit Gaussian(uint64_t seed) : engine_(seed) {}
  // Two uniform draws give two samples, and the second is kept for the next call, so the engine
  // advances only on every other call.
  double next() {
    if (has_spare_) {
      has_spare_ = false;
      return spare_;
    }
    // The + 1 keeps u1 above 0, where the logarithm would be infinite.
    const double u1 = (static_cast<double>(engine_() >> 11) + 1.0) / 9007199254740993.0;
    const double u2 = static_cast<double>(engine_() >> 11) / 9007199254740992.0;
    const double r = std::sqrt(-2.0 * std::log(u1));
    spare_ = r * std::sin(2.0 * M_PI * u2);
    has_spare_ = true;
    return r * std::cos(2.0 * M_PI * u2);
  }

 private:
  std::mt19937_64 engine_;
  double spare_ = 0;
  bool has_spare_ = false;
};

// The window's origin for frame n: it moves by the step and bounces off the
// image's edges.
int bounce(int position, int range) {
  if (range <= 0) return 0;
  const int period = 2 * range;
  const int p = ((position % period) + period) % period;
  return p <= range ? p : period - p;
}

// The photographs of `o.mosaic` in a grid that holds the window's whole pan.
std::expected<Rgb, std::string> read_mosaic(const SynthOptions& o) {
  std::vector<Rgb> photos;
  for (const auto& path : o.mosaic) {
    auto img = read_ppm(path);
    if (!img) return std::unexpected(img.error());
    if (!photos.empty() && (img->width != photos[0].width || img->height != photos[0].height)) {
      return std::unexpected(path.string() + " differs in size from " + o.mosaic[0].string());
    }
    photos.push_back(std::move(*img));
  }
  const int tile_w = photos[0].width;
  const int tile_h = photos[0].height;
  // The window's size plus the whole pan: width 256, step 3 and 30 frames need 256 + 87 + 1 = 344
  // pixels, so tiles 100 wide take 4 columns.
  const int span_w = o.width + std::abs(o.step_x) * std::max(o.frames - 1, 0) + 1;
  const int span_h = o.height + std::abs(o.step_y) * std::max(o.frames - 1, 0) + 1;
  const int cols = (span_w + tile_w - 1) / tile_w;
  const int rows = (span_h + tile_h - 1) / tile_h;
  Rgb canvas;
  canvas.width = cols * tile_w;
  canvas.height = rows * tile_h;
  canvas.pixels.resize(static_cast<size_t>(canvas.width) * canvas.height * 3);
  const size_t tile_row = static_cast<size_t>(tile_w) * 3;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // With 5 photographs, row 0 starts at number 0, row 1 at 2 and row 3 at 6 % 5 = 1.
      const Rgb& tile = photos[static_cast<size_t>(2 * r + c) % photos.size()];
      for (int y = 0; y < tile_h; ++y) {
        std::memcpy(&canvas.pixels[(static_cast<size_t>(r * tile_h + y) * canvas.width +
                                    static_cast<size_t>(c) * tile_w) *
                                   3],
                    &tile.pixels[y * tile_row], tile_row);
      }
    }
  }
  return canvas;
}

}  // namespace

std::expected<SyntheticClip, std::string> make_synthetic(const SynthOptions& o) {
  Rgb img;
  if (o.scene == SynthScene::Photo) {
    auto read = o.mosaic.empty() ? read_ppm(o.image) : read_mosaic(o);
    if (!read) return std::unexpected(read.error());
    img = std::move(*read);
  }
  // Even sides let each chroma sample cover a full 2x2 block, and a window within the image keeps
  // the pan's range from going negative.
  if (o.width < 2 || o.height < 2 || o.width % 2 != 0 || o.height % 2 != 0 ||
      (o.scene == SynthScene::Photo && (o.width > img.width || o.height > img.height))) {
    return std::unexpected("the window " + std::to_string(o.width) + "x" +
                           std::to_string(o.height) + " must be even and fit the image " +
                           std::to_string(img.width) + "x" + std::to_string(img.height));
  }
  SyntheticClip out;
  ClipFormat f;
  f.width = o.width;
  f.height = o.height;
  f.bits = 8;
  f.ss_w = f.ss_h = 1;
  f.fps_num = 24;
  f.fps_den = 1;
  out.clean.format = out.noisy.format = f;
  Gaussian noise(o.seed);
  const int cw = o.width / 2;
  const int ch = o.height / 2;
  // The distinct pictures made so far: the scene's time, which a held
  // picture stops.
  int shown = 0;
  for (int n = 0; n < o.frames; ++n) {
    // With hold_every 5, frames 4 and 9 are copies and frame 5 shows picture 4. A copy draws no
    // noise, and n > 0 guarantees there is a frame to copy even when hold_every is 1.
    if (o.hold_every > 0 && n > 0 && (n + 1) % o.hold_every == 0) {
      out.clean.frames.push_back(out.clean.frames.back());
      out.noisy.frames.push_back(out.noisy.frames.back());
      continue;
    }
    const int t = shown++;
    // The scene at the window's pixel (x, y) of this frame.
    std::function<Yuv(int, int)> scene;
    if (o.scene == SynthScene::Cells) {
      const int64_t x0 = int64_t{t} * o.step_x, y0 = int64_t{t} * o.step_y;
      scene = [x0, y0](int x, int y) { return cell(x0 + x, y0 + y); };
    } else {
      const int x0 = bounce(t * o.step_x, img.width - o.width);
      const int y0 = bounce(t * o.step_y, img.height - o.height);
      scene = [&img, x0, y0](int x, int y) {
        return to_yuv(&img.pixels[(static_cast<size_t>(y0 + y) * img.width + (x0 + x)) * 3]);
      };
    }
    Frame clean(3);
    clean[0].resize(static_cast<size_t>(o.width) * o.height);
    clean[1].resize(static_cast<size_t>(cw) * ch);
    clean[2].resize(static_cast<size_t>(cw) * ch);
    for (int y = 0; y < o.height; ++y) {
      for (int x = 0; x < o.width; ++x) {
        clean[0][static_cast<size_t>(y) * o.width + x] = to_code(scene(x, y).y);
      }
    }
    for (int y = 0; y < ch; ++y) {
      for (int x = 0; x < cw; ++x) {
        double u = 0, v = 0;
        const int taps = o.chroma == ChromaSiting::Point ? 1 : 4;
        for (int k = 0; k < taps; ++k) {
          // k = 0..3 visits (0,0), (1,0), (0,1), (1,1) of the block; a single tap stays at its
          // even corner.
          const Yuv s = scene(2 * x + k % 2, 2 * y + k / 2);
          u += s.u;
          v += s.v;
        }
        clean[1][static_cast<size_t>(y) * cw + x] = to_code(u / taps);
        clean[2][static_cast<size_t>(y) * cw + x] = to_code(v / taps);
      }
    }
    Frame noisy = clean;
    for (auto& plane : noisy) {
      // Noise is added to the already rounded clean code and rounded again, so samples near 0 or
      // 255 are clipped.
      for (auto& s : plane) s = to_code(s + o.sigma * noise.next());
    }
    out.clean.frames.push_back(std::move(clean));
    out.noisy.frames.push_back(std::move(noisy));
  }
  return out;
}

}  // namespace lmx_denoise
