// Device texts, accelerator lists, and the walk of the priority list (with a
// scripted probe; the real runtimes are probed in core_probe_vulkan).
#include "lumivex/core/device.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "lumivex/core/accelerate.hpp"
#include "setup/sniff.hpp"

namespace lumivex::core {
namespace {

// The index is optional and falls back to 0, so "discrete" and "discrete:0" would name the same
// device. Where one is given, a leading plus and leading zeros are accepted: "integrated:+1" gives
// 1 and "discrete:007" gives 7.
TEST(DeviceFromStr, ParsesKindsAndIndices) {
  const std::pair<const char*, Device> ok[] = {
      {"discrete", Device::discrete(0)},
      {"discrete:2", Device::discrete(2)},
      {"integrated:+1", Device::integrated(1)},
      {"virtual:0", Device::virtual_gpu(0)},
      {"cpu", Device::cpu()},
      {"default", Device::default_device()},
      {"discrete:007", Device::discrete(7)},
  };
  for (const auto& [text, device] : ok) {
    auto d = Device::from_str(text);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a device.
    ASSERT_TRUE(d.has_value()) << text << ": " << d.error().message();
    EXPECT_EQ(*d, device) << text;
  }
}

TEST(DeviceFromStr, RefusalsNameTheirText) {
  // A colon is enough for this refusal, even with nothing after it: "cpu:" is refused for taking
  // an index, not for an empty one.
  const auto no_index = [](std::string kind, std::string text) {
    return "device kind '" + kind + "' takes no index, got '" + text +
           "'. Only discrete, integrated, and virtual take an index";
  };
  // The index is everything after the first colon, quoted unchanged. "virtual:1:2" therefore
  // reports "1:2", and "discrete: 1" keeps its blank.
  const auto bad_index = [](std::string index, std::string text) {
    return "invalid device index '" + index + "' in '" + text + "'";
  };
  // Only the part before the colon is quoted, so "gpu:1" and "gpu" give the same message. Matching
  // is exact: a capital letter or a leading blank makes the kind unknown.
  const auto unknown = [](std::string kind) {
    return "unknown device kind '" + kind +
           "', expected default, discrete[:N], integrated[:N], virtual[:N], or cpu";
  };
  // The twenty-digit index is beyond even 64 bits and must be refused like any malformed number,
  // not wrapped to a small valid index.
  const std::pair<std::string, std::string> cases[] = {
      {"default:0", no_index("default", "default:0")},
      {"cpu:", no_index("cpu", "cpu:")},
      {"discrete:", bad_index("", "discrete:")},
      {"discrete:-1", bad_index("-1", "discrete:-1")},
      {"discrete:1a", bad_index("1a", "discrete:1a")},
      {"discrete:+", bad_index("+", "discrete:+")},
      {"discrete: 1", bad_index(" 1", "discrete: 1")},
      {"discrete:99999999999999999999",
       bad_index("99999999999999999999", "discrete:99999999999999999999")},
      {"virtual:1:2", bad_index("1:2", "virtual:1:2")},
      {"gpu", unknown("gpu")},
      {"Discrete", unknown("Discrete")},
      {" discrete", unknown(" discrete")},
      {"", unknown("")},
      {"gpu:1", unknown("gpu")},
  };
  for (const auto& [text, message] : cases) {
    auto d = Device::from_str(text);
    ASSERT_FALSE(d.has_value()) << text;
    EXPECT_EQ(d.error().message(), message);
  }
}

// cuda_selector returns an empty optional for kinds CUDA can't serve, while vulkan_selector
// returns a selector directly. The list walk depends on that empty result to pass over CUDA.
TEST(DeviceSelectors, CudaServesDefaultAndDiscreteOnly) {
  using K = gpu::DeviceSelector::Kind;
  EXPECT_EQ(cuda_selector(Device::default_device())->index, 0u);
  EXPECT_EQ(cuda_selector(Device::discrete(3)), (gpu::DeviceSelector{K::Discrete, 3}));
  EXPECT_FALSE(cuda_selector(Device::integrated(0)).has_value());
  EXPECT_FALSE(cuda_selector(Device::virtual_gpu(0)).has_value());
  EXPECT_FALSE(cuda_selector(Device::cpu()).has_value());
  EXPECT_EQ(vulkan_selector(Device::cpu()).kind, K::Cpu);
  EXPECT_EQ(vulkan_selector(Device::integrated(2)), (gpu::DeviceSelector{K::Integrated, 2}));
}

TEST(Accelerators, DefaultsAndTexts) {
  // The order matters as much as the content, because the walk takes the first accelerator that
  // opens.
  EXPECT_EQ(get_default_accelerators(), (std::vector{Accelerator::Cuda, Accelerator::Vulkan}));
  EXPECT_EQ(display_name(Accelerator::Cuda), "cuda");
  EXPECT_EQ(display_name(Accelerator::Vulkan), "vulkan");
  EXPECT_EQ(to_text(Accelerator::Cuda), "Cuda");
  EXPECT_EQ(to_text(std::vector{Accelerator::Vulkan}), "[Vulkan]");
  EXPECT_EQ(to_text(std::vector<Accelerator>{}), "[]");
}

// Records which accelerators were probed; the listed ones open.
struct ProbeRecord {
  std::vector<Accelerator> opens;
  // Kept in call order, including accelerators that refuse to open. It is never cleared, so calls
  // sharing one record add up.
  std::vector<std::pair<Accelerator, gpu::DeviceSelector>> probed{};
  AcceleratorProbe probe() {
    // The callable captures this, so the record must outlive it and stay in place. It logs the
    // attempt before answering.
    return [this](Accelerator a, gpu::DeviceSelector s) {
      probed.emplace_back(a, s);
      return std::ranges::find(opens, a) != opens.end();
    };
  }
};

TEST(SniffBestAccelerator, WalksTheListInOrder) {
  const std::vector both = {Accelerator::Cuda, Accelerator::Vulkan};
  {
    // Only Vulkan opens, so CUDA has to be tried, refused and logged before the walk moves on.
    ProbeRecord r{{Accelerator::Vulkan}};
    EXPECT_EQ(sniff_best_accelerator(both, Device::default_device(), r.probe()),
              Accelerator::Vulkan);
    // Fatal on a mismatch, since the lines below index into the vector.
    ASSERT_EQ(r.probed.size(), 2u);
    EXPECT_EQ(r.probed[0].first, Accelerator::Cuda);
    EXPECT_EQ(r.probed[1].first, Accelerator::Vulkan);
  }
  {
    ProbeRecord r{{Accelerator::Cuda, Accelerator::Vulkan}};
    EXPECT_EQ(sniff_best_accelerator(both, Device::discrete(1), r.probe()), Accelerator::Cuda);
    ASSERT_EQ(r.probed.size(), 1u) << "the first that opens wins";
    // The index of the requested device reaches the probe through the selector.
    EXPECT_EQ(r.probed[0].second.index, 1u);
  }
  for (Device d : {Device::integrated(0), Device::virtual_gpu(1), Device::cpu()}) {
    // Both accelerators would open here, so a Vulkan result with a single probe shows that CUDA
    // was dropped before probing, for want of a selector.
    ProbeRecord r{{Accelerator::Cuda, Accelerator::Vulkan}};
    EXPECT_EQ(sniff_best_accelerator(both, d, r.probe()), Accelerator::Vulkan) << to_text(d);
    ASSERT_EQ(r.probed.size(), 1u) << "CUDA is skipped for " << to_text(d);
    EXPECT_EQ(r.probed[0].first, Accelerator::Vulkan);
  }
  {
    ProbeRecord r{{}};
    EXPECT_EQ(sniff_best_accelerator(both, Device::default_device(), r.probe()), std::nullopt);
    EXPECT_EQ(r.probed.size(), 2u);
    // Probing repeats on every call.
    EXPECT_EQ(sniff_best_accelerator(both, Device::default_device(), r.probe()), std::nullopt);
    // Two probes from each of the two calls: a failed walk is not remembered, so a later call can
    // find a device that has since become usable.
    EXPECT_EQ(r.probed.size(), 4u);
  }
  {
    ProbeRecord r{{Accelerator::Cuda, Accelerator::Vulkan}};
    // An empty list yields nothing, although both would open: it doesn't fall back to the default
    // accelerators.
    EXPECT_EQ(sniff_best_accelerator({}, Device::default_device(), r.probe()), std::nullopt);
    EXPECT_TRUE(r.probed.empty());
  }
}

}  // namespace
}  // namespace lumivex::core
