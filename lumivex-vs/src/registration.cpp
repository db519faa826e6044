#include "registration.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "arguments.hpp"
#include "creation_errors.hpp"
#include "filter.hpp"
#include "host_args.hpp"
#include "host_log.hpp"
#include "host_text.hpp"
#include "lumivex/gpu/host_call.hpp"
#include "raw_params.hpp"

namespace lumivex::vs {
namespace {

// One row per filter; handed to the host as function data and never freed
// (the host has no release callback for it).
struct FilterFunction {
  const char* name;
  FilterKind kind;
};

const FilterFunction kFilterFunctions[] = {
    {.name = "NLMeans", .kind = FilterKind::NlMeans},
    {.name = "NL4D", .kind = FilterKind::Nl4d},
};

// Errors reach the host as their whole chain (Error::chain), at creation and
// per frame: the outer message alone ("could not prepare a kernel") seldom
// says what the user can do about it; its causes do. Kernels go unnamed
// there; the debug log names them.
void report_frame_error(const VSAPI* api, VSFrameContext* ctx, std::string_view message) {
  core::logging::emit("lumivex_vs::frames", spdlog::level::debug, "a frame failed",
                      {{.key = "err", .value = core::logging::debug_text(message)}});
  api->setFilterError(host_text(without_kernel_names(message)).c_str(), ctx);
}

// The texts of an exception caught at a callback's edge. Building them
// allocates, and what was caught is often an allocation failing: a second
// failure there falls back to a text formatted on the stack rather than leave
// the callback, which would end the host's process.
void report_caught(int n, const char* what, VSFrameContext* ctx, const VSAPI* api) noexcept {
  try {
    report_frame_error(api, ctx, "frame " + std::to_string(n) + ": " + what);
  } catch (...) {
    char text[64];
    std::snprintf(text, sizeof text, "frame %d: ran out of host memory", n);
    api->setFilterError(text, ctx);
  }
}

void set_caught(VSMap* out, const char* filter, const char* what, const VSAPI* api) noexcept {
  try {
    if (*what == '\0') throw std::bad_alloc();
    api->mapSetError(out, creation_error_text(filter, without_kernel_names(what)).c_str());
  } catch (...) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "Error in Filter::create() of %s: %s ran out of host memory while it was created",
                  filter, filter);
    api->mapSetError(out, text);
  }
}

// Once the host's exit has begun, a callback returns at once and touches
// nothing of the engine or the driver: the exit is about to destroy them
// (gpu::HostCall).
constexpr char kExiting[] = "the process is exiting";

const VSFrame* VS_CC get_frame(int n, int reason, void* instance, void** /*frame_data*/,
                               VSFrameContext* ctx, VSCore* core, const VSAPI* api) noexcept {
  const gpu::HostCall call;
  if (call.exiting()) {
    api->setFilterError(kExiting, ctx);
    return nullptr;
  }
  auto* d = static_cast<Denoise*>(instance);
  // What the engine tells the user while it serves this frame (a kernel it
  // compiles late) reaches this core's log.
  VsHostLog host(api, core);
  core::logging::HostLogScope scope(host);
  try {
    if (reason == arInitial) {
      d->get_frame_initial(n, ctx);
      return nullptr;
    }
    // An upstream error: the host already fails the frame.
    if (reason != arAllFramesReady) return nullptr;
    auto frame = d->get_frame(n, ctx, core);
    if (!frame) {
      report_frame_error(api, ctx, frame.error().chain());
      return nullptr;
    }
    return *frame;
  } catch (const std::bad_alloc&) {
    report_caught(n, "ran out of host memory", ctx, api);
  } catch (const std::exception& e) {
    report_caught(n, e.what(), ctx, api);
  } catch (...) {
    report_caught(n, "unknown failure", ctx, api);
  }
  return nullptr;
}

void VS_CC free_instance(void* instance, VSCore* /*core*/, const VSAPI* /*api*/) noexcept {
  // A filter freed during the exit (a host's static that frees its core) is
  // left to the process's end: its drop would call into a driver whose
  // statics the exit may have destroyed.
  const gpu::HostCall call;
  if (call.exiting()) return;
  // Destruction releases the clip and the streams; none of it throws, but
  // nothing may unwind into the host either way.
  try {
    delete static_cast<Denoise*>(instance);
  } catch (...) {
  }
}

void create_filter(const VSMap* in, VSMap* out, const FilterFunction& fn, VSCore* core,
                   const VSAPI* api) {
  int err = 0;
  // Released on every path that does not hand it to the instance.
  std::unique_ptr<VSNode, void (*)(VSNode*)> clip(
      api->mapGetNode(in, name_of(SourceClip{}).data(), 0, &err), api->freeNode);
  auto raw = raw_params(read_host_args(api, in, fn.kind));
  if (!raw) {
    api->mapSetError(out, creation_error_text(fn.name, raw.error().chain()).c_str());
    return;
  }
  auto instance = Denoise::create(api, clip.release(), fn.kind, *raw);
  if (!instance) {
    api->mapSetError(out, creation_error_text(fn.name, instance.error().chain()).c_str());
    return;
  }
  hand_to_host(out, fn.name, std::move(*instance), core, api);
}

void VS_CC create_callback(const VSMap* in, VSMap* out, void* user_data, VSCore* core,
                           const VSAPI* api) noexcept {
  const auto& fn = *static_cast<const FilterFunction*>(user_data);
  const gpu::HostCall call;
  if (call.exiting()) {
    char text[96];
    std::snprintf(text, sizeof text, "Error in Filter::create() of %s: %s", fn.name, kExiting);
    api->mapSetError(out, text);
    return;
  }
  // What the engine tells the user while it builds the filter (kernels it
  // compiles, a kernel cache it cannot use) reaches this core's log.
  VsHostLog host(api, core);
  core::logging::HostLogScope scope(host);
  try {
    create_filter(in, out, fn, core, api);
  } catch (const std::bad_alloc&) {
    // Building the longer text may itself fail; set_caught falls back.
    std::string text;
    try {
      text = out_of_host_memory_text(fn.name);
    } catch (...) {
    }
    set_caught(out, fn.name, text.c_str(), api);
  } catch (const std::exception& e) {
    set_caught(out, fn.name, e.what(), api);
  } catch (...) {
    set_caught(out, fn.name, "unknown failure", api);
  }
}

}  // namespace

void hand_to_host(VSMap* out, const char* name, std::unique_ptr<Denoise> instance, VSCore* core,
                  const VSAPI* api) {
  const VSVideoInfo* vi = instance->video_info();
  api->createVideoFilter(out, name, vi, get_frame, free_instance, fmParallel, nullptr, 0,
                         instance.release(), core);
}

void register_filters(VSPlugin* plugin, const VSPLUGINAPI* vspapi) noexcept {
  // The host copies the name and argument strings; the records stay ours.
  for (const FilterFunction& fn : kFilterFunctions) {
    vspapi->registerFunction(fn.name, argument_string(fn.kind), kReturnType, create_callback,
                             const_cast<FilterFunction*>(&fn), plugin);
  }
}

}  // namespace lumivex::vs
