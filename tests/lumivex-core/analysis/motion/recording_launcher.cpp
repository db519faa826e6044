/*
 * Stands in for a device: each launch is checked against the kernel's description and the buffers
 * bound, then stored for the test to inspect. Buffers made here have a size but no memory, so
 * full-HD layouts cost nothing. A failed check marks the running test but does not stop the pass,
 * and the launch is still recorded and reported as a success.
 */
#include "lumivex-core/analysis/motion/recording_launcher.hpp"

#include <memory>
#include <variant>

#include "backend/backend.hpp"

namespace lumivex::test::analysis::motion {
namespace {

class SizedBuffer final : public gpu::backend::BufferImpl {
 public:
  explicit SizedBuffer(uint64_t bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_; }

 private:
  uint64_t bytes_;
};

// Constants of every type are stored as int64_t, so a fractional value would lose its fraction.
int64_t const_value(const gpu::ConstValue& c) {
  return std::visit([](auto v) { return static_cast<int64_t>(v); }, c.value);
}

}  // namespace

gpu::GpuBuffer sized_buffer(uint64_t bytes) {
  return gpu::GpuBuffer(std::make_shared<SizedBuffer>(bytes));
}

gpu::GpuResult<void> RecordingLauncher::launch(const core::kernels::motion::KernelHandle& kernel,
                                               gpu::LaunchGrid grid,
                                               std::span<const gpu::BufferView> bindings,
                                               std::span<const gpu::ScalarValue> scalars) {
  const gpu::KernelSpec& spec = kernel.spec;
  Recorded r{
      spec.name, grid, {bindings.begin(), bindings.end()}, {scalars.begin(), scalars.end()}, {}};
  for (const gpu::ConstValue& c : spec.consts) r.consts[c.name] = const_value(c);
  EXPECT_EQ(bindings.size(), spec.buffers.size()) << spec.name;
  for (size_t i = 0; i < bindings.size(); ++i) {
    const gpu::BufferView& v = bindings[i];
    const std::string what = spec.name + " binding " + spec.buffers[i].name;
    EXPECT_TRUE(v.buffer.valid()) << what;
    EXPECT_GT(v.size, 0u) << what;
    EXPECT_EQ(v.offset % alignment_, 0u) << what << " at byte " << v.offset;
    // The expectation above does not return, so an invalid buffer must be kept from the size
    // query.
    if (v.buffer.valid()) {
      EXPECT_LE(v.offset + v.size, v.buffer.size())
          << what << ": bytes " << v.offset << " + " << v.size << " of a buffer of "
          << v.buffer.size();
    }
  }
  launches_.push_back(std::move(r));
  return {};
}

std::vector<std::string> RecordingLauncher::kernels() const {
  std::vector<std::string> names;
  for (const Recorded& r : launches_) names.push_back(r.kernel);
  return names;
}

}  // namespace lumivex::test::analysis::motion
