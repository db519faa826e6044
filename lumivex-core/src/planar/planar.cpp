#include "lumivex/core/planar/planar.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "lumivex/core/setup/logging.hpp"
#include "lumivex/gpu/thread_data.hpp"

namespace lumivex::core {
namespace {

constexpr std::string_view kFrameTarget = "lumivex_core::frame";

std::string_view subsampling_name(Subsampling s) {
  switch (s) {
    case Subsampling::Yuv420:
      return "4:2:0";
    case Subsampling::Yuv422:
      return "4:2:2";
    case Subsampling::Yuv444:
      return "4:4:4";
  }
  return "4:4:4";
}

// A stream's refusals name the size of the planes it carries, and a
// subsampled clip's chroma planes are not the size its user knows; the
// refusal is kept whole after the clip's size, in one message, so a host that
// shows only an error's own message still shows both.
Error for_chroma_planes(const Error& refusal, const FrameLayout& layout, uint32_t cw, uint32_t ch) {
  std::string message =
      fmt::format("the chroma planes of this {}x{} {} clip are {}x{}: {}", layout.width,
                  layout.height, subsampling_name(layout.subsampling), cw, ch, refusal.message());
  if (refusal.cause() == nullptr) return Error(std::move(message));
  return Error(std::move(message), *refusal.cause());
}

struct StreamSize {
  StreamKind kind;
  uint32_t width;
  uint32_t height;
};

// The streams an intent builds, in the order they are built.
std::vector<StreamSize> stream_sizes(ChannelIntent intent, const FrameLayout& layout) {
  const auto [cw, ch] = layout.chroma_size();
  const StreamSize luma{.kind = StreamKind::Luma, .width = layout.width, .height = layout.height};
  const StreamSize chroma{.kind = StreamKind::Chroma, .width = cw, .height = ch};
  switch (intent) {
    case ChannelIntent::YuvFused:
      return {{.kind = StreamKind::Fused, .width = layout.width, .height = layout.height}};
    case ChannelIntent::Luma:
      return {luma};
    case ChannelIntent::LumaChroma:
      return {luma, chroma};
    case ChannelIntent::Chroma:
      return {chroma};
  }
  return {};
}

DenoiserResult<void> plain_push(Denoiser& d, std::span<const PlaneView> planes, Depth depth) {
  return d.push_frame_wire(planes, depth);
}

// `make()`, with what escapes it as an error: on a thread of our own an
// exception would end the host.
Result<Denoiser> made(const std::function<Result<Denoiser>()>& make) noexcept {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("building a stream raised an exception");
  }
}

// Builds two streams at once, `second` on a thread of its own that tells the
// calling thread's host log, and waits for both. Most of a stream's creation
// waits on its longest compile (the collaborative kernel's, and on the CPU
// adapter the driver's derivation of its pipeline), which the other stream's
// kernels can share the processors with. Where no thread can be started, or
// it has not the memory for its thread-local data, one after the other.
std::pair<Result<Denoiser>, Result<Denoiser>> side_by_side(
    const std::function<Result<Denoiser>()>& first,
    const std::function<Result<Denoiser>()>& second) {
  std::optional<Result<Denoiser>> other;
  logging::HostLog* log = logging::thread_host_log();
  std::thread helper;
  try {
    helper = std::thread([&]() noexcept {
      // Left empty, the second stream is the caller's to build.
      if (!gpu::prepare_thread_data()) return;
      try {
        std::optional<logging::HostLogScope> scope;
        if (log != nullptr) scope.emplace(*log);
        other.emplace(made(second));
      } catch (...) {
        other.reset();
      }
    });
  } catch (const std::exception&) {
    // No thread (none to be had, or no memory for one): the second stream
    // is built after the first below.
  }
  Result<Denoiser> one = made(first);
  if (helper.joinable()) helper.join();
  if (!other) other.emplace(made(second));
  return {std::move(one), std::move(*other)};
}

}  // namespace

Result<PlanarDenoiser> PlanarDenoiser::create(const PlaneOptions& options,
                                              const FrameLayout& layout) {
  return create_with(options, layout, nullptr);
}

Result<PlanarDenoiser> PlanarDenoiser::create(const PlaneOptions& options,
                                              const FrameLayout& layout,
                                              const BackendFactory& factory) {
  return create_with(options, layout, &factory);
}

Result<PlanarDenoiser> PlanarDenoiser::create_with(const PlaneOptions& options,
                                                   const FrameLayout& layout,
                                                   const BackendFactory* factory) {
  const auto [cw, ch] = layout.chroma_size();
  if (cw == 0 || ch == 0) {
    return fail(fmt::format("frame dimensions {}x{} are too small for subsampling {}", layout.width,
                            layout.height, to_text(layout.subsampling)));
  }
  const auto refusal = [&](const DenoiserError& e, uint32_t w, uint32_t h) {
    if (w == layout.width && h == layout.height) return e.to_error();
    return for_chroma_planes(e.to_error(), layout, w, h);
  };
  const auto make = [&](StreamKind kind, uint32_t w, uint32_t h) -> Result<Denoiser> {
    DenoiserOptions stream = options.denoiser_options(kind, layout.depth);
    // Beside a luma stream, chroma takes a queue of its own.
    if (kind == StreamKind::Chroma && options.intent == ChannelIntent::LumaChroma) {
      stream.device_queue = 1;
    }
    auto d = factory == nullptr
                 ? Denoiser::create(options.accelerators, options.device, w, h, stream)
                 : Denoiser::create(options.accelerators, options.device, w, h, stream, *factory);
    if (d) return std::move(*d);
    return std::unexpected(refusal(d.error(), w, h));
  };

  // Every stream is checked before the first is built: a stream that is
  // built sets compiles going in the driver, and one refused after it would
  // leave them running while the host, told of the refusal, may already be
  // ending its process.
  if (options.intent == ChannelIntent::YuvFused) {
    if (auto ok = validate_for_source(options.intent, layout); !ok) {
      return std::unexpected(ok.error());
    }
  }
  for (const auto& [kind, w, h] : stream_sizes(options.intent, layout)) {
    if (auto ok = Denoiser::check(w, h, options.denoiser_options(kind, layout.depth)); !ok) {
      return std::unexpected(refusal(ok.error(), w, h));
    }
  }

  PlanarDenoiser out;
  switch (options.intent) {
    case ChannelIntent::YuvFused: {
      auto fused = make(StreamKind::Fused, layout.width, layout.height);
      if (!fused) return std::unexpected(fused.error());
      out.fused_.emplace(std::move(*fused));
      break;
    }
    case ChannelIntent::Luma: {
      auto luma = make(StreamKind::Luma, layout.width, layout.height);
      if (!luma) return std::unexpected(luma.error());
      out.luma_.emplace(std::move(*luma));
      break;
    }
    case ChannelIntent::LumaChroma: {
      // Both at once; a refusal of either is the filter's, luma's first,
      // and a stream built beside a refused one is released with it.
      auto [luma, chroma] =
          side_by_side([&] { return make(StreamKind::Luma, layout.width, layout.height); },
                       [&] { return make(StreamKind::Chroma, cw, ch); });
      if (!luma) return std::unexpected(luma.error());
      if (!chroma) return std::unexpected(chroma.error());
      out.luma_.emplace(std::move(*luma));
      out.chroma_.emplace(std::move(*chroma));
      break;
    }
    case ChannelIntent::Chroma: {
      auto chroma = make(StreamKind::Chroma, cw, ch);
      if (!chroma) return std::unexpected(chroma.error());
      out.chroma_.emplace(std::move(*chroma));
      break;
    }
  }
  out.radius_ = options.mode.temporal_radius();
  out.layout_ = layout;
  // Every intent builds at least one stream; the first present one decides.
  const Denoiser& first = out.fused_ ? *out.fused_ : out.luma_ ? *out.luma_ : *out.chroma_;
  out.span_ = first.window_span();
  return out;
}

DenoiserResult<void> PlanarDenoiser::push(const Planes& planes) {
  return push_with(planes, plain_push);
}

DenoiserResult<void> PlanarDenoiser::push_with(const Planes& planes, const PushOperation& push) {
  const Depth d = layout_.depth;
  if (fused_) {
    const std::array<PlaneView, 3> yuv{planes.y, planes.u, planes.v};
    return push(*fused_, yuv, d);
  }
  // Chroma's compiles go beside luma's, which may wait on its device.
  if (luma_ && chroma_) chroma_->begin_compiles();
  if (luma_) {
    const std::array<PlaneView, 1> y{planes.y};
    if (auto ok = push(*luma_, y, d); !ok) return ok;
  }
  if (chroma_) {
    const std::array<PlaneView, 2> uv{planes.u, planes.v};
    if (auto ok = push(*chroma_, uv, d); !ok) return ok;
  }
  if (!luma_) luma_passthrough_.push_back(planes.y);
  if (!chroma_) chroma_passthrough_.emplace_back(planes.u, planes.v);
  return {};
}

DenoiserResult<std::optional<Planes>> PlanarDenoiser::recv() {
  if (fused_) {
    auto out = fused_->recv_frame();
    if (!out) return denoiser_fail(out.error());
    if (!out->has_value()) return std::optional<Planes>();
    auto bytes = expect_wire(std::move(**out));
    if (!bytes) return denoiser_fail(DenoiserError::other(bytes.error()));
    return std::optional<Planes>(split_yuv_wire(*bytes, layout_.depth));
  }

  std::optional<ByteBuffer> luma_out;
  if (luma_) {
    auto out = luma_->recv_frame();
    if (!out) return denoiser_fail(out.error());
    if (out->has_value()) {
      auto bytes = expect_wire(std::move(**out));
      if (!bytes) return denoiser_fail(DenoiserError::other(bytes.error()));
      luma_out = std::move(*bytes);
    }
  }
  std::optional<ByteBuffer> chroma_out;
  std::optional<ByteBuffer> y_queued;
  if (chroma_) {
    auto out = chroma_->recv_frame();
    if (!out) return denoiser_fail(out.error());  // drops a luma output taken above
    if (out->has_value()) {
      auto bytes = expect_wire(std::move(**out));
      if (!bytes) return denoiser_fail(DenoiserError::other(bytes.error()));
      chroma_out = std::move(*bytes);
      if (!luma_ && !luma_passthrough_.empty()) {
        y_queued = std::move(luma_passthrough_.front());
        luma_passthrough_.pop_front();
      }
    }
  }
  std::optional<std::pair<ByteBuffer, ByteBuffer>> uv_queued;
  if (!chroma_ && luma_out && !chroma_passthrough_.empty()) {
    uv_queued = std::move(chroma_passthrough_.front());
    chroma_passthrough_.pop_front();
  }
  if (!luma_out && !chroma_out) return std::optional<Planes>();

  // Filler planes only appear when the streams have fallen out of step.
  Planes planes;
  if (luma_out) {
    planes.y = std::move(*luma_out);
  } else if (y_queued) {
    planes.y = std::move(*y_queued);
  } else {
    planes.y = layout_.black_luma_plane();
  }
  if (chroma_out) {
    auto [u, v] = split_uv_wire(*chroma_out);
    planes.u = std::move(u);
    planes.v = std::move(v);
  } else if (uv_queued) {
    planes.u = std::move(uv_queued->first);
    planes.v = std::move(uv_queued->second);
  } else {
    planes.u = layout_.neutral_chroma_plane();
    planes.v = layout_.neutral_chroma_plane();
  }
  return std::optional<Planes>(std::move(planes));
}

DenoiserResult<void> PlanarDenoiser::flush(const PlanesSink& sink) {
  // A sink cannot fail, so the first output that is not wire is kept and
  // reported once the stream's flush is over.
  std::optional<Error> broken;
  const auto collect = [&broken](std::vector<ByteBuffer>& into) {
    return [&broken, &into](FrameOutput output) {
      auto bytes = expect_wire(std::move(output));
      if (bytes) {
        into.push_back(std::move(*bytes));
      } else if (!broken) {
        broken = bytes.error();
      }
    };
  };
  if (fused_) {
    std::vector<ByteBuffer> fused_outputs;
    auto ok = fused_->flush(collect(fused_outputs));
    if (!ok) return ok;
    if (broken) return denoiser_fail(DenoiserError::other(*broken));
    for (const ByteBuffer& bytes : fused_outputs) sink(split_yuv_wire(bytes, layout_.depth));
    return {};
  }
  std::vector<ByteBuffer> luma_outputs;
  std::vector<ByteBuffer> chroma_outputs;
  if (luma_) {
    auto ok = luma_->flush(collect(luma_outputs));
    if (!ok) return ok;
  }
  if (chroma_) {
    auto ok = chroma_->flush(collect(chroma_outputs));
    if (!ok) return ok;
  }
  if (broken) return denoiser_fail(DenoiserError::other(*broken));
  const size_t count = std::max(luma_outputs.size(), chroma_outputs.size());
  for (size_t i = 0; i < count; ++i) {
    Planes planes;
    if (i < luma_outputs.size()) {
      planes.y = std::move(luma_outputs[i]);
    } else if (!luma_passthrough_.empty()) {
      planes.y = std::move(luma_passthrough_.front());
      luma_passthrough_.pop_front();
    } else {
      planes.y = layout_.black_luma_plane();
    }
    if (i < chroma_outputs.size()) {
      auto [u, v] = split_uv_wire(chroma_outputs[i]);
      planes.u = std::move(u);
      planes.v = std::move(v);
    } else if (!chroma_passthrough_.empty()) {
      planes.u = std::move(chroma_passthrough_.front().first);
      planes.v = std::move(chroma_passthrough_.front().second);
      chroma_passthrough_.pop_front();
    } else {
      planes.u = layout_.neutral_chroma_plane();
      planes.v = layout_.neutral_chroma_plane();
    }
    sink(std::move(planes));
  }
  if (!luma_passthrough_.empty() || !chroma_passthrough_.empty()) {
    logging::emit(
        kFrameTarget, spdlog::level::warn, "passthrough queue not fully drained after flush",
        {{.key = "luma_remaining", .value = std::to_string(luma_passthrough_.size())},
         {.key = "chroma_remaining", .value = std::to_string(chroma_passthrough_.size())}});
    clear_passthrough();
  }
  return {};
}

WindowSpan PlanarDenoiser::window_span() const { return span_; }

void PlanarDenoiser::reset_streams() {
  if (fused_) fused_->reset_stream();
  if (luma_) luma_->reset_stream();
  if (chroma_) chroma_->reset_stream();
}

void PlanarDenoiser::clear_passthrough() {
  luma_passthrough_.clear();
  chroma_passthrough_.clear();
}

void PlanarDenoiser::drop_passthrough(size_t count) {
  for (size_t i = 0; i < count && !luma_passthrough_.empty(); ++i) luma_passthrough_.pop_front();
  for (size_t i = 0; i < count && !chroma_passthrough_.empty(); ++i) {
    chroma_passthrough_.pop_front();
  }
}

}  // namespace lumivex::core
