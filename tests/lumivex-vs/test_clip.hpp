// Source clips for the host tests: a tiny source filter of the tests' own,
// created straight in the test's core, that makes clips of any format the
// host knows with deterministic content and noise, plus helpers to call the
// lumivex filters and read frames back.
//
// Owns: ClipSpec, lone_window, make_clip, Args, call_filter, FrameBytes, read_frame,
// read_in_order, ascending, take_frames and mse.
// Depends on: the host's API v4 header and tests/lumivex-vs/host_fixture; never on
// lumivex libraries. Thread safety: the source filter is parallel and
// stateless (content is a pure function of frame, plane and position);
// helpers follow the host's rules.
#pragma once

#include <VapourSynth4.h>

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "quality/fine_colour.hpp"

namespace lumivex::test {

// What a test clip's frames show.
enum class Scene : uint8_t {
  // A smooth gradient with a bright square that moves a pixel a frame.
  Gradient,
  // For the noise map: in luma, flat regions at three levels (0.2 left, 0.45
  // in the middle, 0.75 top right) whose edges run through 8 x 8 cells, and a
  // dark textured corner (bottom right, about 0.3); in chroma the same regions
  // at other levels. Still.
  Regions,
  // Pure red and blue cells of 7 x 5 pixels in turn, as BT.601 YUV (full
  // range, or limited with `limited_range`), chroma averaged over the pixels
  // each subsampled sample covers (or, with `camera`, sampled at the first
  // of them); moved by (pan_x, pan_y) pixels a frame.
  Cells,
  // ClipSpec::fine: saturated detail a few pixels wide (cells, stripes,
  // strokes) filmed as a camera films it, the benchmarks' scenes.
  Fine,
};

struct ClipSpec {
  Scene scene = Scene::Gradient;
  int pan_x = 0;  // Cells: pixels the picture moves a frame
  int pan_y = 0;
  bool limited_range = false;  // Cells
  // Scene::Fine's picture, moved by (pan_x, pan_y) a frame; its noise is
  // Gaussian of deviation `noise` x kNoiseDeviation, as the others'.
  quality::FineScene fine;
  // Cells as a camera films them: a subsampled plane takes the moved scene
  // at the even luma positions, so an odd motion moves chroma by half a
  // sample and alternate frames sample the other rows; and the noise is
  // Gaussian (unbounded, so it reaches the range's limits as a sensor's does).
  bool camera = false;
  // Every frame shows frame 0, noise and all (a held picture).
  bool held = false;
  // The noise's deviation at a sample of level v is noise x (0.2 + 1.8 v),
  // as a sensor's grows with the light, instead of noise everywhere.
  bool brightness_noise = false;
  int color_family = cfYUV;
  int sample_type = stInteger;
  int bits = 8;
  int ss_w = 1;
  int ss_h = 1;
  int width = 32;
  int height = 24;
  int frames = 6;
  // Declares width and height 0; frames alternate between two sizes.
  bool variable_size = false;
  // Declares an undefined format; frames are YUV 4:2:0 8-bit.
  bool variable_format = false;
  // Seed of the noise; clips with equal specs have equal frames.
  uint32_t seed = 1;
  // Noise amplitude in full-scale units (0: the clean clip); the noise's
  // standard deviation is kNoiseDeviation times it.
  double noise = 0.03;
  // This frame fails with kSourceError instead of being made (-1: none).
  int fail_frame = -1;
};

inline constexpr char kSourceError[] = "test source: frame withheld";

// The standard deviation of the source's noise at amplitude 1 (a scaled sum
// of four uniform values): amplitude s / kNoiseDeviation gives deviation s.
inline constexpr double kNoiseDeviation = 0.98149;

ClipSpec yuv(int bits, int ss_w, int ss_h);

// `spec` at 160x96 as a clip whose every window holds its centre's copies
// alone: a picture held for 4 frames, or (held false) a clip of one frame.
ClipSpec lone_window(ClipSpec spec, bool held);

// The frame property every test frame carries: its frame number.
inline constexpr char kFrameProp[] = "LmxTestFrame";

// Test source instances not yet freed by the host, in this process.
int sources_alive();

// A new node of the clip; the caller owns it (freeNode).
VSNode* make_clip(const Core& core, const ClipSpec& spec);

// The arguments of one filter call: name and value, in order.
struct Arg {
  std::string key;
  std::variant<int64_t, double, std::string> value;
};
using Args = std::vector<Arg>;

// Calls lmx.<function> with the clip (consumed) and args; the node of the
// result or the host's error text.
std::expected<VSNode*, std::string> call_filter(const Core& core, VSPlugin* plugin,
                                                const char* function, VSNode* clip,
                                                const Args& args);

// Whether a filter call's error says that no accelerator opened on this
// machine (a labelled test then skips, or fails under CI=true).
bool device_missing(const std::string& error);

// For a configuration the test expects to be accepted: `var` is the result
// of a filter call (`expr`), whose creation may fail only for want of a device
// (a skip on a developer's machine, a failure under CI); any other refusal
// fails the test.
#define LMX_CREATE_OR_SKIP(var, expr)                   \
  auto var = (expr);                                    \
  if (!var) {                                           \
    if (::lumivex::test::device_missing(var.error())) { \
      LMX_MISSING(var.error());                         \
      return;                                           \
    }                                                   \
    FAIL() << var.error();                              \
  }

// The error text of a filter call, or "" when it succeeded (the node is
// released).
std::string call_error(const Core& core, VSPlugin* plugin, const char* function,
                       const ClipSpec& clip, const Args& args);

// All planes of one frame, rows without stride padding, and its property.
struct FrameBytes {
  std::vector<std::vector<uint8_t>> planes;
  int64_t prop = -1;
  int width = 0;
  int height = 0;
  uint32_t format_id = 0;
  friend bool operator==(const FrameBytes&, const FrameBytes&) = default;
};

// Frame n of the node through the host's getFrame; the host's text on failure.
std::expected<FrameBytes, std::string> read_frame(const VSAPI* api, VSNode* node, int n);

// Frames of the node read in `order` (repeats allowed) and kept at their
// numbers; a failed read fails the test and leaves its slot empty.
std::vector<FrameBytes> read_in_order(const VSAPI* api, VSNode* node,
                                      const std::vector<int>& order);

// 0, 1, ..., count - 1.
std::vector<int> ascending(int count);

// Frames 0 to count - 1 of the node, read in order (read_in_order); the node
// is freed.
std::vector<FrameBytes> take_frames(const VSAPI* api, VSNode* node, int count);

// Mean squared difference of two planes of equal size, in sample units.
double mse(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// PSNR of each plane (Y, U, V) over every frame, of samples of `bits` (two
// bytes each above 8).
std::vector<double> plane_psnr(const std::vector<FrameBytes>& a, const std::vector<FrameBytes>& b,
                               int bits = 8);

}  // namespace lumivex::test
