// Frames for the fused window kernels' device tests (single and pair): the
// case shape, its name, a ring of dyadic values and accumulators that
// already hold values, so a kernel that stored instead of adding would show.
//
// Owns: WindowCase and its fixtures. Depends on: the GPU runtime's client,
// accumulators.hpp and device.hpp; on no kernel. Thread safety: pure
// functions, except upload_accumulators and read_accumulators, which use the
// caller's client.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lumivex/gpu/client.hpp"
#include "support/accumulators.hpp"

namespace lumivex::test {

struct WindowCase {
  uint32_t width, height, n, channels, patch_radius, search_radius;
};

// "WxH, n lanes, P p, S s".
std::string name_of(const WindowCase& c);

// A case in one form of the window: the loop, or written out; in the tile
// shape of the body (a GPU's), or the lanes shape (the CPU adapter's).
struct FormCase {
  WindowCase shape;
  bool unrolled = false;
  bool lanes = false;
};

// "WxH, n lanes, P p, S s, loop" (or "written out"), and ", lanes shape".
std::string name_of(const FormCase& c);

// The cases whose written-out window compiles in about a second or less on
// the CPU adapter with its shader cache empty (search and patch radius at most
// 1, or a frame one pixel wide, which the tables keep at patch radius 1): each
// further ring of offsets or of patch costs the driver seconds per compiled
// specialisation of that form.
std::vector<WindowCase> quick_to_unroll(const std::vector<WindowCase>& cases);

// Whether the lanes shape of case `c` is quick to write out: search and patch
// radius at most 1, whatever the frame's width (past them a compile costs the
// CPU adapter's driver about a minute).
bool lanes_quick_to_unroll(const WindowCase& c);

// The cases in the forms of the window for one shape of the body: every case
// in the loop form, and written out those quick to write out in that shape
// (quick_to_unroll in the tile shape, lanes_quick_to_unroll in the lanes
// shape). The kernel registry's runner runs a check in each shape the device
// builds.
std::vector<FormCase> window_forms(const std::vector<WindowCase>& cases, bool lanes);

// A ring of `slots` frames of the case with different content in every slot,
// values k / 32; a spare fourth lane holds 0.
std::vector<float> window_ring(const WindowCase& c, uint32_t slots, uint32_t seed);

// A ring as noisy photographs give it: a smooth texture different in every
// slot with noise on it, values that are no short binary fractions, so sums
// in another order would differ in their last places; a spare fourth lane
// holds 0.
std::vector<float> noisy_window_ring(const WindowCase& c, uint32_t slots, uint32_t seed);

// Accumulators of the case's frame, already holding values.
Accumulators preloaded_accumulators(const WindowCase& c);

// The three accumulators on the device, in the layout of Accumulators.
struct DeviceAccumulators {
  gpu::GpuBuffer accum, weight_sum, max_weight;
};

DeviceAccumulators upload_accumulators(gpu::GpuClient& client, const Accumulators& a);

// The three accumulators read back from the device.
Accumulators read_accumulators(gpu::GpuClient& client, const DeviceAccumulators& d);

// The three accumulators compared bit for bit (two forms of one pass).
void expect_same_accumulators(const Accumulators& got, const Accumulators& want);

// The three accumulators against a CPU reference, whose exp and order of the
// private sums may differ from the device's by an ulp or two.
void expect_reference_accumulators(const Accumulators& got, const Accumulators& want);

}  // namespace lumivex::test
