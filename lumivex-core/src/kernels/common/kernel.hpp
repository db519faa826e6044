// A kernel as its file writes it, once, and the functions every kernel has,
// made from it by one template each.
//
// A kernel file declares its record `XInfo` (the compile-time fields, with
// `using Kernel = X;`), its launch arguments `XArgs` (each buffer a
// gpu::BufferView, each run-time scalar a Scalar<T>) and its kernel `X`:
//   using Args = XArgs;
//   using Form = ...;          only for a kernel built in forms (its first
//                              enumerator is the form asked for by default)
//   kName                      its name in traces and messages
//   name(info)                 only where the name follows the record (a
//                              guide form): returns it instead of kName
//   table(t, info)             the record's one table (record_table.hpp):
//                              fields, derived constants, buffers, scalars
//   describe(info[, form])     the rest of the description: the record's
//                              checks, its entry point, workgroup, shared
//                              arrays, includes and body
//   grid(info[[, args], form]) the launch grid, or a fault for a record no
//                              launch can take
//   check(info, args)          only where a launch needs more than the
//                              table's extents (a slot inside its ring)
//   fault_context(backend)     only where a client's launch fault names more
//                              than the kernel
// From these, for every record type:
//   record_table(info), debug_text(info), alias_mask(info), kernel_name(info),
//   kernel_spec(info[, form]), bind(info, args),
//   launch(client, info, args[, form])            described on the spot,
//   launch(client, prepared, info, args[, form])  through a prepared kernel,
//   launch_kernel(launcher, kernel, info, args[, form]) through any launcher
// (a client, or the motion family's launcher with its kernel handle). They
// live in this namespace and are declared into every family's (the end of
// this file), so a caller finds them beside the record, by argument-dependent
// look-up; a new family adds its namespace there.
//
// Owns: KernelInfo, KernelOf, ArgsOf, FormOf, NoForm, the functions above,
// launch_record and kernel_name. Depends on: record_table.hpp and the GPU
// runtime's client; on no kernel. Thread safety: pure functions of values; a
// launch uses the caller's launcher, which one thread uses at a time.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

#include "kernels/common/record_table.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels {

// A record that names its kernel.
template <class Info>
concept KernelInfo = requires {
  typename Info::Kernel;
};

template <KernelInfo Info>
using KernelOf = typename Info::Kernel;
template <KernelInfo Info>
using ArgsOf = typename KernelOf<Info>::Args;

// The form of a kernel built in one form only.
enum class NoForm : uint8_t { Only };

namespace detail {
template <class Kernel>
struct FormOf {
  using type = NoForm;
};
template <class Kernel>
requires requires { typename Kernel::Form; }
struct FormOf<Kernel> {
  using type = typename Kernel::Form;
};
}  // namespace detail

template <KernelInfo Info>
using FormOf = typename detail::FormOf<KernelOf<Info>>::type;

// The record's table as a walk (record_table.hpp).
template <KernelInfo Info>
inline constexpr auto kWalk = [](auto& t, auto& info) { KernelOf<Info>::table(t, info); };

// The name of a kernel a launch is given: a description, a prepared kernel
// or a launcher's handle of either, whose names carry their entry point's
// suffixes; or a record, whose kernel's name is the one traces and messages
// use.
template <class Kernel>
std::string_view kernel_name(const Kernel& kernel) {
  if constexpr (KernelInfo<Kernel>) {
    if constexpr (requires { KernelOf<Kernel>::name(kernel); }) {
      return KernelOf<Kernel>::name(kernel);
    } else {
      return KernelOf<Kernel>::kName;
    }
  } else if constexpr (requires { kernel.spec().name; }) {
    // An empty prepared kernel has no description; the client refuses it.
    return kernel.valid() ? std::string_view(kernel.spec().name) : std::string_view();
  } else if constexpr (requires { kernel.spec.name; }) {
    return kernel.spec.name;
  } else {
    return kernel.name;
  }
}

// Queues `kernel` on `grid` through `launcher` with the views and scalars the
// walk takes from `args`: the one bind-and-launch of every kernel. The
// launcher is a client (the kernel a description or a prepared kernel) or
// the motion family's launcher (the kernel its handle); anything with
// launch(kernel, grid, bindings, scalars).
template <class Launcher, class Kernel, class Walk, class Info, class Args>
gpu::GpuResult<void> launch_record(Launcher& launcher, const Kernel& kernel, gpu::LaunchGrid grid,
                                   const Walk& walk, const Info& info, const Args& args) {
  // Every view the table gives an extent is checked first, so a short view
  // is refused with its buffer's name instead of reaching the device.
  if (auto ok = check_views(walk, info, kernel_name(kernel), args); !ok) return ok;
  Binder<Args> b(args);
  walk(b, info);
  if (b.overflowed()) {
    return gpu::fault(gpu::GpuFault::Kind::InvalidArgument,
                      "a record with more buffers or scalars than a launch takes");
  }
  return launcher.launch(kernel, grid, b.bindings(), b.scalars());
}

template <KernelInfo Info>
RecordTable<ArgsOf<Info>> record_table(const Info& info) {
  return collect<ArgsOf<Info>>(kWalk<Info>, info);
}

// The record's compile-time fields as text, for diagnostics.
template <KernelInfo Info>
std::string debug_text(const Info& info) {
  return record_text(kWalk<Info>, info);
}

// The aliasing the kernel is compiled with where its launch binds one view
// for two bindings (those its table marks Binding::MayAlias).
template <KernelInfo Info>
uint32_t alias_mask(const Info& info) {
  return alias_mask(kWalk<Info>, info);
}

// The kernel's description: the record's checks and the kernel's own parts
// (describe), then the table's constants, buffers and scalars.
template <KernelInfo Info>
gpu::GpuResult<gpu::KernelSpec> kernel_spec(const Info& info, FormOf<Info> form = {}) {
  using K = KernelOf<Info>;
  gpu::GpuResult<gpu::KernelSpec> spec;
  if constexpr (std::is_same_v<FormOf<Info>, NoForm>) {
    spec = K::describe(info);
  } else {
    spec = K::describe(info, form);
  }
  if (!spec) return spec;
  write_spec(kWalk<Info>, info, *spec);
  // The buffers the kernel's form reads as texels (BufferParam::texels).
  if constexpr (requires { K::texel_reads(form); }) {
    for (std::string_view name : K::texel_reads(form)) {
      for (gpu::BufferParam& b : spec->buffers) {
        if (b.name == name) b.texels = true;
      }
    }
  }
  return spec;
}

// The views and scalars of a launch in the table's order, for a caller that
// queues the kernel itself; `args` must outlive the result.
template <KernelInfo Info>
Binder<ArgsOf<Info>> bind(const Info& info, const ArgsOf<Info>& args) {
  return bind(kWalk<Info>, info, args);
}

// The launch grid of a record in a form: the kernel's grid of the record, of
// the record and the form, or of those and the arguments (a grid whose rows
// are a run-time count).
template <KernelInfo Info>
gpu::GpuResult<gpu::LaunchGrid> launch_grid_of(const Info& info, const ArgsOf<Info>& args,
                                               FormOf<Info> form) {
  using K = KernelOf<Info>;
  if constexpr (requires { K::grid(info, args, form); }) {
    return K::grid(info, args, form);
  } else if constexpr (requires { K::grid(info, form); }) {
    return K::grid(info, form);
  } else {
    return K::grid(info);
  }
}

// Queues the record's kernel, given as a description, a prepared kernel or a
// launcher's handle, through any launcher.
template <class Launcher, class Kernel, KernelInfo Info>
gpu::GpuResult<void> launch_kernel(Launcher& launcher, const Kernel& kernel, const Info& info,
                                   const ArgsOf<Info>& args, FormOf<Info> form = {}) {
  using K = KernelOf<Info>;
  auto grid = launch_grid_of(info, args, form);
  if (!grid) return std::unexpected(grid.error());
  if constexpr (requires { K::check(info, args); }) {
    if (auto ok = K::check(info, args); !ok) return ok;
  }
  auto queued = launch_record(launcher, kernel, *grid, kWalk<Info>, info, args);
  if constexpr (requires { K::fault_context(launcher.backend()); }) {
    if (!queued)
      return std::unexpected(queued.error().context(K::fault_context(launcher.backend())));
  }
  return queued;
}

// Queues one launch of the record's kernel, described on the spot (the
// runtime finds it compiled, by its key, after the first).
template <KernelInfo Info>
gpu::GpuResult<void> launch(gpu::GpuClient& client, const Info& info, const ArgsOf<Info>& args,
                            FormOf<Info> form = {}) {
  auto spec = kernel_spec(info, form);
  if (!spec) return std::unexpected(spec.error());
  return launch_kernel(client, *spec, info, args, form);
}

// Queues one launch through a kernel prepared from kernel_spec(info, form).
template <KernelInfo Info>
gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const Info& info, const ArgsOf<Info>& args, FormOf<Info> form = {}) {
  return launch_kernel(client, kernel, info, args, form);
}

}  // namespace lumivex::core::kernels

// Each family finds the functions beside its records, by argument-dependent
// look-up.
namespace lumivex::core::kernels::nlmeans {
using kernels::alias_mask, kernels::bind, kernels::debug_text, kernels::kernel_name,
    kernels::kernel_spec, kernels::launch, kernels::launch_kernel, kernels::record_table;
}
namespace lumivex::core::kernels::noise {
using kernels::alias_mask, kernels::bind, kernels::debug_text, kernels::kernel_name,
    kernels::kernel_spec, kernels::launch, kernels::launch_kernel, kernels::record_table;
}
namespace lumivex::core::kernels::motion {
using kernels::alias_mask, kernels::bind, kernels::debug_text, kernels::kernel_name,
    kernels::kernel_spec, kernels::launch, kernels::launch_kernel, kernels::record_table;
}
namespace lumivex::core::kernels::collab {
using kernels::alias_mask, kernels::bind, kernels::debug_text, kernels::kernel_name,
    kernels::kernel_spec, kernels::launch, kernels::launch_kernel, kernels::record_table;
}
namespace lumivex::core::kernels::collab::fused {
using kernels::alias_mask, kernels::bind, kernels::debug_text, kernels::kernel_name,
    kernels::kernel_spec, kernels::launch, kernels::launch_kernel, kernels::record_table;
}
