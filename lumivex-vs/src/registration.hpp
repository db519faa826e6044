// The two filters as the host registers them: names, argument strings (made
// from the argument table), and the create, frame and free callbacks that
// the host calls.
//
// Owns: NlmeansFunction, Nl4dFunction (the registration records, alive for
// the life of the process) and register_filters. Depends on: the host's API v4
// header, arguments.hpp, filter.hpp, host_args.hpp, host_log.hpp,
// raw_params.hpp. Thread safety: the host may call the create callbacks from
// any thread; they share no mutable state. No exception leaves a callback: every failure reaches
// the host as its error text.
#pragma once

#include <VapourSynth4.h>

#include <memory>

namespace lumivex::vs {

// Both filters return one clip.
inline constexpr char kReturnType[] = "clip:vnode;";

class Denoise;

// Registers "NLMeans" and then "NL4D" with the plug-in.
void register_filters(VSPlugin* plugin, const VSPLUGINAPI* vspapi) noexcept;

// Hands a created instance to the host as a parallel video filter named
// `name`, with the instance's frame and free callbacks; the new clip goes
// into `out`.
void hand_to_host(VSMap* out, const char* name, std::unique_ptr<Denoise> instance, VSCore* core,
                  const VSAPI* api);

}  // namespace lumivex::vs
