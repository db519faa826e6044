/*
 * Supplies the expected answers for calls in which some argument can do nothing: calls with the
 * message that refuses them, calls with the message that only warns, and a table of arguments that
 * act in every call, each with its reason. It runs no filter itself; a test takes the lists, makes
 * the calls and compares the texts. The line between the first two lists mostly follows the value:
 * one that asks for an effect it cannot have is refused (sigma_scale=1.5 beside sigma), while one
 * that asks for nothing is warned about (sigma_scale=1 beside sigma). The messages are written out
 * in full, so a change of wording has to be made here too.
 */
#include "lumivex-vs/filters/inert_cases.hpp"

#include <array>

namespace lumivex::test::filters {

using namespace std::string_literals;

// Calls that must fail, each with its complete message. An entry holds the filter, the arguments
// and the text; the entry with channel_mode="yuv" also ends in true, as do the two in the warnings
// list, and no other entry does. Where removing either of two arguments would settle the conflict,
// the text offers both, as in "Remove sigma_scale or sigma".
std::vector<InertCase> inert_refusals() {
  // Numbers appear in the messages in their shortest form, so 2.0 is expected as
  // "chroma_strength=2" and 1.0 as "strength=1", while text is quoted as the script spelled it:
  // "Chroma" keeps its capital. Some entries need all three arguments: strength is idle only once
  // both luma_strength and chroma_strength are given, and flat_texture_cut only once flat_boost
  // and shadow_soften are both 1. The last entry gives a preset alone, yet its message names
  // variant="fast", the variant that preset selects.
  return {
      {"NLMeans",
       {{"channel_mode", "luma"}, {"chroma_strength", 2.0}},
       "chroma_strength=2 has no effect with channel_mode=\"luma\", which leaves the chroma "
       "planes as they are. Remove chroma_strength, or set channel_mode=\"lumachroma\" to "
       "denoise every plane"},
      {"NLMeans",
       {{"channel_mode", "Chroma"}, {"luma_strength", 0.5}},
       "luma_strength=0.5 has no effect with channel_mode=\"Chroma\", which leaves the luma "
       "plane as it is. Remove luma_strength, or set channel_mode=\"lumachroma\" to denoise "
       "every plane"},
      {"NLMeans",
       {{"strength", 1.0}, {"luma_strength", 0.5}, {"chroma_strength", 0.8}},
       "strength=1 has no effect with luma_strength=0.5 and chroma_strength=0.8, which set it "
       "for every plane this call denoises. Remove strength"},
      {"NLMeans",
       {{"sigma", 0.02}, {"sigma_scale", 1.5}},
       "sigma_scale=1.5 has no effect with sigma=0.02, which replaces the noise level the filter "
       "measures, which sigma_scale multiplies. Remove sigma_scale or sigma"},
      {"NLMeans",
       {{"temporal_radius", int64_t{0}}, {"motion_compensation", int64_t{1}}},
       "motion_compensation=1 has no effect with temporal_radius=0, which filters each frame "
       "alone: there are no neighbour frames to align. Remove motion_compensation, or give "
       "temporal_radius of 1 or more"},
      {"NL4D",
       {{"luma_strength", 0.5}},
       "luma_strength has no effect on nl4d, which has no NLM weighting pass to configure. Remove "
       "luma_strength=0.5; NL4D's strength of the luma plane is luma_lambda_ht, its hard "
       "threshold (default 4.158, higher removes more noise), as in luma_lambda_ht=5"},
      {"NL4D",
       {{"chroma_strength", 0.5}},
       "chroma_strength has no effect on nl4d, which has no NLM weighting pass to configure. "
       "Remove chroma_strength=0.5; NL4D's strength of the chroma planes is chroma_lambda_ht, its "
       "hard threshold (default 3.234, higher removes more noise), as in chroma_lambda_ht=4"},
      {"NL4D",
       {{"channel_mode", "luma"}, {"chroma_lambda_ht", 2.0}},
       "chroma_lambda_ht=2 has no effect with channel_mode=\"luma\", which leaves the chroma "
       "planes as they are. Remove chroma_lambda_ht, or set channel_mode=\"lumachroma\" to "
       "denoise every plane"},
      {"NL4D",
       {{"channel_mode", "chroma"}, {"luma_lambda_ht", 2.0}},
       "luma_lambda_ht=2 has no effect with channel_mode=\"chroma\", which leaves the luma plane "
       "as it is. Remove luma_lambda_ht, or set channel_mode=\"lumachroma\" to denoise every "
       "plane"},
      {"NL4D",
       {{"lambda_ht", 3.0}, {"luma_lambda_ht", 2.0}, {"chroma_lambda_ht", 2.5}},
       "lambda_ht=3 has no effect with luma_lambda_ht=2 and chroma_lambda_ht=2.5, which set it "
       "for every plane this call denoises. Remove lambda_ht"},
      {"NL4D",
       {{"sigma", 0.02}, {"sigma_scale", 1.5}},
       "sigma_scale=1.5 has no effect with sigma=0.02, which replaces the noise level the filter "
       "measures, which sigma_scale multiplies. Remove sigma_scale or sigma"},
      {"NL4D",
       {{"sigma", 0.02}, {"noise_map", int64_t{1}}},
       "noise_map=1 has no effect with sigma=0.02, which replaces the noise level the filter "
       "measures, from which the noise map is built. Remove noise_map or sigma"},
      {"NL4D",
       {{"noise_map", int64_t{0}}, {"flat_boost", 2.0}},
       "flat_boost=2 has no effect with noise_map=0, which turns off the noise map it is a "
       "factor of. Remove flat_boost, or set noise_map=1"},
      {"NL4D",
       {{"noise_map", int64_t{0}}, {"chroma_flat_boost", 2.0}},
       "chroma_flat_boost=2 has no effect with noise_map=0, which turns off the noise map it is "
       "a factor of. Remove chroma_flat_boost, or set noise_map=1"},
      {"NL4D",
       {{"sigma", 0.02}, {"shadow_soften", 0.5}},
       "shadow_soften=0.5 has no effect with sigma=0.02, which replaces the noise level the "
       "filter measures, from which the noise map is built. Remove shadow_soften or sigma"},
      {"NL4D",
       {{"channel_mode", "chroma"}, {"flat_texture_cut", 0.5}},
       "flat_texture_cut=0.5 has no effect with channel_mode=\"chroma\", which leaves the luma "
       "plane, whose noise map it is a factor of, as it is. Remove flat_texture_cut, or set "
       "channel_mode=\"lumachroma\""},
      {"NL4D",
       {{"channel_mode", "luma"}, {"chroma_flat_boost", 2.0}},
       "chroma_flat_boost=2 has no effect with channel_mode=\"luma\", which has no chroma stream "
       "of its own: the flat chroma cells it boosts belong to the chroma planes denoised apart. "
       "Remove chroma_flat_boost, or set channel_mode=\"lumachroma\""},
      {"NL4D",
       {{"channel_mode", "yuv"}, {"chroma_flat_boost", 2.0}},
       "chroma_flat_boost=2 has no effect with channel_mode=\"yuv\", which has no chroma stream "
       "of its own: the flat chroma cells it boosts belong to the chroma planes denoised apart. "
       "Remove chroma_flat_boost, or set channel_mode=\"lumachroma\"",
       true},
      {"NL4D",
       {{"flat_boost", 1.0}, {"shadow_soften", 1.0}, {"flat_texture_cut", 0.5}},
       "flat_texture_cut=0.5 has no effect with flat_boost=1 and shadow_soften=1, which leave "
       "the luma noise map at 1 in every cell whatever the cut decides. Remove flat_texture_cut, "
       "or give flat_boost or shadow_soften another value"},
      {"NLMeans",
       {{"preset", "veryfast"s}, {"sigma", 0.02}},
       "sigma has no effect on nlmeans variant=\"fast\", which has no noise measurement to pin. "
       "Set variant=\"hq\" to use sigma, or remove sigma=0.02"},
  };
}

// Calls that run but must give this warning. Several are the harmless twins of refused calls, with
// the neutral value in place of an active one: flat_boost=1 for 2 with noise_map=0, or noise_map=0
// for 1 with sigma. Their advice is shorter, "Remove flat_boost" without the second way out. A
// value per plane with channel_mode="yuv" belongs here too, whereas chroma_flat_boost=2 with that
// mode is refused.
std::vector<InertCase> inert_warnings() {
  // The shared end of two messages. It starts with a blank and has no subject, because each entry
  // puts its own argument in front: preset="veryfast" or variant="fast". The figure 1.2 occurs in
  // it in two senses, as the default strength in code values and as the factor on the noise. For
  // noise of 10 the factors give 1.2 x 10 = 12 for a spatial call, the example in the text, and
  // 0.9 x 10 = 9 with neighbour frames.
  const std::string no_strength =
      " without strength filters with the default strength of 1.2 code values, which leaves a "
      "noisy clip nearly as it is. Give strength about 1.2 times the noise's standard "
      "deviation in 8-bit code values spatially and about 0.9 times with neighbour frames, as "
      "in strength=12 for noise of about 10 spatially";
  // The motion_compensation entry gives strength=15 so that the warning about calls without
  // strength does not apply to it as well. A preset is idle only when everything it sets is given:
  // variant, temporal_radius and search_radius for NLMeans, but just temporal_radius and
  // spatial_radius for NL4D. Leaving one of them out of an entry would give the preset something
  // to do again, and the warning would no longer be true.
  return {
      {"NLMeans",
       {{"prefilter", ""s}},
       "prefilter=\"\" names no prefilter, so the call runs without one. Remove prefilter, "
       "or name one, as in prefilter=\"bilateral:1.5,0.05\""},
      {"NLMeans",
       {{"preset", "veryfast"s}, {"strength", 15.0}, {"motion_compensation", int64_t{0}}},
       "motion_compensation=0 has no effect with preset=\"veryfast\", which filters each "
       "frame alone: there are no neighbour frames to align. Remove motion_compensation"},
      {"NLMeans",
       {{"preset", "slow"s},
        {"variant", "hq"s},
        {"temporal_radius", int64_t{2}},
        {"search_radius", int64_t{2}}},
       "preset=\"slow\" has no effect with variant, temporal_radius and search_radius given, "
       "which are all it sets. Remove preset, or one of the three"},
      {"NLMeans",
       {{"sigma", 0.02}, {"sigma_scale", 1.0}},
       "sigma_scale=1 has no effect with sigma=0.02, which replaces the noise level the "
       "filter measures, which sigma_scale multiplies. Remove sigma_scale"},
      // Not an argument that does nothing, but a call that does: the
      // default strength barely touches visible noise.
      {"NLMeans", {{"preset", "veryfast"s}}, "preset=\"veryfast\"" + no_strength},
      {"NLMeans",
       {{"variant", "fast"s}, {"temporal_radius", int64_t{1}}},
       "variant=\"fast\"" + no_strength},
      // A per-plane value with channel_mode="yuv" has always been taken.
      {"NLMeans",
       {{"channel_mode", "yuv"s}, {"luma_strength", 0.5}},
       "luma_strength=0.5 has no effect with channel_mode=\"yuv\", which denoises the three "
       "planes as one stream with strength. Give strength instead, or set "
       "channel_mode=\"lumachroma\" for a value per plane",
       true},
      {"NL4D",
       {{"sigma", 0.04}, {"noise_map", int64_t{0}}},
       "noise_map=0 has no effect with sigma=0.04, which replaces the noise level the filter "
       "measures, from which the noise map is built. Remove noise_map"},
      {"NL4D",
       {{"preset", "slow"s}, {"temporal_radius", int64_t{2}}, {"spatial_radius", int64_t{9}}},
       "preset=\"slow\" has no effect with temporal_radius and spatial_radius given, which "
       "are all it sets. Remove preset, or one of the two"},
      {"NL4D",
       {{"noise_map", int64_t{0}}, {"flat_boost", 1.0}},
       "flat_boost=1 has no effect with noise_map=0, which turns off the noise map it is a "
       "factor of. Remove flat_boost"},
      {"NL4D",
       {{"sigma", 0.04}, {"shadow_soften", 1.0}},
       "shadow_soften=1 has no effect with sigma=0.04, which replaces the noise level the "
       "filter measures, from which the noise map is built. Remove shadow_soften"},
      {"NL4D",
       {{"channel_mode", "luma"s}, {"chroma_flat_boost", 1.0}},
       "chroma_flat_boost=1 has no effect with channel_mode=\"luma\", which has no chroma "
       "stream of its own: the flat chroma cells it boosts belong to the chroma planes "
       "denoised apart. Remove chroma_flat_boost"},
      {"NL4D",
       {{"flat_boost", 1.0}, {"shadow_soften", 1.0}, {"flat_texture_cut", 1.0}},
       "flat_texture_cut=1 has no effect with flat_boost=1 and shadow_soften=1, which leave "
       "the luma noise map at 1 in every cell whatever the cut decides. Remove "
       "flat_texture_cut"},
      {"NL4D",
       {{"channel_mode", "yuv"s}, {"chroma_lambda_ht", 2.0}},
       "chroma_lambda_ht=2 has no effect with channel_mode=\"yuv\", which denoises the three "
       "planes as one stream with lambda_ht. Give lambda_ht instead, or set "
       "channel_mode=\"lumachroma\" for a value per plane",
       true},
  };
}

// Arguments for which no idle call can be written, each with the reason. Rows are per filter, as
// the same name can differ between them: sigma is listed for NL4D, but for NLMeans it is idle with
// the fast variant and stands among the refusals. An argument that becomes idle in some
// combination has to leave this table and get an entry in one of the lists above.
std::span<const ActsInEveryCall> acts_in_every_call() {
  // It has to be static: the span returned only points at the array, and a local one would be gone
  // when the function returns. The array's length is deduced from its rows, so a new row needs no
  // count, but each must name its type for the deduction to work.
  static constexpr std::array kActs = {
      ActsInEveryCall{"NLMeans", "channel_mode", "it chooses the planes the call denoises"},
      ActsInEveryCall{"NLMeans", "device", "it chooses where the filter runs"},
      ActsInEveryCall{"NLMeans", "accelerators", "it chooses where the filter runs"},
      ActsInEveryCall{"NLMeans", "search_radius", "every variant and mode searches its window"},
      ActsInEveryCall{"NLMeans", "patch_radius", "every variant and mode compares its patches"},
      ActsInEveryCall{"NLMeans", "temporal_radius", "it sets the window of every call"},
      ActsInEveryCall{"NL4D", "channel_mode", "it chooses the planes the call denoises"},
      ActsInEveryCall{"NL4D", "device", "it chooses where the filter runs"},
      ActsInEveryCall{"NL4D", "accelerators", "it chooses where the filter runs"},
      ActsInEveryCall{"NL4D", "temporal_radius", "it sets the window every group follows"},
      ActsInEveryCall{"NL4D", "sigma", "it replaces the noise level every threshold follows"},
      ActsInEveryCall{"NL4D", "lambda_ht_scale",
                      "it multiplies every plane's threshold, given or the default"},
      ActsInEveryCall{"NL4D", "spatial_radius", "every group's spatial search has it"},
      ActsInEveryCall{"NL4D", "refine", "every trajectory search has it"},
      ActsInEveryCall{"NL4D", "pooled_threshold", "it chooses every group's threshold"},
  };
  return kActs;
}

}  // namespace lumivex::test::filters
