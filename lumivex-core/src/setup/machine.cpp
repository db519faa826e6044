#include "lumivex/core/setup/machine.hpp"

#include <fmt/format.h>

#include "lumivex/core/setup/logging.hpp"
#include "lumivex/gpu/client.hpp"
#include "setup/probe.hpp"

namespace lumivex::core {
namespace {

// Why a runtime did not start: the fault's own message; its causes (the
// loader's text) are for the debug log.
std::string missing_from(Accelerator a, const gpu::GpuFault& fault) {
  logging::emit(kProbeTarget, spdlog::level::debug,
                fmt::format("the {} runtime did not start", display_name(a)),
                {{.key = "err", .value = fault.debug()}});
  return fault.message();
}

// The selector a script writes for a listed device: CUDA numbers every
// device as discrete; Vulkan counts each kind apart.
std::vector<MachineDevice> named_devices(Accelerator a, const std::vector<gpu::DeviceProps>& all) {
  std::vector<MachineDevice> out;
  size_t discrete = 0, integrated = 0, virtual_gpus = 0;
  for (const gpu::DeviceProps& props : all) {
    MachineDevice d{.device = Device::default_device(), .type = props.type, .name = props.name};
    if (a == Accelerator::Cuda) {
      d.device = Device::discrete(out.size());
      d.type = gpu::DeviceType::Discrete;
      out.push_back(std::move(d));
      continue;
    }
    using Kind = gpu::DeviceSelector::Kind;
    switch (gpu::selector_kind(props.type)) {
      case Kind::Discrete:
        d.device = Device::discrete(discrete++);
        break;
      case Kind::Integrated:
        d.device = Device::integrated(integrated++);
        break;
      case Kind::Virtual:
        d.device = Device::virtual_gpu(virtual_gpus++);
        break;
      case Kind::Cpu:
        d.device = Device::cpu();
        break;
      case Kind::Default:
        break;
    }
    out.push_back(std::move(d));
  }
  return out;
}

MachineAccelerator look_at(Accelerator a) {
  MachineAccelerator out;
  out.accelerator = a;
  auto listed = quiet_panics([&] { return gpu::list_devices(backend_of(a)); });
  if (!listed) {
    out.missing = "its runtime failed while listing devices";
    return out;
  }
  if (!*listed) {
    out.missing = missing_from(a, listed->error());
    out.not_installed = listed->error().kind() == gpu::GpuFault::Kind::DriverMissing;
    return out;
  }
  // CUDA lists its devices through the driver alone; it compiles kernels
  // with NVRTC, which only opening a client looks for.
  if (a == Accelerator::Cuda && !(*listed)->empty()) {
    auto opened = quiet_panics(
        [&] { return gpu::GpuClient::open(gpu::Backend::Cuda, gpu::DeviceSelector{}); });
    if (opened && !*opened && opened->error().kind() == gpu::GpuFault::Kind::DriverMissing) {
      out.missing = missing_from(a, opened->error());
      out.not_installed = true;
      return out;
    }
  }
  out.devices = named_devices(a, **listed);
  return out;
}

}  // namespace

std::vector<MachineAccelerator> machine_accelerators() {
  return {look_at(Accelerator::Cuda), look_at(Accelerator::Vulkan)};
}

}  // namespace lumivex::core
