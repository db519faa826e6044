// The exit handler stays after every static destructor the driver registers
// (backend/process_exit.hpp): an exit on a thread other than the main one
// runs whatever was registered after the handler's latest registration
// first, beneath the compiles still running. The shim preloaded into this
// test (exit_order_shim.c) records the registrations in order. Once the CPU
// adapter's device is open, the priming compile has made the compiler's
// statics and the handler is registered after them; once a kernel that
// binds a storage buffer, as every kernel of ours does, has been compiled
// and run, its compile made none the priming did not.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/diagnostics.hpp"
#include "support/require.hpp"

namespace lumivex::test {
namespace {

using Count = size_t (*)();
using After = size_t (*)(char*, size_t);

// What was registered after the handler's latest registration, one line
// each; fails the test when the shim is not there to say.
std::string registered_after_handler() {
  const auto registrations =
      reinterpret_cast<Count>(dlsym(RTLD_DEFAULT, "lmx_handler_registrations"));
  const auto after = reinterpret_cast<After>(dlsym(RTLD_DEFAULT, "lmx_registered_after_handler"));
  if (registrations == nullptr || after == nullptr) {
    ADD_FAILURE() << "the registration shim is not preloaded (LD_PRELOAD)";
    return {};
  }
  EXPECT_GT(registrations(), 0u) << "the shim saw no registration of the handler";
  std::vector<char> lines(1 << 16);
  (void)after(lines.data(), lines.size());
  return lines.data();
}

// A kernel of the runtime's own making, with a storage-buffer binding
// bounds-checked by the CPU adapter, a loop and a store.
gpu::KernelSpec zero_fill() {
  gpu::KernelSpec s;
  s.name = "exit_order_zero_fill";
  s.group = {64, 1, 1};
  s.buffers = {{"dst", gpu::ElemType::Int, gpu::Access::WriteOnly}};
  s.scalars = {{"count", gpu::ScalarType::Uint}};
  s.body = R"(
void kernel_main() {
  for (uint i = gl_GlobalInvocationID.x; i < count; i += 256u) dst[i] = 0;
}
)";
  return s;
}

TEST(ExitOrder, NothingRegisteredAfterTheHandlerOnceTheDeviceIsOpenAndAKernelRan) {
  auto client = gpu::GpuClient::open(gpu::Backend::Vulkan, {gpu::DeviceSelector::Kind::Cpu, 0});
  if (!client) LMX_MISSING("no Vulkan CPU device: " + client.error().debug());
  ASSERT_EQ(gpu::runtime_counters(gpu::Backend::Vulkan).driver_primings, 1u)
      << "the CPU adapter is primed";
  EXPECT_EQ(registered_after_handler(), "") << "once the device is open";

  auto buffer = client->alloc_bytes(4096);
  ASSERT_TRUE(buffer.has_value()) << buffer.error().debug();
  const gpu::BufferView views[] = {buffer->whole()};
  const gpu::ScalarValue scalars[] = {uint32_t{1024}};
  auto ran = client->launch(zero_fill(), {4, 1, 1}, views, scalars);
  ASSERT_TRUE(ran.has_value()) << ran.error().debug();
  auto done = client->wait_all();
  ASSERT_TRUE(done.has_value()) << done.error().debug();
  EXPECT_EQ(registered_after_handler(), "") << "once a kernel was compiled and run";
}

}  // namespace
}  // namespace lumivex::test
