// How much of the noise a matched difference shows where the range's limits
// cut some of its samples off.
//
// Owns: nothing. Depends on: nothing. Thread safety: pure functions.
#pragma once

namespace lumivex::core::analysis::noise {

// The factor that brings the level measured on the pairs neither of whose
// values sat at a limit back to the noise's level, given the share of the
// pairs that did. A value beyond a limit is stored at it, so the pairs kept
// are those whose two values both fell short of it: each a normal sample cut
// on one side, whose spread is smaller than the noise's (blue's U at 240
// under noise of 10 reaches 255 in 7 percent of the samples, and the rest
// spread by 0.88 of the noise). 1 for a share of 0; the share is taken at
// most 1/2.
float truncation_gain(float clipped_share);

}  // namespace lumivex::core::analysis::noise
