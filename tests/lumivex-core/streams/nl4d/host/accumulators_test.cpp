// The layout of an NL4D stream's sums, chosen from the bound of one pixel's
// additions: the presets whose sums stay within 32 bits at every frame size
// keep the device's 32-bit layout, the others take the wide one from
// moderate sizes on, whatever the forms, and a device that cannot add
// 64-bit words refuses them with the bound and what lowers it.
#include "streams/nl4d/accumulators.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernels/collab/aggregate.hpp"
#include "kernels/common/kernel_forms.hpp"
#include "lumivex/core/denoiser_options.hpp"
#include "lumivex/core/nl4d_presets.hpp"
#include "streams/nl4d/options.hpp"

namespace lumivex::core::streams::nl4d {
namespace {

using kernels::collab::AccumLayout;

model::Nl4dParams preset_params(const char* name) {
  const Nl4dPreset* preset = nl4d_preset(name);
  EXPECT_NE(preset, nullptr) << name;
  DenoiserOptions o;
  o.mode = preset->mode();
  o.algorithm = preset->options();
  auto params = assemble_nl4d_params(o.to_nlm_params(), preset->options());
  EXPECT_TRUE(params) << name;
  return *params;
}

kernels::KernelForms forms(bool packed) {
  return {.noise = kernels::DeviceForm::Direct,
          .motion = kernels::DeviceForm::Direct,
          .windows = kernels::DeviceForm::Direct,
          .collab = kernels::DeviceForm::Direct,
          .packed_accumulators = packed,
          .warp_uniform = false,
          .unrolled_windows = false,
          .split_pair_window = false};
}

TEST(Nl4dAccumulators, VectorsReachWhatTheDirectAndChainedSearchesCan) {
  // The presets' search, radius 4 on two levels: 4 x 2 + 4 = 12 pixels. One
  // frame either side is searched directly; further, adjacent pairs chain,
  // d hops of 12 and the refinement's 2.
  EXPECT_EQ(vector_reach(preset_params("fast")), (std::vector<uint32_t>{12, 12}));
  EXPECT_EQ(vector_reach(preset_params("base")), (std::vector<uint32_t>{14, 26, 38, 50}));
  model::Nl4dParams one_level = preset_params("fast");
  one_level.services.motion_compensation.mvtools.pyramid_levels = 1;
  EXPECT_EQ(vector_reach(one_level), (std::vector<uint32_t>{4, 4}));
}

TEST(Nl4dAccumulators, PresetsTakeTheWideLayoutWhereTheirSumsCanPass32Bits) {
  struct Case {
    const char* preset;
    uint32_t width, height;
    AccumLayout packed_device;  // on a device whose forms pack
  };
  const Case cases[] = {
      {"veryfast", 3840, 2160, AccumLayout::Packed}, {"fast", 3840, 2160, AccumLayout::Packed},
      {"base", 3840, 2160, AccumLayout::Packed},     {"base", 8199, 8199, AccumLayout::Packed},
      {"slow", 64, 48, AccumLayout::Packed},         {"veryslow", 64, 48, AccumLayout::Packed},
      {"slow", 640, 360, AccumLayout::Wide},         {"slow", 1920, 1080, AccumLayout::Wide},
      {"veryslow", 320, 180, AccumLayout::Wide},     {"veryslow", 3840, 2160, AccumLayout::Wide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.preset) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    const model::Nl4dParams params = preset_params(c.preset);
    const uint64_t additions = slot_additions(params, c.width, c.height);
    const float scale = kernels::collab::accum_scale(params.spatial_radius, params.temporal_radius);
    // The choice is the bound's: 32-bit exactly where the bound fits them.
    EXPECT_EQ(kernels::collab::accum_fits_32_bits(additions, scale),
              c.packed_device != AccumLayout::Wide);
    auto packed = accumulator_layout(params, c.width, c.height, forms(true), true);
    ASSERT_TRUE(packed) << packed.error().chain();
    EXPECT_EQ(*packed, c.packed_device);
    // The direct forms and a device without packed words keep a wide layout
    // the bound asks for, and take the pair otherwise.
    auto unpacked = accumulator_layout(params, c.width, c.height, forms(false), true);
    ASSERT_TRUE(unpacked) << unpacked.error().chain();
    EXPECT_EQ(*unpacked,
              c.packed_device == AccumLayout::Wide ? AccumLayout::Wide : AccumLayout::Pair);
    // Without 64-bit atomics, what needs the wide layout is refused by name.
    auto narrow = accumulator_layout(params, c.width, c.height, forms(false), false);
    if (c.packed_device == AccumLayout::Wide) {
      ASSERT_FALSE(narrow);
      EXPECT_EQ(narrow.error().message(),
                "NL4D with temporal_radius=" + std::to_string(params.temporal_radius) +
                    " and spatial_radius=9 on " + std::to_string(c.width) + "x" +
                    std::to_string(c.height) + " frames can add up to " +
                    std::to_string(additions) +
                    " contributions into one pixel, more than 32-bit sums hold, and this "
                    "device cannot add 64-bit sums; use a lower temporal_radius or "
                    "spatial_radius, or a faster preset");
    } else {
      ASSERT_TRUE(narrow);
      EXPECT_EQ(*narrow, AccumLayout::Pair);
    }
  }
}

TEST(Nl4dAccumulators, TheSlotBoundCountsTwoCentresAtEachDistance) {
  // A frame past the largest reach: every pass at its full span, two
  // centres a distance, 8 members in the centre frame and 8 / 4 in another.
  const model::Nl4dParams base = preset_params("base");
  namespace collab = kernels::collab;
  uint64_t want = collab::accum_pass_additions(4096, 4096, 9, 0, 0, 8);
  for (uint32_t reach : vector_reach(base)) {
    want += 2 * collab::accum_pass_additions(4096, 4096, 9, base.refine, reach, 2);
  }
  EXPECT_EQ(slot_additions(base, 4096, 4096), want);
  // 7 x 7 x 8 + 2 x 2 x (15^2 + 21^2 + 27^2 + 33^2): within the 13107
  // additions of 5 x 32768 that fit 2^31.
  EXPECT_EQ(want, 10328u);
  EXPECT_TRUE(collab::accum_fits_32_bits(want, collab::accum_scale(9, 2)));
  EXPECT_FALSE(collab::accum_fits_32_bits(13108, collab::accum_scale(9, 2)));
  EXPECT_TRUE(collab::accum_fits_32_bits(13107, collab::accum_scale(9, 2)));
}

}  // namespace
}  // namespace lumivex::core::streams::nl4d
