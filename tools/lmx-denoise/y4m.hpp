// YUV4MPEG2 files: the planar formats the host knows (4:2:0, 4:2:2, 4:4:4 at
// 8 to 16 bits, and mono), read whole into memory and written back.
//
// Owns: read_y4m, write_y4m. Depends on: clip.hpp. Thread safety: none needed
// (one call per file).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "clip.hpp"

namespace lmx_denoise {

std::expected<Clip, std::string> read_y4m(const std::filesystem::path& path);

// Writes the header and frames; fails with a text.
std::expected<void, std::string> write_y4m(const std::filesystem::path& path, const Clip& clip);

}  // namespace lmx_denoise
