#include "raw_params.hpp"

#include <fmt/format.h>

#include <utility>

#include "as_written.hpp"
#include "lumivex/core/support/ascii_case.hpp"
#include "lumivex/core/support/utf8.hpp"
#include "lumivex/core/support/white_space.hpp"

namespace lumivex::vs {
namespace {

// A value each text argument takes, for the refusals that ask for another.
std::string_view example_of(std::string_view name) {
  if (name == "variant") return "hq";
  if (name == "preset") return "base";
  if (name == "prefilter") return "bilateral:1.5,0.05";
  if (name == "channel_mode") return "lumachroma";
  if (name == "device") return "default";
  return "vulkan";
}

std::optional<bool> as_switch(const std::optional<int64_t>& value) {
  if (!value) return std::nullopt;
  return *value != 0;
}

}  // namespace

Result<std::optional<std::string>> opt_string(const std::optional<HostBytes>& bytes,
                                              std::string_view name) {
  if (!bytes) return std::optional<std::string>{};
  std::string text(*bytes);
  if (!core::is_valid_utf8(text)) {
    return fail(fmt::format("{} must be valid UTF-8, got {}. Write it in UTF-8, as in {}", name,
                            written(name, text), written(name, example_of(name))));
  }
  return std::optional<std::string>(std::move(text));
}

std::vector<std::string> opt_accelerators(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const std::string_view trimmed = core::trim_unicode_white_space(piece);
    if (!trimmed.empty()) out.emplace_back(trimmed);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

Result<std::vector<core::Accelerator>> accelerators_from_names(
    const std::vector<std::string>& names, std::string_view as_given) {
  std::vector<core::Accelerator> out;
  out.reserve(names.size());
  // Matched ignoring ASCII case, as every text argument is.
  for (const auto& name : names) {
    if (core::equals_ignoring_ascii_case(name, "cuda")) {
      out.push_back(core::Accelerator::Cuda);
    } else if (core::equals_ignoring_ascii_case(name, "vulkan")) {
      out.push_back(core::Accelerator::Vulkan);
    } else {
      return fail(fmt::format(
          "invalid accelerator '{}': Matching variant not found. {} takes a comma-separated list "
          "of cuda and vulkan, as in accelerators=\"cuda,vulkan\" (the default)",
          shown_unquoted(name), written("accelerators", as_given)));
    }
  }
  return out;
}

Result<RawParams> raw_params(const HostArgs& args) {
  RawParams raw;
  // The texts in this order, so the first invalid one is the one reported.
  struct Text {
    const std::optional<HostBytes>& bytes;
    const char* name;
    std::optional<std::string>* into;
  };
  std::optional<std::string> accelerators_text;
  const Text texts[] = {
      {.bytes = args.variant, .name = "variant", .into = &raw.variant},
      {.bytes = args.preset, .name = "preset", .into = &raw.preset},
      {.bytes = args.prefilter, .name = "prefilter", .into = &raw.prefilter},
      {.bytes = args.channel_mode, .name = "channel_mode", .into = &raw.channel_mode},
      {.bytes = args.device, .name = "device", .into = &raw.device},
      {.bytes = args.accelerators, .name = "accelerators", .into = &accelerators_text},
  };
  for (const auto& text : texts) {
    auto value = opt_string(text.bytes, text.name);
    if (!value) return std::unexpected(std::move(value.error()));
    *text.into = std::move(*value);
  }
  if (accelerators_text) {
    auto names = opt_accelerators(*accelerators_text);
    if (names.empty()) {
      return fail(
          fmt::format("accelerators must name at least one accelerator when set, got {}. Write "
                      "accelerators=\"vulkan\", or leave accelerators out for \"cuda,vulkan\"",
                      written("accelerators", *accelerators_text)));
    }
    raw.accelerators = std::move(names);
    raw.accelerators_written = *accelerators_text;
  }
  raw.motion_compensation = as_switch(args.motion_compensation);
  raw.noise_map = as_switch(args.noise_map);
  raw.pooled_threshold = as_switch(args.pooled_threshold);

  raw.strength = args.strength;
  raw.luma_strength = args.luma_strength;
  raw.chroma_strength = args.chroma_strength;
  raw.luma_lambda_ht = args.luma_lambda_ht;
  raw.chroma_lambda_ht = args.chroma_lambda_ht;
  raw.search_radius = args.search_radius;
  raw.patch_radius = args.patch_radius;
  raw.temporal_radius = args.temporal_radius;
  raw.sigma = args.sigma;
  raw.sigma_scale = args.sigma_scale;
  raw.lambda_ht = args.lambda_ht;
  raw.lambda_ht_scale = args.lambda_ht_scale;
  raw.spatial_radius = args.spatial_radius;
  raw.refine = args.refine;
  raw.flat_boost = args.flat_boost;
  raw.chroma_flat_boost = args.chroma_flat_boost;
  raw.shadow_soften = args.shadow_soften;
  raw.flat_texture_cut = args.flat_texture_cut;
  return raw;
}

}  // namespace lumivex::vs
