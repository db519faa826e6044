/*
 * Reads a YUV4MPEG2 file into a Clip and writes a Clip back, with one table of colour spaces
 * serving both directions. Reading takes the header line first, because width, height, subsampling
 * and depth together decide how many bytes each plane of a frame holds; the frames then follow
 * until the stream ends. Writing searches the same table by format instead of by tag. Failures
 * detected in the file's content or the streams come back as a text in the std::expected, not as a
 * partial clip.
 */
#include "y4m.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

namespace lmx_denoise {
namespace {

// One row ties a header tag to its sample layout. ss_w and ss_h are shifts, so 1 halves the chroma
// width or height and 0 keeps it: 4:2:2 is 1 and 0.
struct ColourSpace {
  std::string_view tag;
  int ss_w, ss_h, bits;
  bool gray;
};

// The tag of a format is the first entry that matches it.
constexpr ColourSpace kSpaces[] = {
    {.tag = "420jpeg", .ss_w = 1, .ss_h = 1, .bits = 8, .gray = false},
    {.tag = "420", .ss_w = 1, .ss_h = 1, .bits = 8, .gray = false},
    {.tag = "420mpeg2", .ss_w = 1, .ss_h = 1, .bits = 8, .gray = false},
    {.tag = "420paldv", .ss_w = 1, .ss_h = 1, .bits = 8, .gray = false},
    {.tag = "422", .ss_w = 1, .ss_h = 0, .bits = 8, .gray = false},
    {.tag = "444", .ss_w = 0, .ss_h = 0, .bits = 8, .gray = false},
    {.tag = "420p10", .ss_w = 1, .ss_h = 1, .bits = 10, .gray = false},
    {.tag = "422p10", .ss_w = 1, .ss_h = 0, .bits = 10, .gray = false},
    {.tag = "444p10", .ss_w = 0, .ss_h = 0, .bits = 10, .gray = false},
    {.tag = "420p12", .ss_w = 1, .ss_h = 1, .bits = 12, .gray = false},
    {.tag = "422p12", .ss_w = 1, .ss_h = 0, .bits = 12, .gray = false},
    {.tag = "444p12", .ss_w = 0, .ss_h = 0, .bits = 12, .gray = false},
    {.tag = "420p16", .ss_w = 1, .ss_h = 1, .bits = 16, .gray = false},
    {.tag = "422p16", .ss_w = 1, .ss_h = 0, .bits = 16, .gray = false},
    {.tag = "444p16", .ss_w = 0, .ss_h = 0, .bits = 16, .gray = false},
    {.tag = "mono", .ss_w = 0, .ss_h = 0, .bits = 8, .gray = true},
    {.tag = "mono10", .ss_w = 0, .ss_h = 0, .bits = 10, .gray = true},
    {.tag = "mono12", .ss_w = 0, .ss_h = 0, .bits = 12, .gray = true},
    {.tag = "mono16", .ss_w = 0, .ss_h = 0, .bits = 16, .gray = true},
};

}  // namespace

std::expected<Clip, std::string> read_y4m(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  std::string header;
  std::getline(in, header);
  if (!header.starts_with("YUV4MPEG2")) return std::unexpected(path.string() + " is not YUV4MPEG2");
  Clip clip;
  ClipFormat& f = clip.format;
  std::string colour = "420jpeg";
  // The signature is 9 characters long, so the words after it begin at index 9. Each is a
  // one-letter key with its value attached, as in W1920; keys not tested below are skipped.
  std::istringstream words(header.substr(9));
  std::string word;
  while (words >> word) {
    const char key = word[0];
    const std::string value = word.substr(1);
    if (key == 'W') f.width = std::stoi(value);
    if (key == 'H') f.height = std::stoi(value);
    if (key == 'C') colour = value;
    // A rate that is not two numbers, or has a zero denominator, becomes 25:1. sscanf may already
    // have stored one of the two, so both are set again.
    if (key == 'F') {
      if (std::sscanf(value.c_str(), "%d:%d", &f.fps_num, &f.fps_den) != 2 || f.fps_den == 0) {
        f.fps_num = 25;
        f.fps_den = 1;
      }
    }
  }
  if (f.width <= 0 || f.height <= 0) return std::unexpected(path.string() + ": no frame size");
  bool known = false;
  // Tags are compared whole, so 420p10 cannot be taken for 420 and read at the wrong depth.
  for (const auto& s : kSpaces) {
    if (s.tag == colour) {
      f.ss_w = s.ss_w, f.ss_h = s.ss_h, f.bits = s.bits, f.gray = s.gray;
      known = true;
      break;
    }
  }
  if (!known) return std::unexpected(path.string() + ": unsupported colour space C" + colour);
  std::string frame_header;
  // Planes are read by exact size, which leaves the stream at the next FRAME line. Only the start
  // of that line is checked, so parameters after FRAME are accepted and dropped.
  while (std::getline(in, frame_header)) {
    if (!frame_header.starts_with("FRAME")) {
      return std::unexpected(path.string() + ": expected FRAME, found " +
                             frame_header.substr(0, 16));
    }
    Frame frame;
    for (int p = 0; p < f.planes(); ++p) {
      std::vector<uint8_t> plane(f.plane_bytes(p));
      if (!in.read(reinterpret_cast<char*>(plane.data()),
                   static_cast<std::streamsize>(plane.size()))) {
        // The number is the count of complete frames before this one, so it starts at zero: a file
        // cut inside its third frame reports frame 2.
        return std::unexpected(path.string() + ": truncated frame " +
                               std::to_string(clip.frames.size()));
      }
      frame.push_back(std::move(plane));
    }
    clip.frames.push_back(std::move(frame));
  }
  if (clip.frames.empty()) return std::unexpected(path.string() + " holds no frame");
  return clip;
}

std::expected<void, std::string> write_y4m(const std::filesystem::path& path, const Clip& clip) {
  const ClipFormat& f = clip.format;
  std::string_view colour;
  // Several tags share one layout and the first wins. A clip read as 420mpeg2 is therefore written
  // as 420jpeg, since only shifts, depth and gray are compared.
  for (const auto& s : kSpaces) {
    if (s.ss_w == f.ss_w && s.ss_h == f.ss_h && s.bits == f.bits && s.gray == f.gray) {
      colour = s.tag;
      break;
    }
  }
  if (colour.empty()) return std::unexpected(std::string("no YUV4MPEG2 colour space for the clip"));
  std::ofstream out(path, std::ios::binary);
  if (!out) return std::unexpected("cannot write " + path.string());
  out << "YUV4MPEG2 W" << f.width << " H" << f.height << " F" << f.fps_num << ":" << f.fps_den
      << " Ip A1:1 C" << colour << "\n";
  for (const Frame& frame : clip.frames) {
    out << "FRAME\n";
    for (const auto& plane : frame) {
      out.write(reinterpret_cast<const char*>(plane.data()),
                static_cast<std::streamsize>(plane.size()));
    }
  }
  if (!out) return std::unexpected("write to " + path.string() + " failed");
  return {};
}

}  // namespace lmx_denoise
