// Releases of the process-wide clients that test support opens once per
// program (support/device.hpp): run by the check at a Vulkan program's end
// (support/live_vulkan_objects.cpp), after the last test and before any
// static is destroyed, so the devices they hold are destroyed while a
// failure can still fail the program.
//
// Owns: the list of releases. Depends on: nothing. Thread safety: the tests
// of one process run on one thread; so do these calls.
#pragma once

#include <functional>

namespace lumivex::test {

// Adds a release, run once by run_program_end_releases(). A release leaves
// what it released in a state its getter reports as gone, never dangling.
void release_at_program_end(std::function<void()> release);

// Runs every release added so far, the last added first, and forgets them.
void run_program_end_releases();

}  // namespace lumivex::test
