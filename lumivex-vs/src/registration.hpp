// The two filters as the host registers them: names, argument strings, and
// the create, frame and free callbacks that the host calls.
//
// Owns: NlmeansFunction, Nl4dFunction (the registration records, alive for
// the life of the process) and register_filters. Depends on: the host's API v4
// header, filter.hpp, host_args.hpp, host_log.hpp, raw_params.hpp. Thread
// safety: the host may call the create callbacks from any thread; they share
// no mutable state. No exception leaves a callback: every failure reaches the
// host as its error text.
#pragma once

#include <VapourSynth4.h>

#include <memory>

namespace lumivex::vs {

inline constexpr char kNlmeansArgs[] =
    "clip:vnode;strength:float:opt;variant:data:opt;preset:data:opt;prefilter:data:opt;"
    "channel_mode:data:opt;luma_strength:float:opt;chroma_strength:float:opt;device:data:opt;"
    "accelerators:data:opt;search_radius:int:opt;patch_radius:int:opt;temporal_radius:int:opt;"
    "sigma:float:opt;sigma_scale:float:opt;motion_compensation:int:opt;";

inline constexpr char kNl4dArgs[] =
    "clip:vnode;preset:data:opt;channel_mode:data:opt;luma_strength:float:opt;"
    "chroma_strength:float:opt;luma_lambda_ht:float:opt;chroma_lambda_ht:float:opt;"
    "device:data:opt;accelerators:data:opt;temporal_radius:int:opt;sigma:float:opt;"
    "sigma_scale:float:opt;lambda_ht:float:opt;lambda_ht_scale:float:opt;spatial_radius:int:opt;"
    "refine:int:opt;noise_map:int:opt;flat_boost:float:opt;chroma_flat_boost:float:opt;"
    "shadow_soften:float:opt;flat_texture_cut:float:opt;pooled_threshold:int:opt;";

inline constexpr char kReturnType[] = "clip:vnode;";

static_assert(sizeof(kNlmeansArgs) - 1 == 325);
static_assert(sizeof(kNl4dArgs) - 1 == 478);

class Denoise;

// Registers "NLMeans" and then "NL4D" with the plug-in.
void register_filters(VSPlugin* plugin, const VSPLUGINAPI* vspapi) noexcept;

// Hands a created instance to the host as a parallel video filter named
// `name`, with the instance's frame and free callbacks; the new clip goes
// into `out`.
void hand_to_host(VSMap* out, const char* name, std::unique_ptr<Denoise> instance, VSCore* core,
                  const VSAPI* api);

}  // namespace lumivex::vs
