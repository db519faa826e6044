/*
 * Lets client code prepare the calling thread by forwarding to the compile layer and returning its
 * bool unchanged.
 */
#include "lumivex/gpu/thread_data.hpp"

#include "compile/compile_thread.hpp"

namespace lumivex::gpu {

bool prepare_thread_data() noexcept { return compile::prepare_thread(); }

}  // namespace lumivex::gpu
