// The collaborative kernel on the CPU adapter: the time to build a variant
// (GLSL to SPIR-V, then the driver's compile at its first launch) and the
// time of one pass (clear, collab_fused, normalise), by the clock and in
// processor seconds (every thread of the process), at 256x192 for one and
// three channels, radius 1 and 2, plain and pooled thresholds, spatial radius
// 2 and refine 1, and at 640x360 with the default preset's search (spatial
// radius 9, refine 2, radius 2, pooled). Prints figures, asserts nothing. The
// driver keeps its own shader cache: set MESA_SHADER_CACHE_DISABLE=true for
// cold first launches.
//
//   collab_fused_bench [--preset | --default] [--direct] [--pair | --wide] [--passes N]
// --preset: the 640x360 cases alone; --default: the default preset's search
// alone (640x360, spatial radius 9, refine 2); --direct: the form a GPU
// runs, not the one the device runs fastest; --pair: the accumulators' pair
// layout (two atomic adds a pixel) where the device would take the packed
// one; --wide: the wide layout (64-bit sums), which streams whose sums can
// pass 32 bits take; --passes: passes timed after the first (5; under
// callgrind 1 keeps a run short).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kernels/collab/aggregate.hpp"
#include "kernels/collab/collab_normalise.hpp"
#include "kernels/collab/collab_zero_accum.hpp"
#include "kernels/collab/fused/collab_fused.hpp"
#include "kernels/collab/transforms.hpp"
#include "kernels/common/kernel_forms.hpp"
#include "lumivex/gpu/client.hpp"
#include "processor_time.hpp"

namespace {

using namespace lumivex;
namespace ck = core::kernels::collab;
namespace cf = core::kernels::collab::fused;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The initialisers in main name members in this declaration order, as C++ requires; the defaults
// are the small 256x192 search.
struct Case {
  uint32_t channels, radius;
  bool pooled;
  uint32_t width = 256, height = 192, spatial_radius = 2, refine = 1;
};

// Builds the kernel's description for one case, with blocks of 16 pixels every 8. At 256x192 that
// is 31 x 23 = 713 blocks. Width and height must be at least 16, or the unsigned subtraction
// wraps. The layout set here is only a start value: run_case overwrites it.
cf::CollabFusedInfo record(const Case& c) {
  const uint32_t width = c.width, height = c.height;
  // Three channels are held in four lanes, so buffer sizes must use lanes and not channels.
  const uint32_t lanes = c.channels == 3 ? 4 : c.channels;
  const uint32_t blocks_x = (width - 16) / 8 + 1;
  const uint32_t blocks_y = (height - 16) / 8 + 1;
  // Both strides are rounded up to a multiple of 4 elements: 713 blocks give 1426 vector
  // components, so mv_stride is 1428, and conf_stride is 716.
  return {.n = lanes,
          .warp_uniform = false,
          .radius = c.radius,
          .grid_frames = cf::grid_frames_for(c.radius),
          .refine = c.refine,
          .mv_stride = (blocks_x * blocks_y * 2 + 3) / 4 * 4,
          .conf_stride = (blocks_x * blocks_y + 3) / 4 * 4,
          .blk_step = 8,
          .blksize = 16,
          .blocks_x = blocks_x,
          .blocks_y = blocks_y,
          .width = width,
          .height = height,
          .channels = c.channels,
          .k_max = 8,
          .stored_ch = lanes,
          .spatial_radius = c.spatial_radius,
          .refs_x = cf::refs_x_for(width),
          .map_cols = cf::map_cells_for(width),
          .map_rows = cf::map_cells_for(height),
          .pooled = c.pooled,
          .layout = ck::AccumLayout::Pair};
}

// Sends the vector's storage as raw bytes, so the element type must match what the kernel reads
// from that buffer.
template <class T>
gpu::GpuBuffer upload(gpu::GpuClient& client, const std::vector<T>& v) {
  return *client.upload_bytes(std::as_bytes(std::span(v)));
}

// Times one case in three stages: the SPIR-V build, the first pass, then the average of the later
// passes. Returns false as soon as a stage fails. The caller must give at least one pass, since
// the averages divide by it.
bool run_case(gpu::GpuClient& client, const Case& c, cf::DeviceForm form, ck::AccumLayout layout,
              uint32_t passes) {
  const uint32_t width = c.width, height = c.height;
  cf::CollabFusedInfo info = record(c);
  // The layout must be set before kernel_spec reads the record, and the same value sizes the
  // accumulators and goes to the clear and normalise kernels. If they disagreed, the kernels would
  // read the sums differently.
  info.layout = layout;
  const uint32_t values = ck::accum_values(info.stored_ch, layout);
  auto spec = cf::kernel_spec(info, form);
  if (!spec) {
    std::printf("  refused: %s\n", spec.error().chain().c_str());
    return false;
  }
  const auto t0 = Clock::now();
  // The module made here serves only the timing and the size printed at the end; the launches
  // below are given the record and the form instead.
  auto spirv = gpu::compile_offline(gpu::Backend::Vulkan, *spec);
  const auto t1 = Clock::now();
  if (!spirv) {
    std::printf("  compile failed: %s\n", spirv.error().chain().c_str());
    return false;
  }

  // The ring holds the centre frame and its neighbours on both sides: radius 2 gives 5 slots, with
  // the centre in slot 2.
  const uint32_t slots = 2 * c.radius + 1, lanes = static_cast<uint32_t>(info.n);
  const uint32_t pixels = width * height;
  // The fixed seed gives each run the same noise, so timings can be compared between runs.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> noise(0.3f, 0.7f);
  std::vector<float> ring(size_t{slots} * pixels * lanes);
  for (float& v : ring) v = noise(rng);
  const uint32_t neighbours = 2 * c.radius;
  std::vector<uint32_t> neighbour_slots(neighbours);
  // Skips the centre slot: radius 2 lists slots 0, 1, 3 and 4.
  for (uint32_t t = 0; t < neighbours; ++t) neighbour_slots[t] = t < c.radius ? t : t + 1;
  const std::vector<int32_t> mv(size_t{neighbours} * info.mv_stride, 1);
  const std::vector<float> confidence(size_t{neighbours} * info.conf_stride, 0.9f);
  const auto profile = ck::dct_noise_profile(0.0f);
  const auto kaiser = ck::kaiser_window(2.0f);
  const auto output = client.alloc_bytes(uint64_t{pixels} * lanes * 4);
  const auto profile_at = upload(client, std::vector<float>(profile.begin(), profile.end()));
  // The accumulators cover every slot of the ring, not just the centre one, while the output holds
  // a single frame. The sigma buffer and weight_scale both use 0.04, so change them together.
  const cf::CollabFusedArgs b{
      .ring = upload(client, ring).whole(),
      .mv_field = upload(client, mv).whole(),
      .confidence = upload(client, confidence).whole(),
      .neighbour_slots = upload(client, neighbour_slots).whole(),
      .sigma = upload(client, std::vector<float>(lanes, 0.04f)).whole(),
      .noise_curve = upload(client, std::vector<float>(16, 0.0f)).whole(),
      .strength_map =
          upload(client, std::vector<float>(info.map_cols * info.map_rows, 1.0f)).whole(),
      .dct_profile = profile_at.whole(),
      .kaiser = upload(client, std::vector<float>(kaiser.begin(), kaiser.end())).whole(),
      .accum = client
                   .alloc_bytes(std::max<uint64_t>(
                       uint64_t{slots} * pixels * values * ck::accum_entry_bytes(layout), 4))
                   ->whole(),
      .wsum = client.alloc_bytes(uint64_t{slots} * pixels * ck::wsum_entry_bytes(layout))->whole(),
      .group_weight =
          client.alloc_bytes(uint64_t{info.refs_x} * cf::refs_y_for(height) * 4)->whole(),
      .centre_slot = c.radius,
      .c_min = 0.5f,
      .lambda_ht = 2.7f,
      .curve_valid = 0,
      .map_mode = static_cast<uint32_t>(cf::MapMode::Uniform),
      .weight_scale = ck::weight_scale(profile, 0.04f),
      .accum_scale = ck::accum_scale(info.spatial_radius, c.radius),
      .pool_ratio = 0.58201063f};
  const auto zero = ck::CollabZeroAccumInfo::for_frame(pixels, lanes, layout).value();
  const ck::CollabNormaliseInfo normalise{.n = lanes,
                                          .width = width,
                                          .height = height,
                                          .channels = c.channels,
                                          .stored_ch = lanes,
                                          .layout = layout};
  // One complete pass in a fixed order: clear, collaborative kernel, normalise, wait. Each launch
  // reuses the same buffers, so every pass does the same work.
  auto pass = [&]() {
    // Sums from the previous pass are still in the buffers, and the kernel adds to them, so each
    // slot is cleared first. The clear covers one frame; at 256x192 and radius 1 the offsets are
    // 0, 49152 and 98304.
    for (uint32_t slot = 0; slot < slots; ++slot) {
      if (!ck::launch(client, zero,
                      {.accum = b.accum, .wsum = b.wsum, .frame_offset = slot * pixels}))
        return false;
    }
    if (auto ok = cf::launch(client, info, b, form); !ok) {
      std::printf("  launch failed: %s\n", ok.error().chain().c_str());
      return false;
    }
    // Only the centre slot is normalised into the output, although all slots were cleared.
    if (!ck::launch(client, normalise,
                    {.accum = b.accum,
                     .wsum = b.wsum,
                     .output = output->whole(),
                     .ring = b.ring,
                     .frame_offset = b.centre_slot * pixels})) {
      return false;
    }
    // Waiting inside the pass makes the clock cover finished work and not just its submission.
    return client.wait_all().has_value();
  };
  const auto t2 = Clock::now();
  if (!pass()) return false;
  const auto t3 = Clock::now();
  // Read after the first pass, so processor time spent on first-launch compiling stays out of the
  // average.
  const double cpu3 = lumivex::bench::processor_seconds();
  for (uint32_t i = 0; i < passes; ++i) {
    if (!pass()) return false;
  }
  const auto t4 = Clock::now();
  const double per_pass = ms(t4 - t3) / passes;
  // Seconds become milliseconds here. The figure can exceed the wall time per pass when several
  // threads are busy.
  const double cpu_per_pass = 1e3 * (lumivex::bench::processor_seconds() - cpu3) / passes;
  // Pixels per millisecond divided by 1000 is Mpixel/s: 49152 pixels in 10 ms give about 4.9.
  std::printf(
      "  SPIR-V %7.0f ms (%6zu KiB), first pass %7.0f ms, then %7.1f ms (%7.1f cpu-ms) a pass, "
      "%5.2f Mpixel/s\n",
      ms(t1 - t0), spirv->size() / 1024, ms(t3 - t2), per_pass, cpu_per_pass,
      pixels / (per_pass * 1000.0));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool preset_only = false, default_only = false, direct = false, pair = false, wide = false;
  uint32_t passes = 5;
  // Unknown arguments are ignored, and so is a final --passes with no number after it.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    preset_only = preset_only || arg == "--preset";
    default_only = default_only || arg == "--default";
    direct = direct || arg == "--direct";
    pair = pair || arg == "--pair";
    wide = wide || arg == "--wide";
    // Text that is not a number reads as 0 and is raised to 1, which keeps the division by passes
    // valid.
    if (arg == "--passes" && i + 1 < argc) passes = std::max(1, std::atoi(argv[++i]));
  }
  auto client = gpu::GpuClient::open(gpu::Backend::Vulkan,
                                     {.kind = gpu::DeviceSelector::Kind::Cpu, .index = 0});
  if (!client) {
    std::printf("no Vulkan CPU adapter: %s\n", client.error().chain().c_str());
    // Without a CPU adapter the program still exits with 0, after printing the reason.
    return 0;
  }
  const core::kernels::KernelForms forms = core::kernels::kernel_forms_for(client->props());
  const cf::DeviceForm form = direct ? cf::DeviceForm::Direct : forms.collab;
  // --wide wins over --pair, and packed is chosen only when neither is given and the device's
  // forms allow it.
  const ck::AccumLayout layout = wide                                 ? ck::AccumLayout::Wide
                                 : !pair && forms.packed_accumulators ? ck::AccumLayout::Packed
                                                                      : ck::AccumLayout::Pair;
  std::printf("collab_fused on %s, %s form, %s accumulators\n", client->props().name.c_str(),
              std::string(to_text(form)).c_str(), std::string(ck::to_text(layout)).c_str());
  // The last two cases differ only in their search, spatial radius 9 with refine 2 against 1 with
  // 1, which shows what the larger search costs.
  const Case cases[] = {{.channels = 1, .radius = 1, .pooled = false},
                        {.channels = 1, .radius = 1, .pooled = true},
                        {.channels = 1, .radius = 2, .pooled = false},
                        {.channels = 3, .radius = 1, .pooled = false},
                        {.channels = 1,
                         .radius = 2,
                         .pooled = true,
                         .width = 640,
                         .height = 360,
                         .spatial_radius = 9,
                         .refine = 2},
                        {.channels = 1,
                         .radius = 2,
                         .pooled = true,
                         .width = 640,
                         .height = 360,
                         .spatial_radius = 1,
                         .refine = 1}};
  for (const Case& c : cases) {
    // Without flags all six cases run; --preset keeps the two at 640x360, and --default only the
    // one with spatial radius 9, even if both flags are given.
    if ((preset_only || default_only) && c.width != 640) continue;
    if (default_only && c.spatial_radius != 9) continue;
    std::printf(
        "%ux%u, %u channel%s, temporal radius %u, spatial radius %u, refine %u, %s "
        "threshold\n",
        c.width, c.height, c.channels, c.channels == 1 ? "" : "s", c.radius, c.spatial_radius,
        c.refine, c.pooled ? "pooled" : "plain");
    // The result is dropped on purpose of the loop's flow: a failed case neither stops the later
    // ones nor changes the exit code.
    run_case(*client, c, form, layout, passes);
  }
  return 0;
}
