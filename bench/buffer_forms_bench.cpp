// What reaching buffers by device address costs beside binding them, on the
// Vulkan CPU adapter: whole NL-means and NL4D streams run twice on the same
// frames, once with every buffer bound as a storage buffer (the form of a
// stream whose buffers fit a binding) and once with every buffer reached by
// address (the form of a stream whose ring or accumulators outgrow one),
// frames per second of the clock and per second of processor time (the
// driver's threads are in this process, so the latter holds when other work
// shares the machine), and their ratio. The outputs of both forms are
// compared too: they must be equal bit for bit.
//
//   buffer_forms_bench [--frames N] [--size WxH]
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "streams/nl4d/denoiser.hpp"
#include "streams/nl4d/options.hpp"
#include "support/nl4d_defaults.hpp"

namespace {

using lumivex::core::FrameOutput;
using lumivex::core::PlaneView;
using lumivex::core::settings::Depth;
using lumivex::core::settings::StreamKind;
using lumivex::core::streams::Pending;

constexpr int kWarmup = 3;

double process_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One stream as the bench drives it: push a frame, submit, and hand back the
// frame it completes, if any.
struct Stream {
  std::function<bool(std::span<const PlaneView>)> push;
  std::function<std::optional<std::optional<Pending>>()> submit;
};

struct Figures {
  double fps = 0, cpu_fps = 0;
  std::vector<std::vector<std::byte>> outputs;
  bool ok = false;
};

Figures drive(const Stream& s, const std::vector<std::vector<uint8_t>>& frames, int count) {
  Figures out;
  double wall0 = 0, cpu0 = 0;
  int timed = 0;
  for (int f = 0; f < kWarmup + count; ++f) {
    if (f == kWarmup) {
      wall0 = lumivex::bench::seconds(lumivex::bench::Clock::now().time_since_epoch());
      cpu0 = process_seconds();
    }
    const PlaneView planes[] = {frames[f % frames.size()]};
    if (!s.push(planes)) return out;
    auto pending = s.submit();
    if (!pending) return out;
    if (!*pending) continue;
    auto done = std::move(**pending).wait();
    if (!done) {
      std::printf("  read-back failed: %s\n", done.error().chain().c_str());
      return out;
    }
    const auto& bytes = std::get<lumivex::core::ByteBuffer>(done->data);
    out.outputs.emplace_back(reinterpret_cast<const std::byte*>(bytes.data()),
                             reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size());
    if (f >= kWarmup) ++timed;
  }
  const double wall =
      lumivex::bench::seconds(lumivex::bench::Clock::now().time_since_epoch()) - wall0;
  const double cpu = process_seconds() - cpu0;
  out.fps = timed / wall;
  out.cpu_fps = timed / cpu;
  out.ok = true;
  return out;
}

std::optional<lumivex::gpu::GpuClient> client_in_form(bool by_address) {
  auto client = lumivex::bench::open_cpu_client();
  if (!client) return std::nullopt;
  if (by_address) {
    if (auto ok = client->reach_buffers_by_address(); !ok) {
      std::printf("  no buffer addresses: %s\n", ok.error().chain().c_str());
      return std::nullopt;
    }
  }
  return client;
}

using Builder = std::function<std::optional<std::pair<Stream, std::shared_ptr<void>>>(bool)>;

void run_case(const char* name, const Builder& build, uint32_t width, uint32_t height, int count) {
  std::mt19937 rng(11);
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 4; ++i) frames.push_back(lumivex::bench::noisy_plane(rng, width, height));
  Figures forms[2];
  for (int by_address = 0; by_address < 2; ++by_address) {
    auto built = build(by_address == 1);
    if (!built) return;
    forms[by_address] = drive(built->first, frames, count);
    if (!forms[by_address].ok) return;
  }
  const bool equal = forms[0].outputs == forms[1].outputs;
  std::printf(
      "%-22s bound %6.2f fps %6.2f cpu-fps | by address %6.2f fps %6.2f cpu-fps | "
      "ratio %.3f (cpu %.3f) | outputs %s\n",
      name, forms[0].fps, forms[0].cpu_fps, forms[1].fps, forms[1].cpu_fps,
      forms[1].fps / forms[0].fps, forms[1].cpu_fps / forms[0].cpu_fps, equal ? "equal" : "DIFFER");
}

// A stream of either kind, refused or driven.
template <class S>
std::optional<std::pair<Stream, std::shared_ptr<void>>> driven(
    lumivex::Result<std::unique_ptr<S>> made, const char* what) {
  if (!made) {
    std::printf("  %s stream refused: %s\n", what, made.error().chain().c_str());
    return std::nullopt;
  }
  std::shared_ptr<S> s(std::move(*made));
  Stream stream{.push =
                    [s](std::span<const PlaneView> planes) {
                      auto ok = s->push_frame_wire(planes, Depth::Eight);
                      if (!ok) std::printf("  push failed: %s\n", ok.error().chain().c_str());
                      return ok.has_value();
                    },
                .submit = [s]() -> std::optional<std::optional<Pending>> {
                  auto r = s->denoise_submit();
                  if (!r) {
                    std::printf("  submit failed: %s\n", r.error().chain().c_str());
                    return std::nullopt;
                  }
                  return std::move(*r);
                }};
  return std::make_pair(std::move(stream), std::shared_ptr<void>(s));
}

Builder nlm_builder(uint32_t radius, uint32_t width, uint32_t height) {
  return [=](bool by_address) -> std::optional<std::pair<Stream, std::shared_ptr<void>>> {
    auto client = client_in_form(by_address);
    if (!client) return std::nullopt;
    auto params = lumivex::bench::figure_params(StreamKind::Luma, radius);
    return driven(lumivex::core::streams::nlmeans::NlmDenoiser::with_output_format(
                      std::move(*client), params, width, height, Depth::Eight),
                  "NL-means");
  };
}

Builder nl4d_builder(uint32_t width, uint32_t height) {
  return [=](bool by_address) -> std::optional<std::pair<Stream, std::shared_ptr<void>>> {
    auto client = client_in_form(by_address);
    if (!client) return std::nullopt;
    const lumivex::core::Nl4dOptions o = lumivex::test::base_nl4d_options();
    lumivex::core::DenoiserOptions options;
    options.mode = lumivex::core::DenoisingMode::temporal(2);
    options.algorithm = o;
    options.stream_kind = StreamKind::Luma;
    options.output_depth = Depth::Eight;
    auto params = lumivex::core::streams::nl4d::assemble_nl4d_params(options.to_nlm_params(), o);
    if (!params) return std::nullopt;
    return driven(lumivex::core::streams::nl4d::Nl4dDenoiser::with_output_format(
                      std::move(*client), *params, width, height, Depth::Eight),
                  "NL4D");
  };
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 12;
  uint32_t width = lumivex::bench::kFigureWidth, height = lumivex::bench::kFigureHeight;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
      frames = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%ux%u", &width, &height) != 2) return 2;
    } else {
      std::printf("usage: %s [--frames N] [--size WxH]\n", argv[0]);
      return 2;
    }
  }
  std::printf("luma streams of %ux%u on the CPU adapter, %d frames after %d\n", width, height,
              frames, kWarmup);
  run_case("NL-means spatial", nlm_builder(0, width, height), width, height, frames);
  run_case("NL-means temporal r 2", nlm_builder(2, width, height), width, height, frames);
  run_case("NL4D base (r 2)", nl4d_builder(width, height), width, height, frames);
  return 0;
}
