// An NL4D stream serving frames by number: the passes a frame's output still
// lacks, over the windows an ascending run gives them, on sums kept per ring
// slot with the passes they hold.
#include <algorithm>
#include <vector>

#include "kernels/collab/aggregate.hpp"
#include "lumivex/core/setup/invariant.hpp"
#include "streams/nl4d/denoiser.hpp"

namespace lumivex::core::streams::nl4d {

std::optional<uint32_t> Nl4dDenoiser::kept_slot(int64_t m) const {
  for (uint32_t s = 0; s < kept_.size(); ++s) {
    if (kept_[s].frame == m && services_.number_in(s) == m) return s;
  }
  return std::nullopt;
}

bool Nl4dDenoiser::complete(uint32_t slot, int64_t last) const {
  const KeptSums& k = kept_[slot];
  return k.frame && *k.frame <= last && !k.spoiled &&
         k.passes == feeding_passes(*k.frame, last, geometry_.radius);
}

Result<FrameOutput> Nl4dDenoiser::finish_slot(uint32_t slot) {
  auto pending = read_back_slot(slot);
  if (!pending) return std::unexpected(pending.error());
  FrameOutput out;
  if (auto ok = std::move(*pending).wait_into(out); !ok) {
    return std::unexpected(ok.error().context("output read-back failed"));
  }
  return out;
}

Result<void> Nl4dDenoiser::hand_over(uint32_t slot, int64_t last, const FinishedSink& finished) {
  if (kept_[slot].served || !complete(slot, last)) return {};
  auto out = finish_slot(slot);
  if (!out) return std::unexpected(out.error());
  finished(static_cast<uint64_t>(*kept_[slot].frame), std::move(*out));
  kept_[slot].served = true;
  return {};
}

gpu::BufferView Nl4dDenoiser::accum_slot(uint32_t slot) const {
  const uint64_t bytes = geometry_.accum_slot_bytes();
  return accum_.view(slot * bytes, bytes);
}

gpu::BufferView Nl4dDenoiser::wsum_slot(uint32_t slot) const {
  const uint64_t bytes = geometry_.wsum_slot_bytes();
  return wsum_.view(slot * bytes, bytes);
}

Result<void> Nl4dDenoiser::set_aside(uint32_t slot) {
  const auto read = [&](const gpu::BufferView& view, std::vector<std::byte>& into) -> Result<void> {
    if (view.size == 0) {
      into.clear();
      return {};
    }
    auto bytes = client().read_blocking(view);
    if (!bytes) return std::unexpected(bytes.error().error().context("sums read-back failed"));
    into = std::move(*bytes);
    return {};
  };
  if (auto ok = read(accum_slot(slot), aside_accum_); !ok) return ok;
  return read(wsum_slot(slot), aside_wsum_);
}

Result<void> Nl4dDenoiser::put_back(uint32_t slot) {
  const auto write = [&](const gpu::BufferView& view,
                         const std::vector<std::byte>& bytes) -> Result<void> {
    if (view.size == 0) return {};
    if (bytes.size() != view.size) {
      return std::unexpected(broken_invariant("sums set aside fit the slot they came from"));
    }
    if (auto ok = client().write_bytes(view, bytes); !ok) {
      return std::unexpected(ok.error().error().context("sums upload failed"));
    }
    return {};
  };
  if (auto ok = write(accum_slot(slot), aside_accum_); !ok) return ok;
  return write(wsum_slot(slot), aside_wsum_);
}

Result<streams::Pending> Nl4dDenoiser::render(const FrameRequest& request,
                                              const FrameSupply& supply,
                                              const FinishedSink& finished) {
  const uint32_t r = geometry_.radius;
  const auto last = static_cast<int64_t>(request.last);
  const auto n = static_cast<int64_t>(request.frame);
  if (n > last) return std::unexpected(broken_invariant("a requested frame lies in its clip"));
  // Sums kept for a clip of another length hold other passes.
  if (!services_.keyed() || rendered_last_ != request.last) reset_stream();
  rendered_last_ = request.last;

  const LeavingFrame leaving = [&](int64_t number, uint32_t s) -> Result<void> {
    if (kept_[s].frame == number) {
      if (auto ok = hand_over(s, last, finished); !ok) return ok;
    }
    kept_[s] = KeptSums{};
    return {};
  };
  // The clip's first frame opens the sequence; a clip shorter than the
  // window repeats its last frame past its end, as a flush pads it.
  const KeyedFrames frames = [&](int64_t number) -> Result<KeyedFrame> {
    if (number > last) return KeyedFrame{.planes = {}, .link = FrameLink::Repeats};
    auto planes = supply(static_cast<uint64_t>(number));
    if (!planes) return std::unexpected(planes.error());
    return KeyedFrame{.planes = *planes,
                      .link = number == 0 ? FrameLink::Opens : FrameLink::Follows};
  };

  const uint64_t need = feeding_passes(n, last, r);
  uint64_t have = 0;
  if (const auto held = kept_slot(n)) {
    if (complete(*held, last)) {
      auto pending = read_back_slot(*held);
      if (!pending) return std::unexpected(pending.error());
      kept_[*held].served = true;
      previous_request_ = n;
      return pending;
    }
    if (kept_[*held].spoiled) {
      // Its sums start again from zero.
      if (auto ok = zero_slot(*held); !ok) return std::unexpected(ok.error());
      kept_[*held] = KeptSums{.frame = n};
    }
    have = kept_[*held].passes;
  }
  std::vector<int64_t> passes;
  for (int64_t c = n - 2 * int64_t{r}; c <= n + 2 * int64_t{r}; ++c) {
    if (c >= 0 && (need & ~have & pass_bit(c, n, r)) != 0) passes.push_back(c);
  }
  // Toward the requests' direction, so the frames past n on the side they
  // go keep the passes they share with it.
  if (previous_request_ && *previous_request_ > n) std::reverse(passes.begin(), passes.end());

  for (const int64_t c : passes) {
    const PassWindow w = pass_window(c, last, r);
    if (auto ok = services_.hold_window(w.first, request.depth, frames, leaving); !ok) {
      return std::unexpected(ok.error());
    }
    // A slot that took another frame starts from zero.
    for (uint32_t s = 0; s < kept_.size(); ++s) {
      const std::optional<int64_t> m = services_.number_in(s);
      if (kept_[s].frame == m) continue;
      if (auto ok = zero_slot(s); !ok) return std::unexpected(ok.error());
      kept_[s] = KeptSums{.frame = m};
    }
    // The flush's passes add into the last window's first frame after an
    // ascending run handed it out: sums of it still being made are set
    // aside around them, complete ones handed over first.
    std::optional<uint32_t> aside;
    if (const auto s = kept_slot(w.first);
        s && (feeding_passes(w.first, last, r) & pass_bit(c, w.first, r)) == 0) {
      if (auto ok = hand_over(*s, last, finished); !ok) return std::unexpected(ok.error());
      if (!kept_[*s].served && !kept_[*s].spoiled) aside = *s;
    }
    if (aside) {
      if (auto ok = set_aside(*aside); !ok) return std::unexpected(ok.error());
    }
    // Sums this pass spoils are handed over first if they are complete.
    for (int64_t m = w.first; m <= std::min(last, w.first + 2 * int64_t{r}); ++m) {
      const auto s = kept_slot(m);
      if (!s || s == aside) continue;
      const uint64_t bit = pass_bit(c, m, r);
      if ((kept_[*s].passes & bit) == 0 && (feeding_passes(m, last, r) & bit) != 0) continue;
      if (auto ok = hand_over(*s, last, finished); !ok) return std::unexpected(ok.error());
      kept_[*s].spoiled = true;
    }
    auto view = ring_view_at(w.position);
    if (!view) return std::unexpected(view.error());
    if (auto ok = run_pass(*view, ZeroMode::NoSlot); !ok) return std::unexpected(ok.error());
    if (aside) {
      if (auto ok = put_back(*aside); !ok) return std::unexpected(ok.error());
    }
    for (int64_t m = w.first; m <= std::min(last, w.first + 2 * int64_t{r}); ++m) {
      const auto s = kept_slot(m);
      if (s && s != aside) kept_[*s].passes |= pass_bit(c, m, r);
    }
  }

  const std::optional<uint32_t> slot = kept_slot(n);
  if (!slot || !complete(*slot, last)) {
    return std::unexpected(broken_invariant("a rendered frame holds every pass of its output"));
  }
  auto pending = read_back_slot(*slot);
  if (!pending) return std::unexpected(pending.error());
  kept_[*slot].served = true;
  previous_request_ = n;
  return pending;
}

}  // namespace lumivex::core::streams::nl4d
