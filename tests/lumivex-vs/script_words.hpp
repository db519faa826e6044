// What the tests check of every text a script reads from the plug-in
// (refusals, warnings): that it names nothing of the engine's inside, and
// that what it tells the script to write runs when pasted into the call.
//
// Owns: engine_words_in, Replacement, paste_and_call, warning_lines.
// Depends on: the host's API v4 header, host_fixture and test_clip; never on
// lumivex libraries. Thread safety: follows the host's rules.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/test_clip.hpp"

namespace lumivex::test {

// What of the engine's inside a text names: an engine type ("::"), a
// command-line flag of the plug-in's tools ("--prefilter"), a kernel's name.
// Kernel names are every name the kernels' naming rule makes: a family
// prefix (gpu_, nlm_, nl4d_, collab_, nlm_mc_ among nlm_'s) and snake case,
// as gpu_copy or collab_fused_n_1. Empty when it names none of them.
std::vector<std::string> engine_words_in(std::string_view text);

// A replacement a message tells the script to write, exactly as the message
// gives it: "sigma=10/255", "device=\"cpu\"", "accelerators=\"vulkan\",
// device=\"cpu\"", or a resize line
// "clip = core.resize.Bicubic(clip, format=vs.YUV420P8, matrix_s=\"709\")".
// `remove` names arguments the message says to remove.
struct Replacement {
  std::string text;
  std::vector<std::string> remove = {};
};

// The call lmx.<function>(clip, args) with the replacement pasted in: a
// resize line applied to the clip (through the core's own resizer), an
// argument given in place of the call's own of that name, the removed ones
// dropped. The node (the caller frees it) or the host's error.
std::expected<VSNode*, std::string> paste_and_call(const Core& core, VSPlugin* plugin,
                                                   const char* function, const ClipSpec& clip,
                                                   const Args& args,
                                                   const Replacement& replacement);

}  // namespace lumivex::test
