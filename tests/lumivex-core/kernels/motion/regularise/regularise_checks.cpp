// nl4d_mv_regularise, in every form the registry lists, against the CPU reference, as the
// kernel registry runs it on every device, on tiny frames: edge blocks whose pixels
// run past the frame, block sides that are no multiple of the workgroup,
// one-block and one-row grids (and rows of more than eight blocks), ties,
// vectors far outside the frame, the median winning under a large penalty,
// values with full mantissas (whose sums show any other order of their
// terms), and the confidence at its worked points.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernels/motion/regularise.hpp"
#include "lumivex-core/kernels/motion/regularise/reference_checks.hpp"
#include "lumivex-core/kernels/motion/regularise/regularise_reference.hpp"
#include "support/device.hpp"

namespace lumivex::test::kernels::motion::regularise {
namespace {

namespace k = core::kernels::motion;
using test::read_back;
using test::upload;

// Dyadic values, so every pixel difference is exact.
float texture(int32_t x, int32_t y) {
  const int32_t u = x + 64;
  const int32_t v = y + 64;
  return static_cast<float>((u * 37 + v * 91 + u * v * 13) % 64) / 64.0f;
}

std::vector<float> plane(uint32_t w, uint32_t h, int32_t dx, int32_t dy, float constant = -1.0f) {
  std::vector<float> p(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      p[size_t{y} * w + x] =
          constant >= 0.0f ? constant
                           : texture(static_cast<int32_t>(x) - dx, static_cast<int32_t>(y) - dy);
    }
  }
  return p;
}

struct Case {
  const char* name;
  k::Nl4dMvRegulariseInfo info;
  std::vector<float> centre, neighbour;
  std::vector<int32_t> mv_in;
  float lambda_pixel, sad_noise_floor, thsad;
};

// The true motion (2, 1) with outliers, zeros and a vector far outside.
std::vector<int32_t> field(uint32_t blocks, std::vector<std::pair<uint32_t, Vec>> outliers) {
  std::vector<int32_t> mv;
  for (uint32_t b = 0; b < blocks; ++b) mv.insert(mv.end(), {2, 1});
  for (auto [b, v] : outliers) {
    mv[2 * b] = v.x;
    mv[2 * b + 1] = v.y;
  }
  return mv;
}

// The neighbour is the centre's texture moved by (dx, dy).
Case textured(const char* name, const k::Nl4dMvRegulariseInfo& info, int32_t dx, int32_t dy,
              std::vector<std::pair<uint32_t, Vec>> outliers, float lambda_pixel,
              float sad_noise_floor, float thsad) {
  return {name,
          info,
          plane(info.width, info.height, 0, 0),
          plane(info.width, info.height, dx, dy),
          field(info.blocks_x * info.blocks_y, std::move(outliers)),
          lambda_pixel,
          sad_noise_floor,
          thsad};
}

// Both frames one value: every SAD is equal.
Case flat(const char* name, const k::Nl4dMvRegulariseInfo& info, float value,
          std::vector<std::pair<uint32_t, Vec>> outliers, float lambda_pixel) {
  return {name,
          info,
          plane(info.width, info.height, 0, 0, value),
          plane(info.width, info.height, 0, 0, value),
          field(info.blocks_x * info.blocks_y, std::move(outliers)),
          lambda_pixel,
          0.0f,
          1.0f};
}

// Values with full mantissas, the neighbour the centre moved by (2, 1) with
// a little noise, and the true motion with outliers (or the given field).
Case full_precision(const char* name, const k::Nl4dMvRegulariseInfo& info,
                    std::vector<int32_t> mv = {}) {
  std::mt19937 gen(17);
  std::uniform_real_distribution<float> value(0.0f, 1.0f), noise(-0.02f, 0.02f);
  std::vector<float> centre(size_t{info.width} * info.height), neighbour(centre.size());
  for (float& v : centre) v = value(gen);
  for (uint32_t y = 0; y < info.height; ++y) {
    for (uint32_t x = 0; x < info.width; ++x) {
      const uint32_t sx = x >= 2 ? x - 2 : 0, sy = y >= 1 ? y - 1 : 0;
      neighbour[size_t{y} * info.width + x] = centre[size_t{sy} * info.width + sx] + noise(gen);
    }
  }
  return {name,
          info,
          centre,
          neighbour,
          mv.empty()
              ? field(info.blocks_x * info.blocks_y, {{3, {0, 0}}, {12, {-1, 2}}, {20, {2, 2}}})
              : std::move(mv),
          0.002f,
          1.0f,
          6.0f};
}

// A field of vectors drawn at random within +-3: most blocks have seven
// distinct slots, beside blocks whose slots coincide, so the blocks a
// workgroup holds measure different numbers of distinct vectors.
std::vector<int32_t> random_field(uint32_t blocks) {
  std::mt19937 gen(29);
  std::uniform_int_distribution<int32_t> component(-3, 3);
  std::vector<int32_t> mv(2 * size_t{blocks});
  for (int32_t& v : mv) v = component(gen);
  for (uint32_t b = 0; b < blocks; b += 5) {
    mv[2 * b] = 2;
    mv[2 * b + 1] = 1;
  }
  return mv;
}

std::vector<Case> cases() {
  return {
      // 10 x 3 blocks of 16 every 8: a row of more than eight blocks.
      full_precision("full-precision values", {80, 28, 16, 8, 10, 3}),
      full_precision("full-precision values, a field of random vectors", {80, 28, 16, 8, 10, 3},
                     random_field(30)),
      // 6 x 4 blocks of 8 every 4 pixels over 21 x 15: the last column and
      // row of blocks run past the frame.
      textured("shifted texture with outliers", {21, 15, 8, 4, 6, 4}, 2, 1,
               {{0, {7, -5}}, {5, {0, 0}}, {9, {-40, 30}}, {14, {3, 1}}, {23, {-2, -1}}}, 0.02f,
               0.3f, 1.5f),
      textured("one block", {8, 8, 8, 8, 1, 1}, 1, 1, {{0, {1, 1}}}, 0.5f, 0.0f, 2.0f),
      // Units with thread x >= 4 load one column fewer of a 12-pixel block.
      textured("blocks of 12", {30, 26, 12, 12, 3, 3}, 2, 1, {{4, {0, 3}}, {8, {5, 5}}}, 0.1f, 0.5f,
               3.0f),
      textured("blocks of 32", {40, 40, 32, 16, 3, 3}, 2, 1, {{0, {-1, 0}}, {4, {0, 0}}}, 0.01f,
               2.0f, 20.0f),
      textured("one row of blocks", {32, 8, 8, 8, 4, 1}, 2, 1, {{1, {9, 0}}, {2, {2, 0}}}, 0.05f,
               0.0f, 1.0f),
      // No penalty: every block keeps its own vector.
      flat("ties keep the own vector", {16, 16, 8, 8, 2, 2}, 0.5f, {{0, {3, 3}}, {3, {-1, 2}}},
           0.0f),
      // A large penalty: every block takes its median. Block (0, 0) gathers
      // (4, -2), (1, 0), (2, 7): its median (2, 0) is none of them.
      flat("the median under a large penalty", {16, 16, 8, 8, 2, 2}, 0.25f,
           {{0, {9, 9}}, {1, {4, -2}}, {2, {1, 0}}, {3, {2, 7}}}, 1000.0f),
  };
}

// Launches on one client in the run's form, each launch's outputs kept for
// the comparison of the forms.
struct Regulariser {
  gpu::GpuClient& client;
  FormRun& form_run;
  int launches = 0;

  // One launch of the case on the device, its outputs first filled with
  // sentinels, and what it wrote.
  Regularised run(const Case& c) {
    const uint32_t blocks = c.info.blocks_x * c.info.blocks_y;
    auto centre = upload(client, c.centre);
    auto neighbour = upload(client, c.neighbour);
    auto mv_in = upload(client, c.mv_in);
    auto mv_out = upload(client, std::vector<int32_t>(2 * blocks, 0x7eadbeef));
    auto confidence = upload(client, std::vector<float>(blocks, -3.0f));
    auto ok = k::launch(client, c.info,
                        {centre.whole(), neighbour.whole(), mv_in.whole(), mv_out.whole(),
                         confidence.whole(), c.lambda_pixel, c.sad_noise_floor, c.thsad},
                        form_run.form);
    EXPECT_TRUE(ok) << ok.error().chain();
    Regularised out{read_back<int32_t>(client, mv_out), read_back<float>(client, confidence)};
    const std::string what = c.name + std::string(", launch ") + std::to_string(launches++);
    form_run.keep(what + ": vectors", out.mv);
    form_run.keep(what + ": confidence", out.confidence);
    return out;
  }
};

void matches_the_reference_and_writes_every_block(Regulariser& r) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Regularised want = regularise_reference(c.info, c.centre, c.neighbour, c.mv_in,
                                                  c.lambda_pixel, c.sad_noise_floor, c.thsad);
    const Regularised got = r.run(c);
    EXPECT_EQ(got.mv, want.mv);
    test::expect_same_floats(got.confidence, want.confidence, "confidence");
  }
}

// The confidence at the worked points: thsad 2 and an excess of 1 give 0.6;
// no excess gives 1; an excess at thsad or past it gives 0.
void confidence_at_its_worked_points(Regulariser& r) {
  // Centre 0.5 and neighbour 0.5 + 1/64 everywhere: every SAD is exactly 1.
  Case c{"one flat block",
         {8, 8, 8, 8, 1, 1},
         plane(8, 8, 0, 0, 0.5f),
         plane(8, 8, 0, 0, 0.5f + 1.0f / 64.0f),
         {0, 0},
         0.0f,
         0.0f,
         1.0f};
  struct Point {
    float floor, thsad, want;
  };
  for (const Point& p :
       {Point{0.0f, 2.0f, 0.6f}, Point{1.0f, 2.0f, 1.0f}, Point{2.0f, 1e-30f, 1.0f},
        Point{-1.0f, 2.0f, 0.0f}, Point{-2.0f, 2.0f, 0.0f}}) {
    SCOPED_TRACE(testing::Message() << "floor " << p.floor << ", thsad " << p.thsad);
    c.sad_noise_floor = p.floor;
    c.thsad = p.thsad;
    EXPECT_FLOAT_EQ(r.run(c).confidence.at(0), p.want);
  }
}

// A check as the registry runs it in each form.
template <class Check>
auto in_form(Check check) {
  return [check](gpu::GpuClient& client, FormRun& run) {
    Regulariser r{.client = client, .form_run = run};
    check(r);
  };
}

}  // namespace

std::vector<ReferenceCheck> regularise_checks() {
  return {{"MatchesTheReferenceAndWritesEveryBlock",
           in_form(matches_the_reference_and_writes_every_block)},
          {"ConfidenceAtItsWorkedPoints", in_form(confidence_at_its_worked_points)}};
}

}  // namespace lumivex::test::kernels::motion::regularise
