/*
 * Makes deterministic source clips and carries their frames through the filters under test.
 * make_clip gives a heap-allocated Source to the host, which asks source_get_frame for frames and
 * ends with source_free; fill computes each sample as pattern plus noise, except for fine scenes,
 * which arrive as finished planes. call_filter consumes a clip node and returns the result's node,
 * which the read helpers copy into plain bytes for mse and plane_psnr to compare. Since samples
 * depend on the spec, frame number, plane and position alone, frames may be made in parallel and
 * in whatever order; live_sources is the only state that changes between calls.
 */
#include "lumivex-vs/test_clip.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

namespace lumivex::test {
namespace {

// Atomic because the host may free a source on another thread than the one that makes or counts
// them.
std::atomic<int> live_sources{0};

// Copying is deleted so that each construction pairs with one destruction and live_sources stays
// exact.
struct Source {
  Source() { ++live_sources; }
  ~Source() { --live_sources; }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ClipSpec spec;
  // The format frames are allocated in, which is still set when the clip declares an undefined
  // one.
  VSVideoFormat frame_format{};
};

// A well-mixed 32-bit hash, so content does not depend on request order.
uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// Each coordinate gets its own odd multiplier before the XOR, so (x, y) = (1, 0) and (0, 1) do not
// collapse to one value. The casts to unsigned make the overflow wrap, which is well defined.
uint32_t noise_hash(uint32_t seed, int n, int p, int x, int y) {
  return mix(seed * 0x9e3779b9U ^
             mix(static_cast<uint32_t>(n) * 73856093U ^ static_cast<uint32_t>(p) * 19349663U ^
                 static_cast<uint32_t>(x) * 83492791U ^ static_cast<uint32_t>(y) * 2654435761U));
}

// Roughly Gaussian noise in [-2, 2] with unit-ish spread (sum of uniforms).
double noise(uint32_t seed, int n, int p, int x, int y) {
  uint32_t h = noise_hash(seed, n, p, x, y);
  double sum = 0;
  for (int i = 0; i < 4; ++i) {
    // Each turn takes the low 16 bits as a uniform value in [0, 1] and rehashes for the next. Four
    // of them have mean 2 and variance 4/12, so the factor 1.7 below gives a deviation of 1.7 x
    // 0.57735, about 0.98149: kNoiseDeviation has to change with it.
    sum += static_cast<double>(h & 0xFFFF) / 65535.0;
    h = mix(h + 0x632be5abU);
  }
  return (sum - 2.0) * 1.7;
}

// Gaussian noise of deviation kNoiseDeviation (Box-Muller of two uniforms),
// so an amplitude means the same deviation as noise() gives.
double gaussian_noise(uint32_t seed, int n, int p, int x, int y) {
  const uint32_t h = noise_hash(seed, n, p, x, y);
  // The added 1 keeps u1 above 0, where the logarithm would be infinite, and the divisor 2^32 + 1
  // keeps it below 1. The smallest u1 bounds the result at about 6.7 deviations.
  const double u1 = (static_cast<double>(h) + 1.0) / 4294967297.0;
  const double u2 = static_cast<double>(mix(h + 0x632be5abU)) / 4294967296.0;
  return kNoiseDeviation * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
}

// A smooth gradient with a bright square that moves one pixel per frame.
double gradient(int n, int p, int x, int y, int w, int h) {
  double v = 0.25 + 0.4 * x / std::max(1, w) + 0.2 * y / std::max(1, h) + 0.05 * p;
  // Counted in the plane's own samples. With w = 32 the left edge starts at 8 and returns to 0 at
  // frame 24; a square that reaches the right edge is cut off there, not wrapped, so frame 20
  // shows only columns 28 to 31.
  const int sx = (n + w / 4) % std::max(1, w);
  if (x >= sx && x < sx + w / 4 && y >= h / 3 && y < h / 3 + h / 3) v += 0.25;
  // In luma the terms can add up to about 0.25 + 0.4 + 0.13 + 0.25 = 1.03 inside the square, so
  // the cap keeps the clean value below full scale.
  return std::min(v, 0.95);
}

// Flat regions with edges inside cells and a dark textured corner, at the
// plane's own levels; (x, y) in luma pixels.
double regions(int p, int x, int y) {
  constexpr double kLevels[3][4] = {
      {0.2, 0.45, 0.75, 0.3}, {0.35, 0.55, 0.7, 0.5}, {0.6, 0.45, 0.3, 0.5}};
  const double* level = kLevels[std::min(p, 2)];
  // 44, 100 and 68 each lie 4 past a multiple of 8, so every edge splits an 8 x 8 cell in half.
  if (x < 44) return level[0];
  if (x < 100) return level[1];
  if (y < 68) return level[2];
  // A checkerboard of 4 x 4 luma pixels; in luma it alternates between 0.42 and 0.18 around the
  // level 0.3.
  const bool light = (x / 4 + y / 4) % 2 == 0;
  return level[3] + (light ? 0.12 : -0.12);
}

// Component p (Y, U, V on the 0 to 1 scale) of the red or blue cell at (x, y).
double cell(int p, int x, int y, bool limited) {
  const bool red = (x / 7 + y / 5) % 2 == 0;
  const double r = red ? 1.0 : 0.0, b = red ? 0.0 : 1.0;
  if (limited) {
    // Dividing by 255 makes fill's 8-bit rounding land on the usual codes: red gives Y 81.481, U
    // 90.203 and V 240, stored as 81, 90 and 240.
    const double v[3] = {(16 + 65.481 * r + 24.966 * b) / 255.0,
                         (128 - 37.797 * r + 112.0 * b) / 255.0,
                         (128 + 112.0 * r - 18.214 * b) / 255.0};
    return v[p];
  }
  const double v[3] = {0.299 * r + 0.114 * b, (128.0 + 255.0 * (-0.168736 * r + 0.5 * b)) / 255.0,
                       (128.0 + 255.0 * (0.5 * r - 0.081312 * b)) / 255.0};
  // Pure blue has U = (128 + 127.5) / 255, just above 1, and pure red has the same V, so the clamp
  // is needed even before noise.
  return std::clamp(v[p], 0.0, 1.0);
}

// The clean value of plane p at (x, y) of frame n; a subsampled plane's
// sample is the mean over the luma pixels it covers.
double pattern(const ClipSpec& spec, const VSVideoFormat& f, int n, int p, int x, int y, int w,
               int h) {
  const int ssw = p == 0 ? 0 : f.subSamplingW, ssh = p == 0 ? 0 : f.subSamplingH;
  switch (spec.scene) {
    case Scene::Gradient:
      return gradient(n, p, x, y, w, h);
    case Scene::Regions:
      // The shift back to luma coordinates puts the region edges at the same picture position in
      // every plane.
      return regions(p, x << ssw, y << ssh);
    case Scene::Cells: {
      double sum = 0.0;
      const int taps_w = spec.camera ? 1 : 1 << ssw, taps_h = spec.camera ? 1 : 1 << ssh;
      for (int j = 0; j < taps_h; ++j) {
        for (int i = 0; i < taps_w; ++i) {
          // The pan is added in luma pixels, before averaging. With ssw = 1 and no pan, chroma x =
          // 3 covers luma 6 and 7, on both sides of a cell edge, and mixes red with blue; with
          // pan_x = 1, frame 1 reads 7 and 8 instead, both in one cell. With camera set, only the
          // first of the two is read.
          sum += cell(p, ((x << ssw) + i) + spec.pan_x * n, ((y << ssh) + j) + spec.pan_y * n,
                      spec.limited_range);
        }
      }
      return sum / static_cast<double>(taps_w * taps_h);
    }
    case Scene::Fine:
      break;  // fill_fine
  }
  return 0.0;
}

// Frame n of a fine scene, made as the benchmarks make it.
void fill_fine(VSFrame* frame, const VSAPI* api, const ClipSpec& spec, int n) {
  const VSVideoFormat* f = api->getVideoFrameFormat(frame);
  // The size passed is that of plane 0, and the subsampling goes along separately. Sigma is scaled
  // by 255 whatever the bit depth: the default noise of 0.03 becomes about 7.5.
  const quality::FinePlanes planes =
      quality::fine_frame(quality::FineClipSpec{.scene = spec.fine,
                                                .width = api->getFrameWidth(frame, 0),
                                                .height = api->getFrameHeight(frame, 0),
                                                .frames = spec.frames,
                                                .pan_x = spec.pan_x,
                                                .pan_y = spec.pan_y,
                                                .ss_w = f->subSamplingW,
                                                .ss_h = f->subSamplingH,
                                                .bits = f->bitsPerSample,
                                                .sigma = spec.noise * kNoiseDeviation * 255.0,
                                                .seed = spec.seed},
                          n);
  for (int p = 0; p < f->numPlanes; ++p) {
    const int w = api->getFrameWidth(frame, p);
    const int h = api->getFrameHeight(frame, p);
    const ptrdiff_t stride = api->getStride(frame, p);
    uint8_t* row = api->getWritePtr(frame, p);
    for (int y = 0; y < h; ++y, row += stride) {
      for (int x = 0; x < w; ++x) {
        // The source planes are packed without padding, so they are indexed by w, while row
        // advances by the host's stride.
        const uint16_t s = planes.planes[p][static_cast<size_t>(y) * w + x];
        if (f->bytesPerSample == 1) {
          row[x] = static_cast<uint8_t>(s);
        } else {
          std::memcpy(row + x * 2, &s, 2);
        }
      }
    }
  }
}

void fill(VSFrame* frame, const VSAPI* api, const ClipSpec& spec, int n) {
  if (spec.scene == Scene::Fine) return fill_fine(frame, api, spec, n);
  const VSVideoFormat* f = api->getVideoFrameFormat(frame);
  for (int p = 0; p < f->numPlanes; ++p) {
    const int w = api->getFrameWidth(frame, p);
    const int h = api->getFrameHeight(frame, p);
    const ptrdiff_t stride = api->getStride(frame, p);
    uint8_t* row = api->getWritePtr(frame, p);
    for (int y = 0; y < h; ++y, row += stride) {
      for (int x = 0; x < w; ++x) {
        const double clean = pattern(spec, *f, n, p, x, y, w, h);
        const double amplitude =
            spec.brightness_noise ? spec.noise * (0.2 + 1.8 * clean) : spec.noise;
        // The noise is hashed from the plane's own coordinates, and v may leave the range 0 to 1
        // here.
        const double v = clean + amplitude * (spec.camera ? gaussian_noise(spec.seed, n, p, x, y)
                                                          : noise(spec.seed, n, p, x, y));
        // Float samples keep v unclamped, so noise may take them below 0 or above 1.
        if (f->sampleType == stFloat) {
          const float s = static_cast<float>(v);
          if (f->bytesPerSample == 4) std::memcpy(row + x * 4, &s, 4);
          continue;
        }
        const double max = static_cast<double>((1 << f->bitsPerSample) - 1);
        // Clamping comes before the cast because a negative value would wrap to a huge unsigned
        // one. At 8 bits v = 0.5 gives 127.5, rounded to 128, and v = -0.01 gives -3, stored as 0.
        const uint32_t s =
            static_cast<uint32_t>(std::clamp(std::lround(v * max), 0L, static_cast<long>(max)));
        if (f->bytesPerSample == 1) {
          row[x] = static_cast<uint8_t>(s);
        } else if (f->bytesPerSample == 2) {
          const uint16_t s16 = static_cast<uint16_t>(s);
          std::memcpy(row + x * 2, &s16, 2);
        } else {
          std::memcpy(row + x * 4, &s, 4);
        }
      }
    }
  }
}

const VSFrame* VS_CC source_get_frame(int n, int reason, void* data, void**, VSFrameContext* ctx,
                                      VSCore* core, const VSAPI* api) {
  // The filter has no input to wait for, so the whole frame is made at the first activation.
  if (reason != arInitial) return nullptr;
  const auto* src = static_cast<const Source*>(data);
  if (n == src->spec.fail_frame) {
    api->setFilterError(kSourceError, ctx);
    return nullptr;
  }
  int w = src->spec.width;
  int h = src->spec.height;
  // Taking off two chroma samples' worth keeps the size divisible by the subsampling: at 4:2:0 a
  // 32 x 24 clip has odd frames of 28 x 20.
  if (src->spec.variable_size && n % 2 == 1) {
    w -= 2 * (1 << src->frame_format.subSamplingW);
    h -= 2 * (1 << src->frame_format.subSamplingH);
  }
  VSFrame* frame = api->newVideoFrame(&src->frame_format, w, h, nullptr, core);
  // A held clip draws frame 0 each time, yet the property below still records the requested n, so
  // its frames compare equal in planes but not as whole FrameBytes.
  fill(frame, api, src->spec, src->spec.held ? 0 : n);
  api->mapSetInt(api->getFramePropertiesRW(frame), kFrameProp, n, maReplace);
  return frame;
}

void VS_CC source_free(void* data, VSCore*, const VSAPI*) { delete static_cast<Source*>(data); }

}  // namespace

int sources_alive() { return live_sources.load(); }

ClipSpec yuv(int bits, int ss_w, int ss_h) {
  ClipSpec spec;
  spec.bits = bits;
  spec.ss_w = ss_w;
  spec.ss_h = ss_h;
  return spec;
}

ClipSpec lone_window(ClipSpec spec, bool held) {
  spec.width = 160;
  spec.height = 96;
  spec.held = held;
  spec.frames = held ? 4 : 1;
  return spec;
}

// Returns nullptr when the host refuses the format; the unique_ptr then deletes the Source, so
// sources_alive does not count it.
VSNode* make_clip(const Core& core, const ClipSpec& spec) {
  const VSAPI* api = core.api();
  auto src = std::make_unique<Source>();
  src->spec = spec;
  if (spec.variable_format) {
    api->queryVideoFormat(&src->frame_format, cfYUV, stInteger, 8, 1, 1, core.get());
  } else if (!api->queryVideoFormat(&src->frame_format, spec.color_family, spec.sample_type,
                                    spec.bits, spec.ss_w, spec.ss_h, core.get())) {
    return nullptr;
  }
  VSVideoInfo vi{};
  // Left zeroed, the format reads as undefined to the host, which is how a clip declares that it
  // varies; zero width and height below do the same for the size.
  if (!spec.variable_format) vi.format = src->frame_format;
  vi.fpsNum = 24;
  vi.fpsDen = 1;
  vi.width = spec.variable_size ? 0 : spec.width;
  vi.height = spec.variable_size ? 0 : spec.height;
  vi.numFrames = spec.frames;
  // release() passes ownership to the host, whose source_free deletes the Source. The dependency
  // list is empty because no other node is read, and fmParallel is allowed because
  // source_get_frame only reads its data.
  return api->createVideoFilter2("LmxTestSource", &vi, source_get_frame, source_free, fmParallel,
                                 nullptr, 0, src.release(), core.get());
}

bool device_missing(const std::string& error) {
  // LMX_CREATE_OR_SKIP relies on this exact phrase: if the filters word the error differently, a
  // missing device counts as a plain failure.
  return error.find("no accelerator from the priority list is available") != std::string::npos;
}

std::expected<VSNode*, std::string> call_filter(const Core& core, VSPlugin* plugin,
                                                const char* function, VSNode* clip,
                                                const Args& args) {
  const VSAPI* api = core.api();
  Map in(api);
  // This takes over the caller's reference, so the caller must not free clip afterwards, even when
  // the call fails.
  api->mapConsumeNode(in.get(), "clip", clip, maAppend);
  // Appending means that a key repeated in args becomes an array, with its values in the order
  // given.
  for (const auto& arg : args) {
    if (const auto* i = std::get_if<int64_t>(&arg.value)) {
      api->mapSetInt(in.get(), arg.key.c_str(), *i, maAppend);
    } else if (const auto* d = std::get_if<double>(&arg.value)) {
      api->mapSetFloat(in.get(), arg.key.c_str(), *d, maAppend);
    } else {
      const auto& s = std::get<std::string>(arg.value);
      api->mapSetData(in.get(), arg.key.c_str(), s.data(), static_cast<int>(s.size()), dtUtf8,
                      maAppend);
    }
  }
  Map out = invoke(core, plugin, function, in);
  if (auto error = out.error()) return std::unexpected(*error);
  int err = 0;
  // mapGetNode returns a new reference, so the node outlives the map and the caller has to free
  // it.
  VSNode* node = api->mapGetNode(out.get(), "clip", 0, &err);
  if (err != 0 || node == nullptr) return std::unexpected(std::string("no clip in the result"));
  return node;
}

std::string call_error(const Core& core, VSPlugin* plugin, const char* function,
                       const ClipSpec& clip, const Args& args) {
  VSNode* source = make_clip(core, clip);
  if (source == nullptr) return "the test could not make its clip";
  // The source is consumed here on success and failure alike, which leaves only the result's node
  // to free.
  auto node = call_filter(core, plugin, function, source, args);
  if (!node) return node.error();
  core.api()->freeNode(*node);
  return "";
}

std::expected<FrameBytes, std::string> read_frame(const VSAPI* api, VSNode* node, int n) {
  char error[1024] = {};
  const VSFrame* frame = api->getFrame(n, node, error, sizeof error);
  if (frame == nullptr) return std::unexpected(std::string(error));
  FrameBytes out;
  const VSVideoFormat* f = api->getVideoFrameFormat(frame);
  // Packs the format into one comparable number: 8-bit integer YUV 4:2:0 gives 0x30080101.
  out.format_id =
      static_cast<uint32_t>((f->colorFamily << 28) | (f->sampleType << 24) |
                            (f->bitsPerSample << 16) | (f->subSamplingW << 8) | f->subSamplingH);
  out.width = api->getFrameWidth(frame, 0);
  out.height = api->getFrameHeight(frame, 0);
  for (int p = 0; p < f->numPlanes; ++p) {
    const int w = api->getFrameWidth(frame, p) * f->bytesPerSample;
    const int h = api->getFrameHeight(frame, p);
    const uint8_t* row = api->getReadPtr(frame, p);
    std::vector<uint8_t> bytes;
    for (int y = 0; y < h; ++y, row += api->getStride(frame, p)) {
      // Copying w bytes of each row leaves out the stride padding, whose contents would make equal
      // frames differ.
      bytes.insert(bytes.end(), row, row + w);
    }
    out.planes.push_back(std::move(bytes));
  }
  int err = 0;
  out.prop = api->mapGetInt(api->getFramePropertiesRO(frame), kFrameProp, 0, &err);
  // -1 marks a frame whose property was lost on the way through a filter.
  if (err != 0) out.prop = -1;
  api->freeFrame(frame);
  return out;
}

std::vector<FrameBytes> read_in_order(const VSAPI* api, VSNode* node,
                                      const std::vector<int>& order) {
  // There is one slot for each frame of the clip, whatever order holds; slots not read keep no
  // planes and prop -1.
  std::vector<FrameBytes> frames(static_cast<size_t>(api->getVideoInfo(node)->numFrames));
  for (int n : order) {
    auto f = read_frame(api, node, n);
    // f.error() may only be called on a failed read, which holds because gtest evaluates the
    // streamed text only when the expectation fails.
    EXPECT_TRUE(f) << "frame " << n << ": " << f.error();
    if (f) frames[static_cast<size_t>(n)] = std::move(*f);
  }
  return frames;
}

std::vector<int> ascending(int count) {
  std::vector<int> order(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) order[static_cast<size_t>(i)] = i;
  return order;
}

std::vector<FrameBytes> take_frames(const VSAPI* api, VSNode* node, int count) {
  // The result is as long as the clip, not count, so a smaller count leaves empty slots at the
  // end. The bytes are copies and stay valid once the node is freed.
  std::vector<FrameBytes> out = read_in_order(api, node, ascending(count));
  api->freeNode(node);
  return out;
}

// Compares byte by byte over a's length: b must be at least as long, and an empty a gives NaN.
double mse(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return sum / static_cast<double>(a.size());
}

std::vector<double> plane_psnr(const std::vector<FrameBytes>& a, const std::vector<FrameBytes>& b,
                               int bits) {
  const bool wide = bits > 8;
  const double peak = static_cast<double>((1 << bits) - 1);
  std::vector<double> out;
  for (size_t p = 0; p < 3; ++p) {
    // Squared error is pooled over all frames before the logarithm, so this is not the mean of
    // per-frame PSNRs. Each frame compared must hold three planes.
    double se = 0.0, n = 0.0;
    for (size_t f = 0; f < std::min(a.size(), b.size()); ++f) {
      const std::vector<uint8_t>& x = a[f].planes[p];
      const std::vector<uint8_t>& y = b[f].planes[p];
      // For two-byte samples the bound also covers i + 1, so a trailing odd byte is never read as
      // half a sample.
      for (size_t i = 0; i + (wide ? 1 : 0) < std::min(x.size(), y.size()); i += wide ? 2 : 1) {
        // The low byte comes first: 0x34 followed by 0x12 is 0x1234.
        const int u = wide ? (x[i] | x[i + 1] << 8) : x[i];
        const int v = wide ? (y[i] | y[i + 1] << 8) : y[i];
        se += static_cast<double>(u - v) * (u - v);
        n += 1.0;
      }
    }
    // The floor of 1e-12 keeps identical planes finite, at about 168 dB for 8 bits. No samples at
    // all give the same figure, so callers must check that frames were read.
    out.push_back(10.0 * std::log10(peak * peak / std::max(se / std::max(n, 1.0), 1e-12)));
  }
  return out;
}

}  // namespace lumivex::test
