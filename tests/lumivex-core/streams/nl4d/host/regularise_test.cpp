// The scalars of the regularisation pass at the worked values: the penalty
// per pixel of vector distance, and the block matcher's noise floor and SAD
// excess, zero floor under a device prefilter.
#include "analysis/motion/regularise.hpp"

#include <gtest/gtest.h>

#include "model/nlm_params.hpp"

namespace lumivex::core::streams::nl4d {
namespace {

TEST(Nl4dRegularise, PenaltyAndThresholds) {
  EXPECT_EQ(analysis::motion::regularise_penalty(1.0f, 8), 1.2799999713897705f);
  EXPECT_EQ(analysis::motion::regularise_penalty(0.5f, 16), 2.559999942779541f);

  model::NlmParams plain;  // no hq: thsad_scale 1
  const auto t = analysis::motion::regularise_thresholds(plain.services(), 8, 0.02f);
  EXPECT_EQ(t.thsad, 1.2799999713897705f);
  EXPECT_EQ(t.sad_noise_floor, ((64.0f + 64.0f) * 0.02f) / 1.7724539f);

  // A guide keeps noise where its prefilter found no match: the floor stays.
  model::NlmParams guided = plain;
  for (const auto prefilter : {settings::PrefilterMode::bilateral(1.0f, 0.1f),
                               settings::PrefilterMode::nlm_spatial(0.4f)}) {
    guided.prefilter = prefilter;
    EXPECT_EQ(analysis::motion::regularise_thresholds(guided.services(), 8, 0.02f).sad_noise_floor,
              t.sad_noise_floor);
  }

  model::NlmParams hq = plain;
  hq.hq = settings::HqParams{};
  hq.hq->thsad_scale = 2.0f;
  EXPECT_EQ(analysis::motion::regularise_thresholds(hq.services(), 16, 0.0f).thsad,
            (2.0f * 256.0f) * 0.02f);
}

}  // namespace
}  // namespace lumivex::core::streams::nl4d
