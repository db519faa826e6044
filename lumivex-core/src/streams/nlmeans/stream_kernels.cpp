/*
 * Plans which GPU kernels a stream needs, compiles them together, and moves the search windows
 * from their loop form to their written-out form. Planning yields two lists, one compiled at
 * creation and one for the background, plus the indices that tie each window to its entries in
 * both. Preparation compiles the first list, hands out the kernels by those indices and may start
 * the second. Between frames the stream polls for finished compiles, and a window launches its
 * loop form until its own replacement has arrived.
 */
#include "streams/nlmeans/stream_kernels.hpp"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <utility>

#include "lumivex/core/setup/logging.hpp"

namespace lumivex::core::streams::nlmeans {
namespace {

constexpr std::string_view kTarget = "lumivex_core::kernels";

// The windows of WindowKernels, in its order.
enum WindowSlot : size_t { kSingle, kPilot, kPair, kWindowSlots };

// Where each kernel of a plan sits among its requests.
struct Planned {
  StreamRequests requests;
  // For each window slot present: its loop form's index in `now` and its
  // written-out form's index in `unrolled`.
  std::array<std::optional<std::pair<size_t, size_t>>, kWindowSlots> windows;
  // Index in `now` just past the frame and stage kernels, where the separable kernels begin on
  // that road.
  size_t separable_first = 0;
  // The pair window's edge groups' kernel in `now`, where the pair splits.
  std::optional<size_t> pair_edge;
};

Result<KernelRequest> request(Result<gpu::KernelSpec> spec, uint32_t alias_mask = 0) {
  if (!spec) return std::unexpected(spec.error());
  return KernelRequest{.spec = std::move(*spec), .alias_mask = alias_mask};
}

// Appends in a fixed order: frame kernels, stage kernels, then those of the road. The recorded
// indices are positions in that order, so anything inserted later must go through the same
// bookkeeping. A plan without a main pass, or on the separable road, returns early with no windows
// recorded.
Result<Planned> plan_requests(const StreamPlan& plan, kernels::DeviceForm device,
                              bool split_pair_window) {
  const model::NlmParams& p = *plan.params;
  const bool bilateral = p.prefilter.kind == core::settings::PrefilterMode::Kind::Bilateral;
  auto frame = frame_kernel_specs(
      plan.shape, plan.wire_depth,
      bilateral ? std::optional(BilateralArgs::from(p.prefilter)) : std::nullopt);
  if (!frame) return std::unexpected(frame.error());
  Planned out;
  std::vector<KernelRequest>& now = out.requests.now;
  for (KernelRequest& r : *frame) now.push_back(std::move(r));
  for (const gpu::KernelSpec& spec : plan.stage_specs)
    now.push_back({.spec = spec, .alias_mask = 0});
  out.separable_first = now.size();
  if (!plan.main_pass) return out;
  if (plan.separable) {
    auto specs = separable_kernel_specs(plan.shape, p.temporal_radius, p.patch_radius, plan.guide,
                                        plan.pair_confidence);
    if (!specs) return std::unexpected(specs.error());
    for (SeparableSpec& s : *specs)
      now.push_back({.spec = std::move(s.spec), .alias_mask = s.alias_mask});
    return out;
  }

  const auto single = [&](bool guide) {
    // `guide` is captured by copy because the outer call's parameter is gone when the inner lambda
    // runs. The other captures refer to variables of plan_requests, so these makers must not
    // outlive it.
    return [&, guide](WindowForm form) {
      return request(fused_single_window_spec(plan.shape, p.patch_radius, p.search_radius, guide,
                                              FusedForm(form, device)));
    };
  };
  // Where the pair launches split, the tiered pair window covers the inner
  // groups and one kernel more the edge groups: the edge's body is the loop
  // in either form, so it is compiled once.
  const bool split = split_pair_window && p.temporal_radius > 0 &&
                     pair_window_splits(plan.shape, p.patch_radius, p.search_radius);
  const auto pair_of = [&](WindowForm form, PairGroups groups) -> Result<KernelRequest> {
    auto r = fused_pair_window_spec(plan.shape, p.patch_radius, p.search_radius, plan.guide,
                                    plan.pair_confidence, FusedForm(form, device), groups);
    if (!r) return std::unexpected(r.error());
    return KernelRequest{.spec = std::move(r->spec), .alias_mask = r->alias_mask};
  };
  const auto pair = [&](WindowForm form) {
    return pair_of(form, split ? PairGroups::Inner : PairGroups::All);
  };
  if (split) {
    auto edge = pair_of(WindowForm::Loop, PairGroups::Edge);
    if (!edge) return std::unexpected(edge.error());
    out.pair_edge = now.size();
    now.push_back(std::move(*edge));
  }
  std::array<std::function<Result<KernelRequest>(WindowForm)>, kWindowSlots> make;
  make[kSingle] = single(plan.guide);
  // The pilot measures on the input, which the main window does only without
  // a guide (and then the two are one kernel).
  if (p.prefilter.kind == core::settings::PrefilterMode::Kind::NlmSpatial && plan.guide)
    make[kPilot] = single(false);
  if (p.temporal_radius > 0) make[kPair] = pair;
  // An empty maker marks an absent window, whose slot stays unset.
  for (size_t slot = 0; slot < kWindowSlots; ++slot) {
    if (!make[slot]) continue;
    auto loop = make[slot](WindowForm::Loop);
    if (!loop) return std::unexpected(loop.error());
    // A written-out form that cannot be described fails the whole plan, whereas one that later
    // fails to compile leaves the stream on its loop form.
    auto unrolled = make[slot](WindowForm::Unrolled);
    if (!unrolled) return std::unexpected(unrolled.error());
    // The sizes are read before the pushes, so they are the indices of the entries about to be
    // added. With five frame and stage kernels and no pilot or split, single gets {5, 0} and pair
    // gets {6, 1}; with a split the edge kernel takes 5 and the two loops move to 6 and 7.
    out.windows[slot] = {now.size(), out.requests.unrolled.size()};
    now.push_back(std::move(*loop));
    out.requests.unrolled.push_back(std::move(*unrolled));
  }
  return out;
}

}  // namespace

// Nothing compiles here; the description is only kept for a later start_unrolled.
TieredWindow::TieredWindow(gpu::PreparedKernel loop, KernelRequest unrolled)
    : loop_(loop), request_(std::move(unrolled)) {}

void TieredWindow::start_unrolled(gpu::GpuClient& client) {
  // Does nothing for an absent window, one already compiling, one already switched, or one whose
  // attempt has ended, since the request is dropped then.
  if (!request_ || pending_.valid() || unrolled_.valid()) return;
  pending_ = client.prepare_background(request_->spec, request_->alias_mask);
}

// Returns false at once when no compile is pending, even with `wait`. Otherwise the handle and the
// request are both cleared before the result is examined, so a failed compile is not tried again.
bool TieredWindow::switch_when_ready(bool wait) {
  if (!pending_.valid() || (!wait && !pending_.ready())) return false;
  auto unrolled = pending_.take();
  pending_ = gpu::BackgroundKernel();
  request_.reset();
  if (!unrolled) {
    logging::emit(
        kTarget, spdlog::level::warn,
        "the written-out search window did not compile; the stream keeps the loop form",
        {{.key = "error", .value = logging::debug_text(unrolled.error().error().chain())}});
    return false;
  }
  unrolled_ = *unrolled;
  return true;
}

// With the request gone, a later start_unrolled has no effect. A window that has already switched
// stays switched, because `unrolled_` is left alone.
void TieredWindow::keep_loop() {
  // Dropping the handle is safe: the compile finishes on its own.
  pending_ = gpu::BackgroundKernel();
  request_.reset();
}

// Uses the same planner as StreamKernels::prepare, so for equal arguments both see the same
// kernels in the same order.
Result<StreamRequests> stream_kernel_requests(const StreamPlan& plan, kernels::DeviceForm device,
                                              bool split_pair_window) {
  auto planned = plan_requests(plan, device, split_pair_window);
  if (!planned) return std::unexpected(planned.error());
  return std::move(planned->requests);
}

Result<StreamKernels> StreamKernels::prepare(gpu::GpuClient& client, const StreamPlan& plan,
                                             const kernels::KernelForms& forms) {
  const kernels::DeviceForm device = forms.windows;
  auto planned = plan_requests(plan, device, forms.split_pair_window);
  if (!planned) return std::unexpected(planned.error());
  auto prepared = prepare_together(client, planned->requests.now);
  if (!prepared) return std::unexpected(prepared.error());
  // Read by the planner's indices, which relies on the prepared kernels standing in the order of
  // `now`.
  const std::vector<gpu::PreparedKernel>& k = *prepared;
  StreamKernels out;
  out.device_form_ = device;
  // Without a main pass the planner added no separable kernels, so `separable_first` would index
  // past the end; hence the second condition.
  if (plan.separable && plan.main_pass) {
    const size_t f = planned->separable_first;
    // The pair kernels follow only for a temporal window.
    out.separable_ = SeparableKernels{.distance = k[f],
                                      .horizontal_sum = k[f + 1],
                                      .vertical_weight = k[f + 2],
                                      .accumulate = k[f + 3],
                                      .distance_pair = {},
                                      .horizontal_sum_pair = {},
                                      .vweight_pair = {}};
    if (plan.params->temporal_radius > 0) {
      out.separable_.distance_pair = k[f + 4];
      out.separable_.horizontal_sum_pair = k[f + 5];
      out.separable_.vweight_pair = k[f + 6];
    }
    return out;
  }
  // The order must match WindowSlot, since the slot number selects the destination.
  TieredWindow* windows[kWindowSlots] = {&out.windows_.single, &out.windows_.pilot,
                                         &out.windows_.pair};
  for (size_t slot = 0; slot < kWindowSlots; ++slot) {
    if (!planned->windows[slot]) continue;
    const auto [loop, unrolled] = *planned->windows[slot];
    *windows[slot] = TieredWindow(k[loop], std::move(planned->requests.unrolled[unrolled]));
  }
  if (planned->pair_edge) out.windows_.pair_edge = k[*planned->pair_edge];
  // The written-out forms compile once the loop forms are in, so they never
  // hold up the stream's creation.
  if (forms.unrolled_windows) out.start_unrolled(client);
  return out;
}

void StreamKernels::start_unrolled(gpu::GpuClient& client) {
  for (TieredWindow* w : {&windows_.single, &windows_.pilot, &windows_.pair}) {
    w->start_unrolled(client);
  }
}

void StreamKernels::switch_when_ready(uint64_t frame) {
  bool switched = false;
  for (TieredWindow* w : {&windows_.single, &windows_.pilot, &windows_.pair}) {
    // The call stands before the `||` so that every window is polled; the other way round, one
    // switch would short-circuit the rest.
    switched = w->switch_when_ready(false) || switched;
  }
  // Records the first frame at which no window is left on its loop form: if single switches at
  // frame 10 and pair at 14, the value is 14. If one window's compile failed, nothing is recorded.
  if (switched && !switched_at_ && window_form() == WindowForm::Unrolled) {
    switched_at_ = frame;
    logging::emit(kTarget, spdlog::level::debug, "the search windows run written out",
                  {{.key = "frame", .value = std::to_string(frame)}});
  }
}

// Blocks until the pending compiles end. Windows with none pending are passed over, and a frame
// recorded earlier is kept.
void StreamKernels::settle(uint64_t frame) {
  for (TieredWindow* w : {&windows_.single, &windows_.pilot, &windows_.pair}) {
    w->switch_when_ready(true);
  }
  if (!switched_at_ && window_form() == WindowForm::Unrolled) switched_at_ = frame;
}

void StreamKernels::keep_loop() {
  for (TieredWindow* w : {&windows_.single, &windows_.pilot, &windows_.pair}) w->keep_loop();
}

// Absent windows are skipped, and a mix of forms counts as Loop. So does a stream with no windows,
// such as one on the separable road. The pair's edge kernel has no say, as it exists only as a
// loop.
WindowForm StreamKernels::window_form() const {
  bool any = false;
  for (const TieredWindow* w : {&windows_.single, &windows_.pilot, &windows_.pair}) {
    if (!w->valid()) continue;
    any = true;
    if (w->form() != WindowForm::Unrolled) return WindowForm::Loop;
  }
  return any ? WindowForm::Unrolled : WindowForm::Loop;
}

}  // namespace lumivex::core::streams::nlmeans
