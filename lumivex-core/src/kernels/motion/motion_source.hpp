// Device functions shared by the motion kernels, as dialect includes.
//
// Owns: the dialect text of clamp_i32 and of the block-matching steps in
// both forms (candidate sums, the winner's scan). Depends on: nothing (the text
// follows lumivex-gpu's dialect contract). Thread safety: constants.
#pragma once

#include <string_view>

namespace lumivex::core::kernels::motion {

// clamp_i32(v, n): v brought into [0, n - 1], the nearest edge pixel, for
// n >= 1. Needs nothing.
inline constexpr std::string_view kClampI32Source = R"(
int clamp_i32(int v, int n) {
  if (v < 0) {
    return 0;
  }
  if (v >= n) {
    return n - 1;
  }
  return v;
}
)";

// What both forms of block matching share: the candidate numbering and the
// winner's scan over a table of sums in the shared `sads`. Needs
// SEARCH_RADIUS (uint constant) and the shared array `sads`; comes after
// kClampI32Source.
inline constexpr std::string_view kBlockMatchSource = R"(
#define MC_SIDE (2u * SEARCH_RADIUS + 1u)
#define MC_CANDIDATES (MC_SIDE * MC_SIDE)
// The candidate of offset (0, 0) from the seed.
#define MC_CENTRE ((MC_SIDE + 1u) * SEARCH_RADIUS)

// Offset of candidate k from the seed.
int candidate_dx(uint k) { return int(k % MC_SIDE) - int(SEARCH_RADIUS); }
int candidate_dy(uint k) { return int(k / MC_SIDE) - int(SEARCH_RADIUS); }

// The winning candidate of the table at sads[at ..]: the first strict
// minimum in ascending order, unless the seed's own sum is not above it.
// `best` receives the winning sum (1e30 when no sum is below 1e30).
uint best_candidate(uint at, INOUT(float) best) {
  best = 1.0e30;
  uint win = MC_CENTRE;
  for (uint k = 0u; k < MC_CANDIDATES; ++k) {
    if (sads[at + k] < best) {
      best = sads[at + k];
      win = k;
    }
  }
  if (sads[at + MC_CENTRE] <= best) {
    best = sads[at + MC_CENTRE];
    win = MC_CENTRE;
  }
  return win;
}
)";

// The direct form, one block per workgroup: the block of `centre` staged in
// the shared `tile`, each thread summing whole candidates into `sads`. Needs
// BLKSIZE, the buffers `centre` and `neighbour` (float planes of w x h
// pixels, row-major) and the shared `tile` (BLKSIZE^2 floats) and `sads`
// (MC_CANDIDATES floats); comes after kBlockMatchSource.
inline constexpr std::string_view kBlockMatchDirectSource = R"(
// Copies the block whose origin is (ox, oy) into `tile`, each pixel clamped
// into the plane; the workgroup's threads stride over the block.
void stage_tile(int ox, int oy, int w, int h) {
  for (uint r = gl_LocalInvocationID.y; r < BLKSIZE; r += gl_WorkGroupSize.y) {
    uint row = uint(clamp_i32(oy + int(r), h)) * uint(w);
    for (uint c = gl_LocalInvocationID.x; c < BLKSIZE; c += gl_WorkGroupSize.x) {
      tile[r * BLKSIZE + c] = centre[row + uint(clamp_i32(ox + int(c), w))];
    }
  }
}

// Sum of |tile - neighbour| over the block displaced by (cx, cy), rows outer
// and columns inner, each neighbour pixel clamped into the plane.
float block_sad(int ox, int oy, int cx, int cy, int w, int h) {
  float sad = 0.0;
  for (uint r = 0u; r < BLKSIZE; ++r) {
    uint row = uint(clamp_i32(oy + int(r) + cy, h)) * uint(w);
    for (uint c = 0u; c < BLKSIZE; ++c) {
      float d = tile[r * BLKSIZE + c] - neighbour[row + uint(clamp_i32(ox + int(c) + cx, w))];
      sad = sad + abs(d);
    }
  }
  return sad;
}

// The sums of the candidates around the seed (sx, sy); thread p of the
// workgroup takes candidates p, p + G, ..., G its thread count.
void fill_sads(int ox, int oy, int sx, int sy, int w, int h) {
  uint g = gl_WorkGroupSize.x * gl_WorkGroupSize.y;
  for (uint k = gl_LocalInvocationIndex; k < MC_CANDIDATES; k += g) {
    sads[k] = block_sad(ox, oy, sx + candidate_dx(k), sy + candidate_dy(k), w, h);
  }
}

// The block column of a grid blocks_x wide this workgroup matches (its own
// x position), its sums at sads[at = 0 ..], and `real` (always).
uint match_column(uint blocks_x, INOUT(uint) at, INOUT(bool) real) {
  at = 0u;
  real = true;
  return gl_WorkGroupID.x;
}

// Every candidate sum of the block at (ox, oy) around the seed (sx, sy), and
// the winner `win` and its sum `best`; every thread reaches both barriers.
// True for the one thread that scans the sums (and holds the winner).
bool sum_candidates(uint at, bool real, int ox, int oy, int sx, int sy, int w, int h,
                    INOUT(uint) win, INOUT(float) best) {
  stage_tile(ox, oy, w, h);
  barrier();
  fill_sads(ox, oy, sx, sy, w, h);
  barrier();
  if (gl_LocalInvocationIndex == 0u) {
    win = best_candidate(at, best);
  }
  return gl_LocalInvocationIndex == 0u;
}
)";

// The direct form's window around no motion, searched after the seed's:
// the candidates both windows hold take the seed's window's sums (the same
// call of block_sad on the same offset, so the same float bit for bit), and
// the workgroup's threads sum only the others, dealt out in turn. On a pan
// the seed is a few pixels, and most of the still window lies in the seed's
// (a seed of (2, 1) at radius 4: 56 of 81 candidates). The seed's sums stay
// at sads[0 ..]; the still window's go to sads[MC_CANDIDATES ..] (`sads`
// holds 2 x MC_CANDIDATES floats). Needs what kBlockMatchDirectSource needs;
// comes after it.
inline constexpr std::string_view kBlockMatchDirectStillSource = R"(
// Whether the candidate of offset (dx, dy) from no motion lies in the window
// around the seed (sx, sy).
bool in_seed_window(int dx, int dy, int sx, int sy) {
  return abs(dx - sx) <= int(SEARCH_RADIUS) && abs(dy - sy) <= int(SEARCH_RADIUS);
}

// The still window's candidate of the j-th fresh sum, for a seed (sx, sy)
// whose window leaves out `rows` of its candidate rows whole and, of the
// others, `cols` columns: first the whole rows (at the top for a seed below
// no motion, else at the bottom), then the columns of each other row (at
// the left for a seed to the right, else at the right).
uint fresh_candidate(uint j, int sx, int sy, uint rows, uint cols) {
  uint row = 0u;
  uint col = 0u;
  if (j < rows * MC_SIDE) {
    row = j / MC_SIDE;
    col = j % MC_SIDE;
    if (sy <= 0) {
      row = row + MC_SIDE - rows;
    }
  } else {
    uint i = j - rows * MC_SIDE;
    row = i / cols;
    col = i % cols;
    if (sy > 0) {
      row = row + rows;
    }
    if (sx <= 0) {
      col = col + MC_SIDE - cols;
    }
  }
  return row * MC_SIDE + col;
}

// Every sum of the window around no motion at sads[MC_CANDIDATES ..], and the
// winner `win` and its sum `best`; the seed's sums, at sads[0 ..], are
// complete (a barrier lies between). Every thread reaches the barrier. True
// for the one thread that scans the sums (and holds the winner).
bool sum_still_candidates(int ox, int oy, int sx, int sy, int w, int h, INOUT(uint) win,
                          INOUT(float) best) {
  uint g = gl_WorkGroupSize.x * gl_WorkGroupSize.y;
  for (uint k = gl_LocalInvocationIndex; k < MC_CANDIDATES; k += g) {
    int dx = candidate_dx(k);
    int dy = candidate_dy(k);
    if (in_seed_window(dx, dy, sx, sy)) {
      int r = int(SEARCH_RADIUS);
      sads[MC_CANDIDATES + k] = sads[uint((dy - sy + r) * int(MC_SIDE) + dx - sx + r)];
    }
  }
  bool apart = abs(sx) > 2 * int(SEARCH_RADIUS) || abs(sy) > 2 * int(SEARCH_RADIUS);
  uint rows = apart ? MC_SIDE : uint(abs(sy));
  uint cols = apart ? 0u : uint(abs(sx));
  uint fresh = rows * MC_SIDE + (MC_SIDE - rows) * cols;
  for (uint j = gl_LocalInvocationIndex; j < fresh; j += g) {
    uint k = fresh_candidate(j, sx, sy, rows, cols);
    sads[MC_CANDIDATES + k] = block_sad(ox, oy, candidate_dx(k), candidate_dy(k), w, h);
  }
  barrier();
  if (gl_LocalInvocationIndex == 0u) {
    win = best_candidate(MC_CANDIDATES, best);
  }
  return gl_LocalInvocationIndex == 0u;
}
)";

// The fewer-reads form, for devices where every read costs far more than
// arithmetic (a CPU serves each lane's read on its own): a workgroup holds
// MC_GROUP_BLOCKS blocks side by side, and an invocation sums a tile of up to
// TILE_SIDE x TILE_SIDE candidates of its block (one tile when the search's
// side is at most 9, else TILES_X x TILES_X tiles). Going down the block's
// rows it keeps, for each candidate row of its tile, the neighbour row that
// candidate row reads in a window of the block's width plus the tile's, so
// a row read once serves every candidate row of the tile in turn: a block
// costs a read per pixel of the block and of the neighbour area its tile
// reaches, instead of two per pixel for every candidate row. Both planes
// are read as texels (centre_at, neighbour_at), which the CPU adapter
// gathers across its lanes where it serves a storage buffer's read lane by
// lane. Every candidate's sum adds the same terms in the same order as
// block_sad (rows outer, columns inner), so the sums, and the winners, are
// those of the direct form bit for bit. Needs BLKSIZE, MC_GROUP_BLOCKS,
// TILE_SIDE and TILES_X (uint constants), ONE_TILE (int constant: TILES_X is
// 1), the buffers `centre` and `neighbour` read as texels
// (block_match_texel_reads) and the shared `sads` (MC_GROUP_BLOCKS x
// MC_CANDIDATES floats); comes after kBlockMatchSource.
inline constexpr std::string_view kBlockMatchTilesSource = R"(
#define TILE_WIDTH (BLKSIZE + TILE_SIDE - 1u)

// Window row k from neighbour row y: columns x_first .. x_first +
// TILE_WIDTH - 1, each clamped into the plane.
void load_tile_row(ARRAY_PARAM(float, rows, TILE_SIDE * TILE_WIDTH), uint k, int y, int x_first,
                   int w, int h) {
  uint row = uint(clamp_i32(y, h)) * uint(w);
  UNROLL for (uint j = 0u; j < TILE_WIDTH; ++j) {
    rows[k * TILE_WIDTH + j] = neighbour_at(row + uint(clamp_i32(x_first + int(j), w)));
  }
}

// Where tile `tile` of the block at (ox, oy) around the seed (sx, sy) reads
// the neighbour: its candidates' rows dy0 .. dy0 + TILE_SIDE - 1 and
// columns dx0 .. dx0 + TILE_SIDE - 1 start at neighbour row y_first and
// column x_first.
int tile_x_first(int ox, int sx, uint tile) {
  return ox + sx + int((tile % TILES_X) * TILE_SIDE) - int(SEARCH_RADIUS);
}
int tile_y_first(int oy, int sy, uint tile) {
  return oy + sy + int((tile / TILES_X) * TILE_SIDE) - int(SEARCH_RADIUS);
}

// A tile's sums set to 0 and its window of neighbour rows read up to block
// row 0: window row k + 1 holds candidate row k's row, since each block row
// (tile_row_sums) moves the rows up one and reads the last.
void tile_begin(ARRAY_PARAM(float, sad, TILE_SIDE * TILE_SIDE),
                ARRAY_PARAM(float, rows, TILE_SIDE * TILE_WIDTH), int x_first, int y_first, int w,
                int h) {
  UNROLL for (uint i = 0u; i < TILE_SIDE * TILE_SIDE; ++i) {
    sad[i] = 0.0;
  }
  UNROLL for (uint k = 0u; k < TILE_SIDE - 1u; ++k) {
    load_tile_row(rows, k + 1u, y_first + int(k), x_first, w, h);
  }
}

// Row r of the block at (ox, oy), each pixel clamped into the plane.
void centre_row(ARRAY_PARAM(float, t, BLKSIZE), int ox, int oy, uint r, int w, int h) {
  uint crow = uint(clamp_i32(oy + int(r), h)) * uint(w);
  UNROLL for (uint c = 0u; c < BLKSIZE; ++c) {
    t[c] = centre_at(crow + uint(clamp_i32(ox + int(c), w)));
  }
}

// Block row r, whose pixels are t, added to the tile's sums: candidate row
// dy, column dx at sad[dy * TILE_SIDE + dx]. Window row k holds, at block
// row r, the neighbour row of the tile's candidate row k. Every index into
// the windows and the sums is a constant once the inner loops are unrolled,
// so all stay in registers; each of those loops compares its counter itself
// with a constant (a bound like i + 1 < n leaves the CPU adapter's compiler
// a loop and the array in memory). A candidate's sum adds its terms in
// block_sad's order (rows outer, columns inner), whatever order the
// candidates take.
void tile_row_sums(ARRAY_PARAM(float, sad, TILE_SIDE * TILE_SIDE),
                   ARRAY_PARAM(float, rows, TILE_SIDE * TILE_WIDTH),
                   ARRAY_PARAM(float, t, BLKSIZE), uint r, int x_first, int y_first, int w,
                   int h) {
  UNROLL for (uint i = 0u; i < (TILE_SIDE - 1u) * TILE_WIDTH; ++i) {
    rows[i] = rows[i + TILE_WIDTH];
  }
  load_tile_row(rows, TILE_SIDE - 1u, y_first + int(r) + int(TILE_SIDE) - 1, x_first, w, h);
  UNROLL for (uint dy = 0u; dy < TILE_SIDE; ++dy) {
    UNROLL for (uint dx = 0u; dx < TILE_SIDE; ++dx) {
      float s = sad[dy * TILE_SIDE + dx];
      UNROLL for (uint c = 0u; c < BLKSIZE; ++c) {
        float d = t[c] - rows[dy * TILE_WIDTH + c + dx];
        s = s + abs(d);
      }
      sad[dy * TILE_SIDE + dx] = s;
    }
  }
}

// The sums of tile `tile` of the block at (ox, oy) around the seed (sx, sy)
// into `sad`: candidate rows dy0 .. dy0 + TILE_SIDE - 1 and columns dx0 ..
// dx0 + TILE_SIDE - 1 at sad[dy * TILE_SIDE + dx], going down the block's
// rows with a window of the neighbour rows its candidate rows read.
void tile_sums(ARRAY_PARAM(float, sad, TILE_SIDE * TILE_SIDE), int ox, int oy, int sx, int sy,
               uint tile, int w, int h) {
  float rows[TILE_SIDE * TILE_WIDTH];
  float t[BLKSIZE];
  int x_first = tile_x_first(ox, sx, tile);
  int y_first = tile_y_first(oy, sy, tile);
  tile_begin(sad, rows, x_first, y_first, w, h);
  for (uint r = 0u; r < BLKSIZE; ++r) {
    centre_row(t, ox, oy, r, w, h);
    tile_row_sums(sad, rows, t, r, x_first, y_first, w, h);
  }
}

// The sums of tile `tile` into sads[at ..]: candidate rows dy0 .. dy0 +
// TILE_SIDE - 1 and columns dx0 .. dx0 + TILE_SIDE - 1, those inside the
// search.
void fill_sad_tile(uint at, int ox, int oy, int sx, int sy, uint tile, int w, int h) {
  uint dy0 = (tile / TILES_X) * TILE_SIDE;
  uint dx0 = (tile % TILES_X) * TILE_SIDE;
  float sad[TILE_SIDE * TILE_SIDE];
  tile_sums(sad, ox, oy, sx, sy, tile, w, h);
  UNROLL for (uint dy = 0u; dy < TILE_SIDE; ++dy) {
    UNROLL for (uint dx = 0u; dx < TILE_SIDE; ++dx) {
      if (dy0 + dy < MC_SIDE && dx0 + dx < MC_SIDE) {
        sads[at + MC_SIDE * (dy0 + dy) + dx0 + dx] = sad[dy * TILE_SIDE + dx];
      }
    }
  }
}

#if ONE_TILE
// best_candidate's scan over a search that one tile holds whole (candidate k
// at sad[k]), in the invocation's registers.
uint best_of_tile(ARRAY_PARAM(float, sad, TILE_SIDE * TILE_SIDE), INOUT(float) best) {
  best = 1.0e30;
  uint win = MC_CENTRE;
  UNROLL for (uint k = 0u; k < MC_CANDIDATES; ++k) {
    if (sad[k] < best) {
      best = sad[k];
      win = k;
    }
  }
  if (sad[MC_CENTRE] <= best) {
    best = sad[MC_CENTRE];
    win = MC_CENTRE;
  }
  return win;
}
#endif

// The block column of a grid blocks_x wide this invocation sums for (one of
// the workgroup's MC_GROUP_BLOCKS; past the grid's end the last block, with
// `real` false, so it writes nothing) and where its sums start in `sads`.
uint match_column(uint blocks_x, INOUT(uint) at, INOUT(bool) real) {
  uint column = gl_WorkGroupID.x * MC_GROUP_BLOCKS + gl_LocalInvocationID.x;
  real = column < blocks_x;
  at = gl_LocalInvocationID.x * MC_CANDIDATES;
  return min(column, blocks_x - 1u);
}

// Every candidate sum of the block at (ox, oy) around the seed (sx, sy), a
// tile of them per invocation, and the winner `win` and its sum `best`. A
// search one tile holds whole is scanned in the invocation's registers, with
// no shared sums and no barrier; a larger one through `sads`, every
// invocation reaching the barrier. True for the one invocation of a real
// block that scans its sums (and holds the winner).
bool sum_candidates(uint at, bool real, int ox, int oy, int sx, int sy, int w, int h,
                    INOUT(uint) win, INOUT(float) best) {
#if ONE_TILE
  float sad[TILE_SIDE * TILE_SIDE];
  tile_sums(sad, ox, oy, sx, sy, 0u, w, h);
  win = best_of_tile(sad, best);
  return real;
#else
  fill_sad_tile(at, ox, oy, sx, sy, gl_LocalInvocationID.y, w, h);
  barrier();
  if (gl_LocalInvocationID.y == 0u) {
    win = best_candidate(at, best);
  }
  return gl_LocalInvocationID.y == 0u && real;
#endif
}
)";

}  // namespace lumivex::core::kernels::motion
