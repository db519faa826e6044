// The traits of the devices tests describe by hand: lavapipe's, all of them.
//
// Owns: constants only. Depends on: the GPU runtime's types. Thread safety:
// constants.
#pragma once

#include "lumivex/gpu/types.hpp"

namespace lumivex::test {

inline constexpr gpu::DeviceTraits kLavapipeTraits{.compiler_in_process = true,
                                                   .one_queue_thread = true,
                                                   .compiles_at_first_dispatch = true,
                                                   .lane_serial_storage_reads = true,
                                                   .gathered_texel_reads = true,
                                                   .texel_variants_by_size_class = true,
                                                   .untaken_branches_cost = true};

}  // namespace lumivex::test
