// What a user waits for before a filter's first frame, through the real core:
// the filter's creation (what every reload of a script in a previewer pays)
// and creation plus the first frame, each in a process of its own so nothing
// of an earlier run is in memory. Run once with every cache empty (the
// kernel cache and the driver's shader cache in new folders) and then again
// on the caches that run filled.
//
// Owns: StartTimes, run_start_child, measure_start. Depends on: measure.hpp
// (paths) and the host of tools/lmx-denoise. Thread safety: one run at a
// time; the child is a new process.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "clip.hpp"
#include "contenders.hpp"
#include "measure.hpp"

namespace lumivex::bench::side_by_side {

struct StartTimes {
  double created_s = 0;      // the filter call, by the clock
  double first_frame_s = 0;  // the filter call and frame 0, by the clock
  double cpu_s = 0;          // processor time of the child over both
  double created_cpu_s = 0;  // processor time of the filter call alone
};

// The child's work: opens a core, builds `contender` at `value` on the clip
// and requests frame 0; prints the three StartTimes figures on stdout (or a
// message) and returns the exit code.
int run_start_child(const Paths& paths, const Contender& contender, double value,
                    const lmx_denoise::Clip& noisy);

// Runs `self` with `child_args` (which make it call run_start_child) once on
// empty caches in new folders under the temporary directory, then `warm_runs`
// times on the caches the first run filled; the folders are removed after.
// The first entry is the cold run.
std::expected<std::vector<StartTimes>, std::string> measure_start(
    const char* self, const std::vector<std::string>& child_args, int warm_runs);

}  // namespace lumivex::bench::side_by_side
