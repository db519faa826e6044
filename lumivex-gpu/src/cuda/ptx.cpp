// PTX blob checks; see ptx.hpp.
#include "cuda/ptx.hpp"

namespace lumivex::gpu::cuda {

namespace {

// The first line that is neither blank nor a // comment.
std::string_view first_statement(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Carriage returns count as blank, so text with Windows line ends is read the same way.
    const size_t start = line.find_first_not_of(" \t\r");
    if (start != std::string_view::npos && line.substr(start, 2) != "//") {
      return line.substr(start);
    }
    // When the last line has no newline, `end` is the text's size, so this moves past it and the
    // loop stops.
    pos = end + 1;
  }
  return {};
}

}  // namespace

GpuResult<std::string> ptx_for_kernel(std::span<const std::byte> blob, std::string_view name) {
  const std::string_view text(reinterpret_cast<const char*>(blob.data()), blob.size());
  auto refuse = [&](const char* why) {
    return fault(GpuFault::Kind::Compile,
                 "compiled kernel " + std::string(name) + " is not usable PTX: " + why);
  };
  // The result is handed on as a NUL-terminated string, so an inner NUL would cut it short for its
  // reader.
  if (text.find('\0') != std::string_view::npos) return refuse("it contains NUL bytes");
  // Searching backwards from position 0 tests the prefix alone. An empty blob gives an empty
  // statement and is refused here.
  if (first_statement(text).rfind(".version ", 0) != 0) return refuse("no .version header");
  if (text.find(".target ") == std::string_view::npos) return refuse("no .target line");
  // The parenthesis ends the name, so asking for `blur` does not match `.entry blur2(`.
  const std::string entry = ".entry " + std::string(name) + "(";
  if (text.find(entry) == std::string_view::npos) return refuse("no entry point of that name");
  return std::string(text);
}

}  // namespace lumivex::gpu::cuda
