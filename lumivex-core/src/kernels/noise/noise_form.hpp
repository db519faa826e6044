// The form the temporal noise kernels (nlm_temporal_noise_matched and
// nlm_temporal_noise_stats) take on a device. Their fewer-reads form works in
// groups of eight lanes of one subgroup, in workgroups of 64 units, which the
// dialect can build only where the device offers shuffles, subgroups of a
// multiple of eight lanes that divide 64, and full subgroups; elsewhere the
// CPU adapter (one with four-lane vectors) keeps the direct form, which
// leaves the same records.
//
// Owns: kFewerReadsUnits, kFewerReadsBlocks, offers_eight_lane_groups,
// noise_form_for. Depends on: the GPU
// runtime's device properties, device_form.hpp. Thread safety: pure
// functions.
#pragma once

#include "kernels/common/device_form.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::core::kernels::noise {

// The fewer-reads forms' workgroup: 64 units, a group of eight lanes for each
// of eight blocks of a row.
inline constexpr uint32_t kFewerReadsUnits = 64;
inline constexpr uint32_t kFewerReadsBlocks = 8;

// The device can build a kernel of kFewerReadsUnits units in eight-lane
// groups.
inline bool offers_eight_lane_groups(const gpu::DeviceProps& device) {
  const uint32_t shuffles = gpu::kSubgroupShuffle | gpu::kSubgroupShuffleRelative;
  const uint32_t lanes = device.subgroup_size;
  return (device.subgroup_ops & shuffles) == shuffles && lanes >= 8 && lanes % 8 == 0 &&
         kFewerReadsUnits % lanes == 0 && device.full_subgroups;
}

// Fewer reads on a CPU adapter that offers the eight-lane groups, else direct.
inline DeviceForm noise_form_for(const gpu::DeviceProps& device) {
  return device_form_for(device) == DeviceForm::FewerReads && offers_eight_lane_groups(device)
             ? DeviceForm::FewerReads
             : DeviceForm::Direct;
}

}  // namespace lumivex::core::kernels::noise
