// A workaround for the OpenCL peer on Debian's PoCL: the peer reads platform
// and device texts (the version among them) into 64-byte buffers, and PoCL
// 3.1's texts are longer, so the queries fail with CL_INVALID_VALUE and the
// peer refuses to start. This program exports its own clGetPlatformInfo and
// clGetDeviceInfo, which the peer's references bind to (the executable comes
// first in the global lookup scope); they forward every query to the peer's
// bundled OpenCL loader and return a text that does not fit the caller's
// buffer cut to fit. Nothing else is changed.
//
// Owns: forward_opencl_info. Depends on: the C runtime's dynamic
// loader only. Thread safety: call forward_opencl_info once, before
// the peer is loaded.
#pragma once

#include <expected>
#include <string>

namespace lumivex::bench::side_by_side {

// Loads the OpenCL loader at `loader_path` (the one the peer links) and sends
// the exported queries to it.
std::expected<void, std::string> forward_opencl_info(const std::string& loader_path);

}  // namespace lumivex::bench::side_by_side
