/*
 * Opens NL-means and NL4D streams on the Vulkan CPU adapter, feeds them repeatable noise and reads
 * the results back. A stream takes ownership of the client that open_cpu_client returns, so each
 * one made here has a client of its own. A frame then goes through push, submit and wait, in that
 * order; submit may succeed without handing anything back. Errors from the engine are turned into
 * a line on stdout plus an empty or false result, so callers test the result and need no message
 * of their own.
 */
#include "bench_support.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "child_process.hpp"

namespace lumivex::bench {

using core::settings::Depth;
using core::streams::nlmeans::NlmDenoiser;

// Each frame is waited for before the next is pushed, so at most one submitted frame is
// outstanding in the loop. A failure at any step discards the frames already gathered: the caller
// gets the whole clip or nothing.
std::optional<std::vector<core::ByteBuffer>> run_nl4d(
    const core::model::Nl4dParams& params, uint32_t width, uint32_t height,
    const std::vector<std::vector<core::PlaneView>>& frames,
    const std::function<void(core::streams::nl4d::Nl4dDenoiser&)>& after_submit) {
  auto client = open_cpu_client();
  if (!client) return std::nullopt;
  auto stream = core::streams::nl4d::Nl4dDenoiser::with_output_format(std::move(*client), params,
                                                                      width, height, Depth::Eight);
  if (!stream) {
    std::printf("stream refused: %s\n", stream.error().chain().c_str());
    return std::nullopt;
  }
  auto& d = **stream;
  std::vector<core::ByteBuffer> out;
  for (const auto& planes : frames) {
    if (auto ok = d.push_frame_wire(planes, Depth::Eight); !ok) {
      std::printf("push failed: %s\n", ok.error().chain().c_str());
      return std::nullopt;
    }
    auto pending = d.denoise_submit();
    if (!pending) {
      std::printf("submit failed: %s\n", pending.error().chain().c_str());
      return std::nullopt;
    }
    if (after_submit) after_submit(d);
    // An empty pending means that no frame is due yet, which is not an error; such frames come out
    // of a later submit or the flush below.
    if (*pending) {
      auto got = std::move(**pending).wait();
      if (!got) {
        std::printf("read-back failed: %s\n", got.error().chain().c_str());
        return std::nullopt;
      }
      out.push_back(std::get<core::ByteBuffer>(got->data));
    }
  }
  // The flush callback returns nothing, so it reports a frame without wire bytes through this
  // flag. The condition is evaluated after the flush has run, so it sees both the flush's own
  // error and the flag.
  bool failed = false;
  if (auto ok = d.flush([&](core::FrameOutput f) {
        if (!f.is_wire()) {
          failed = true;
          return;
        }
        out.push_back(std::get<core::ByteBuffer>(f.data));
      });
      !ok || failed) {
    std::printf("flush failed\n");
    return std::nullopt;
  }
  return out;
}

PlaneSize figure_plane(core::settings::StreamKind kind) {
  // Halving both sides makes the 640x360 luma plane a 320x180 chroma plane.
  const bool chroma = kind == core::settings::StreamKind::Chroma;
  return {.width = chroma ? kFigureWidth / 2 : kFigureWidth,
          .height = chroma ? kFigureHeight / 2 : kFigureHeight};
}

core::model::NlmParams figure_params(core::settings::StreamKind kind, uint32_t temporal_radius) {
  core::model::NlmParams params;
  params.temporal_radius = temporal_radius;
  params.search_radius = 2;
  params.patch_radius = 4;
  params.strength = 10.0f;
  params.stream_kind = kind;
  return params;
}

core::model::NlmParams noise_reading_params(uint32_t temporal_radius) {
  core::model::NlmParams p;
  p.temporal_radius = temporal_radius;
  p.search_radius = 1;
  p.patch_radius = 1;
  p.strength = 0.45f;
  p.stream_kind = core::settings::StreamKind::Luma;
  p.hq = core::settings::HqParams{.auto_strength = true,
                                  .noise_floor = true,
                                  .sigma_override = std::nullopt,
                                  .temporal_confidence = false,
                                  .windowed_noise_estimation = true};
  return p;
}

std::optional<gpu::GpuClient> open_cpu_client() {
  auto client =
      gpu::GpuClient::open(gpu::Backend::Vulkan,
                           gpu::DeviceSelector{.kind = gpu::DeviceSelector::Kind::Cpu, .index = 0});
  if (!client) {
    std::printf("no Vulkan CPU adapter: %s\n", client.error().chain().c_str());
    return std::nullopt;
  }
  return std::move(*client);
}

std::unique_ptr<NlmDenoiser> make_denoiser(const core::model::NlmParams& params, uint32_t width,
                                           uint32_t height) {
  auto client = open_cpu_client();
  if (!client) return nullptr;
  auto denoiser =
      NlmDenoiser::with_output_format(std::move(*client), params, width, height, Depth::Eight);
  if (!denoiser) {
    std::printf("stream refused: %s\n", denoiser.error().chain().c_str());
    return nullptr;
  }
  return std::move(*denoiser);
}

std::vector<uint8_t> noisy_plane(std::mt19937& rng, uint32_t width, uint32_t height) {
  // Widening the width first makes the product a size_t, not a 32-bit value that could wrap.
  std::vector<uint8_t> plane(size_t{width} * height);
  // One draw is used per sample, so plane size and call order decide what later planes contain. A
  // draw of 130 leaves 2 after the modulo and gives the sample 98.
  for (auto& v : plane) v = static_cast<uint8_t>(96 + rng() % 64);
  return plane;
}

bool push_wire(NlmDenoiser& denoiser, std::span<const core::PlaneView> planes) {
  if (auto ok = denoiser.push_frame_wire(planes, Depth::Eight); !ok) {
    std::printf("push failed: %s\n", ok.error().chain().c_str());
    return false;
  }
  return true;
}

bool push_and_submit(NlmDenoiser& denoiser, std::span<const core::PlaneView> planes,
                     std::optional<core::streams::Pending>& out) {
  if (!push_wire(denoiser, planes)) return false;
  auto pending = denoiser.denoise_submit();
  // An error and an empty success both count as failure here, so this suits streams that answer
  // each push at once. The message carries no error text because the empty case has none.
  if (!pending || !pending->has_value()) {
    std::printf("submit failed\n");
    return false;
  }
  // This replaces whatever `out` still held, so an earlier frame has to be collected first if its
  // result matters.
  out.emplace(std::move(**pending));
  return true;
}

bool collect(std::optional<core::streams::Pending>& pending) {
  // Nothing pending counts as success, so a caller can collect after every push, even while a
  // temporal window is still filling.
  if (!pending) return true;
  auto frame = std::move(*pending).wait();
  // Waiting uses the pending frame up. Clearing it before the result is checked keeps a failed
  // frame from being waited for twice.
  pending.reset();
  if (!frame) std::printf("read-back failed: %s\n", frame.error().chain().c_str());
  return frame.has_value();
}

std::optional<FrameLoop> make_frame_loop(const core::model::NlmParams& params, int distinct,
                                         uint32_t seed) {
  const auto [width, height] = figure_plane(params.stream_kind);
  FrameLoop loop{.denoiser = make_denoiser(params, width, height), .frames = {}};
  if (!loop.denoiser) return std::nullopt;
  // One generator runs through all frames and planes, so they differ from each other while the
  // same seed repeats the whole set. push_next takes a remainder by the number of frames, so
  // `distinct` must be at least 1 for a loop that will be pushed.
  std::mt19937 rng(seed);
  for (int f = 0; f < distinct; ++f) {
    std::vector<std::vector<uint8_t>> planes;
    for (uint32_t c = 0; c < params.channels(); ++c)
      planes.push_back(noisy_plane(rng, width, height));
    loop.frames.push_back(std::move(planes));
  }
  return loop;
}

bool push_and_submit_any(NlmDenoiser& denoiser, std::span<const core::PlaneView> planes,
                         std::optional<core::streams::Pending>& out) {
  if (!push_wire(denoiser, planes)) return false;
  auto pending = denoiser.denoise_submit();
  if (!pending) {
    std::printf("submit failed: %s\n", pending.error().chain().c_str());
    return false;
  }
  // With no output due, `out` is left as it was, not cleared.
  if (pending->has_value()) out.emplace(std::move(**pending));
  return true;
}

bool FrameLoop::push_next(int f, std::optional<core::streams::Pending>& out) {
  // With 3 frames stored, f = 5 picks frame 2.
  const auto& planes = frames[static_cast<size_t>(f) % frames.size()];
  const std::vector<core::PlaneView> views(planes.begin(), planes.end());
  return push_and_submit_any(*denoiser, views, out);
}

std::string run_child(const char* self, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env) {
  // Only the child's text is passed on, so a caller recognises a failed child by finding a message
  // where it expected figures.
  return run_child_process(self, args, env).out;
}

int print_first_output(const core::PlaneOptions& options, const core::FrameLayout& layout,
                       size_t pushes, const std::function<core::Planes(size_t)>& frame) {
  // Both printed figures count from here, before creation. An output of "1.50 0.40" means 0.40 s
  // to create the filter and a further 1.10 s until the first frame came out.
  const auto start = Clock::now();
  auto planar = core::PlanarDenoiser::create(options, layout);
  if (!planar) {
    std::printf("refused: %s\n", planar.error().chain().c_str());
    return 1;
  }
  const auto created = Clock::now();
  for (size_t pushed = 0; pushed < pushes; ++pushed) {
    if (auto ok = planar->push(frame(pushed)); !ok) {
      std::printf("push failed\n");
      return 1;
    }
    auto out = planar->recv();
    if (!out) {
      std::printf("frame failed\n");
      return 1;
    }
    // An empty answer means the filter wants more frames. Nothing is flushed, so `pushes` must be
    // large enough to fill the filter's window, or the run ends with "no output" and exit code 1.
    if (out->has_value()) {
      std::printf("%.2f %.2f\n", seconds(Clock::now() - start), seconds(created - start));
      return 0;
    }
  }
  std::printf("no output\n");
  return 1;
}

}  // namespace lumivex::bench
