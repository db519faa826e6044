// A clip held in memory: planar YUV frames of one format, as read from a
// YUV4MPEG2 file or made from a photograph, and what is measured on them.
//
// Owns: Clip, ClipFormat, luma_only_clip, psnr. Depends on: the standard
// library only.
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lmx_denoise {

struct ClipFormat {
  int width = 0;
  int height = 0;
  int bits = 8;  // 8, 10, 12, 16
  int ss_w = 1;  // chroma subsampling as shifts
  int ss_h = 1;
  bool gray = false;
  int fps_num = 25;
  int fps_den = 1;

  int planes() const { return gray ? 1 : 3; }
  int bytes_per_sample() const { return bits > 8 ? 2 : 1; }
  int plane_width(int p) const { return p == 0 ? width : (width + (1 << ss_w) - 1) >> ss_w; }
  int plane_height(int p) const { return p == 0 ? height : (height + (1 << ss_h) - 1) >> ss_h; }
  size_t plane_bytes(int p) const {
    return static_cast<size_t>(plane_width(p)) * plane_height(p) * bytes_per_sample();
  }
};

// One frame: its planes, rows back to back, 16-bit samples low byte first.
using Frame = std::vector<std::vector<uint8_t>>;

struct Clip {
  ClipFormat format;
  std::vector<Frame> frames;
};

// A YUV 4:2:0 8-bit clip of width x height whose luma planes are `luma`, one
// per frame, and whose chroma is flat mid-grey.
Clip luma_only_clip(int width, int height, const std::vector<std::vector<uint8_t>>& luma);

// Peak signal-to-noise ratio in dB of b against the reference a over the
// given planes of every frame; infinite for equal clips.
double psnr(const Clip& a, const Clip& b, int first_plane, int last_plane);

}  // namespace lmx_denoise
