// The arguments of either filter as read from the host, before validation.
//
// Owns: RawParams, HostBytes, AcceleratorList, raw_params, opt_string,
// opt_accelerators and the conversion of accelerator names. Depends on: the
// engine's Accelerator and error types and its UTF-8 check, and (in its
// source) the argument table; never on the host's API (the create callbacks
// read the host's map and hand the values here). Thread safety: pure
// functions over plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumivex/core/accelerate.hpp"
#include "lumivex/error.hpp"

namespace lumivex::vs {

// A data argument as the host hands it: any bytes, NUL included.
using HostBytes = std::string_view;

// The accelerators argument: its entries, and the text as the script gave
// it, for messages.
struct AcceleratorList {
  std::vector<std::string> names;  // at least one entry
  std::string written;
};

// One optional value per argument of either filter, in the order of the
// registered argument strings; the other filter's arguments stay absent.
// Each field is filled by its row of kArguments (arguments.hpp), which a
// field without one fails to compile.
struct RawParams {
  std::optional<double> strength;
  std::optional<std::string> variant;
  std::optional<std::string> preset;
  std::optional<std::string> prefilter;
  std::optional<std::string> channel_mode;
  std::optional<double> luma_strength;
  std::optional<double> chroma_strength;
  std::optional<double> luma_lambda_ht;
  std::optional<double> chroma_lambda_ht;
  std::optional<std::string> device;
  std::optional<AcceleratorList> accelerators;
  std::optional<int64_t> search_radius;
  std::optional<int64_t> patch_radius;
  std::optional<int64_t> temporal_radius;
  std::optional<double> sigma;
  std::optional<double> sigma_scale;
  std::optional<bool> motion_compensation;
  std::optional<double> lambda_ht;
  std::optional<double> lambda_ht_scale;
  std::optional<int64_t> spatial_radius;
  std::optional<int64_t> refine;
  std::optional<bool> noise_map;
  std::optional<double> flat_boost;
  std::optional<double> chroma_flat_boost;
  std::optional<double> shadow_soften;
  std::optional<double> flat_texture_cut;
  std::optional<bool> pooled_threshold;
};

// The values exactly as read from the host's map (arguments.hpp).
struct HostArgs;

// Checks the texts (UTF-8, in argument order, then the accelerator list) and
// turns the switches into booleans, each argument as its row of kArguments
// says.
Result<RawParams> raw_params(const HostArgs& args);

// Absent stays absent; present bytes must be UTF-8 ("{name} must be valid
// UTF-8", then the bytes as given and `example` to write instead).
Result<std::optional<std::string>> opt_string(const std::optional<HostBytes>& bytes,
                                              std::string_view name, std::string_view example);

// Splits at every ",", trims Unicode white space from each piece and drops
// pieces left empty. Duplicates stay. The text must be valid UTF-8.
std::vector<std::string> opt_accelerators(std::string_view text);

// "cuda" and "vulkan", ignoring ASCII case, in the given order. `written` is
// the accelerators text as the script gave it, for the refusal.
Result<std::vector<core::Accelerator>> accelerators_from_names(
    const std::vector<std::string>& names, std::string_view written = {});

}  // namespace lumivex::vs
