#include "kernels/motion/block_match_fine.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/motion/block_match_checks.hpp"
#include "kernels/motion/motion_source.hpp"

namespace lumivex::core::kernels::motion {
namespace {

// One body for both forms: the forms are the includes that give it
// match_column and sum_candidates (kBlockMatchDirectSource and
// kBlockMatchTilesSource), which differ only in how a block's pixels and its
// candidates' sums reach the invocation that scans them.
//
// Direct form: one workgroup of 8 x 8 threads matches block (bx, by), its
// workgroup position, with origin (bx, by) x STEP. Every thread reads the
// seed before the first barrier; thread 0 alone writes the vector after the
// second, so the seed is never read after it is replaced. Shared memory:
// `tile` holds the block's centre pixels (clamped), `sads` the sum of every
// candidate; thread t takes candidates t, t + 64, ...; every thread reaches
// both barriers.
//
// Fewer-reads form: workgroup (gx, by) holds blocks 8 gx .. 8 gx + 7 of
// row by, invocation (b, t) sums tile t of block b's candidates. A search of
// one tile (radius 4 or less) is scanned in the invocation's registers; a
// larger one goes to that block's part of `sads`, and after the one barrier
// invocation (b, 0) scans. The scanning invocation writes. Invocations of a
// column past the grid work on its last block and write nothing; with the
// barrier, every invocation reaches it and every seed is read before it.
// Without it (one tile) a block's seed is read by the one invocation that
// replaces it, and by those past the grid, whose results are dropped.
//
// With STILL_WINDOW the block is matched a second time, around no motion,
// and that window's winner is taken unless the seed's beats it by more than
// STILL_MARGIN x the noise floor (a few deviations of a true match's sum
// under noise). The seed comes from a coarse level, which can miss: a motion
// of an odd number of pixels is a half-pixel shift there, and the true
// vector's coarse sum then loses to a wrong place, far enough that the
// search around the seed no longer reaches the truth. Both windows hold as
// many candidates, so neither wins more often by chance; the margin leaves
// the window around no motion, where the main pass also searches, whatever
// the noise alone decides. The two windows are one loop, whose sums are
// compiled once (the CPU adapter derives the unrolled sums again at every
// pipeline's creation: two copies took it three times as long), and every
// invocation reaches the barrier between them, so the first scan is done
// before the second fills `sads`.
//
// On a pan the seed is a few pixels and the windows share most candidates.
// The direct form (SHARED_SUMS) sums each of those once: the still window
// takes the seed's window's sums for them, which sit beside its own in
// `sads`, and its threads sum only the rest. The fewer-reads form sums both
// windows whole: its sums are a tile of candidates in registers, every index
// a constant, and the union of two windows is no such tile. On the CPU
// adapter, which runs eight invocations as the lanes of one vector, a branch
// or a loop's first turn costs its body whatever the lanes decide, so
// leaving out single candidates of the tile saves nothing; smaller tiles,
// which a loop could leave out, read the neighbour again for each; and a
// tile of the union (11 x 11 for seeds up to 2) is a second, larger copy of
// the sums, which the adapter derives again in every process.
//
// Where the seed is no motion the two windows are one: the second scan's
// sums, winner and sum are the first's bit for bit, and the margin (never
// below 0) leaves the answer as the first scan had it. So the second scan
// runs only where a seed is not no motion. A scan through the shared sums
// (the direct form, the fewer-reads form's larger searches: SHARED_SCAN)
// ends at barriers every invocation of the workgroup must reach, so there
// the test covers the seeds of all SEED_GROUP blocks of the workgroup, read
// before the first scan's barrier and so before any is replaced; the
// fewer-reads form's one-tile search scans in registers and needs no
// barrier, so each block skips its own.
//
// The confidence is (T^2 - e^2) / (T^2 + e^2) with e the winning sum's excess
// over the noise floor: an excess at or below 0 gives 1, and a result that is
// not >= 0 (negative, or NaN from a NaN sum) gives 0, so no weight it scales
// becomes NaN. Before it runs: both planes are complete and the field holds
// the seeds when use_seed is 1.
constexpr std::string_view kBody = R"(
#if STILL_WINDOW
// Whether the window around no motion may change an answer of the
// workgroup: a seed other than no motion among its blocks (all of them
// where the scans meet at barriers, this invocation's own block else).
bool still_window_differs(uint bx, int sx, int sy) {
#if SHARED_SCAN
  if (use_seed != 1u) {
    return false;
  }
  bool differs = false;
  for (uint i = 0u; i < SEED_GROUP; ++i) {
    uint column = min(gl_WorkGroupID.x * SEED_GROUP + i, BLOCKS_X - 1u);
    uint b = gl_WorkGroupID.y * BLOCKS_X + column;
    differs = differs || mv_field[2u * b] != 0 || mv_field[2u * b + 1u] != 0;
  }
  return differs;
#else
  return sx != 0 || sy != 0;
#endif
}
#endif

float block_confidence(float best, float noise_floor, float t) {
  PRECISE float e = best - noise_floor;
  if (e <= 0.0) {
    return 1.0;
  }
  PRECISE float t2 = t * t;
  PRECISE float e2 = e * e;
  PRECISE float c = (t2 - e2) / (t2 + e2);
  if (c >= 0.0) {
    return c;
  }
  return 0.0;
}

void kernel_main() {
  uint at = 0u;
  bool real = true;
  uint bx = match_column(BLOCKS_X, at, real);
  uint b = gl_WorkGroupID.y * BLOCKS_X + bx;
  int sx = 0;
  int sy = 0;
  if (use_seed == 1u) {
    sx = mv_field[2u * b];
    sy = mv_field[2u * b + 1u];
  }
  int ox = int(bx * STEP);
  int oy = int(gl_WorkGroupID.y * STEP);
  float best = 0.0;
  uint win = 0u;
  // The windows in one loop, so that the sums are compiled once (unrolled,
  // they are most of the kernel, and the CPU adapter derives them again at
  // every pipeline's creation).
#if STILL_WINDOW
  uint windows = still_window_differs(bx, sx, sy) ? 2u : 1u;
#else
  uint windows = 1u;
#endif
  bool scans = false;
  for (uint pass = 0u; pass < windows; ++pass) {
#if SHARED_SCAN
    if (pass != 0u) {
      barrier();
    }
#endif
#if SHARED_SUMS
    float pass_best = 0.0;
    uint pass_win = 0u;
    if (pass == 0u) {
      scans = sum_candidates(at, real, ox, oy, sx, sy, int(WIDTH), int(HEIGHT), pass_win, pass_best);
    } else {
      scans = sum_still_candidates(ox, oy, sx, sy, int(WIDTH), int(HEIGHT), pass_win, pass_best);
    }
#else
    int cx = pass == 0u ? sx : 0;
    int cy = pass == 0u ? sy : 0;
    float pass_best = 0.0;
    uint pass_win = 0u;
    scans = sum_candidates(at, real, ox, oy, cx, cy, int(WIDTH), int(HEIGHT), pass_win, pass_best);
#endif
    if (pass == 0u) {
      best = pass_best;
      win = pass_win;
    } else {
      PRECISE float margin = sad_noise_floor * STILL_MARGIN;
      PRECISE float bar = best + margin;
      if (pass_best <= bar) {
        best = pass_best;
        win = pass_win;
        sx = 0;
        sy = 0;
      }
    }
  }
  if (!scans) {
    return;
  }
  mv_field[2u * b] = sx + candidate_dx(win);
  mv_field[2u * b + 1u] = sy + candidate_dy(win);
#if WRITE_CONFIDENCE
  confidence[b] = block_confidence(best, sad_noise_floor, thsad);
#endif
}
)";

}  // namespace

gpu::GpuResult<gpu::KernelSpec> NlmMcBlockMatchFine::describe(const NlmMcBlockMatchFineInfo& info,
                                                              DeviceForm form) {
  if (auto ok = check_block_match(kName, info.width, info.height, info.blksize, info.step,
                                  info.search_radius);
      !ok) {
    return std::unexpected(ok.error());
  }
  if (info.blocks_x == 0) return record_fault(kName, "the block grid needs a column");
  gpu::KernelSpec spec =
      block_match_spec(std::string(kName), info.blksize, info.search_radius, form);
  spec.body = kBody;
  spec.exact = true;
  // The scan goes through the shared sums but for the fewer-reads form's
  // one-tile search (block_match_spec), and the workgroup holds that many
  // blocks.
  const uint32_t side = 2 * info.search_radius + 1;
  const bool one_tile = form != DeviceForm::Direct && side <= kMaxFewerReadsTileSide;
  spec.consts.push_back(const_int("SHARED_SCAN", one_tile ? 0 : 1));
  spec.consts.push_back(const_u32("SEED_GROUP", blocks_per_group(form)));
  // The direct form's still window takes the sums the seed's window holds
  // (kBlockMatchDirectStillSource), beside them in `sads`. The fewer-reads
  // form keeps its two whole windows: see the comment above kBody.
  const bool shared_sums = form == DeviceForm::Direct && info.still_window;
  spec.consts.push_back(const_int("SHARED_SUMS", shared_sums ? 1 : 0));
  if (shared_sums) {
    spec.includes.push_back(kBlockMatchDirectStillSource);
    for (gpu::SharedParam& a : spec.shared) {
      if (a.name == "sads") a.count = 2 * side * side;
    }
  }
  return spec;
}

}  // namespace lumivex::core::kernels::motion
