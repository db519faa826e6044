// The workgroup of the noise kernels' fewer-reads forms (nlm_noise_partial,
// nlm_temporal_noise_matched and nlm_temporal_noise_stats): 64 units in
// groups of eight lanes of one subgroup, which the dialect can build only
// where the device offers shuffles, subgroups of a multiple of eight lanes
// that divide 64, and full subgroups (offers_eight_lane_groups); which form a
// stream builds is kernel_forms_for's choice.
//
// Owns: kFewerReadsUnits, kFewerReadsBlocks. Depends on: kernel_forms.hpp.
// Thread safety: constants.
#pragma once

#include <cstdint>

#include "kernels/common/kernel_forms.hpp"

namespace lumivex::core::kernels::noise {

// The fewer-reads forms' workgroup: 64 units, a group of eight lanes for each
// of eight blocks of a row.
inline constexpr uint32_t kFewerReadsUnits = kNoiseFewerReadsUnits;
inline constexpr uint32_t kFewerReadsBlocks = kFewerReadsUnits / 8;

}  // namespace lumivex::core::kernels::noise
