// A comparison of a kernel with its CPU reference, as the kernel registry
// lists it beside the kernel: GoogleTest assertions over what the kernel
// leaves on one client, run on noisy, textured input with non-default
// settings against a reference that shares no code with the kernel. The
// registry's runner (references_test.cpp) runs every one on every device
// the machine opens, so a check names no device and no back end.
//
// A check of a kernel built in forms takes a FormRun: it builds the kernel in
// the run's form and keeps what the kernel left; the runner runs it in every
// form of the kernel the device builds and asks that every form keep the same
// bytes as the first, so the forms agree bit for bit wherever a check looks.
//
// Owns: ReferenceCheck, FormRun. Depends on: the GPU runtime and the kernels'
// DeviceForm. Thread safety: a check runs on the test's thread, with the
// client it is given.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kernels/common/device_form.hpp"
#include "lumivex/gpu/client.hpp"

namespace lumivex::test::kernels {

// One run of a check in one form of its kernel.
class FormRun {
 public:
  struct Kept {
    std::string what;  // the case and the buffer: "33x9, n 1: partials"
    std::vector<std::byte> bytes;
  };

  explicit FormRun(core::kernels::DeviceForm form) : form(form) {}

  // Keeps what the kernel left, for the comparison with the other forms.
  template <class T>
  void keep(std::string what, const std::vector<T>& values) {
    std::vector<std::byte> bytes(values.size() * sizeof(T));
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    kept_.push_back({std::move(what), std::move(bytes)});
  }
  const std::vector<Kept>& kept() const { return kept_; }

  // The form to build the kernel in.
  const core::kernels::DeviceForm form;

 private:
  std::vector<Kept> kept_;
};

struct ReferenceCheck {
  // A check of a kernel without forms, or one run once in its direct form.
  template <class F>
  requires std::invocable<F&, gpu::GpuClient&> ReferenceCheck(std::string name, F check)
      : name(std::move(name)),
        run([check = std::move(check)](gpu::GpuClient& client, FormRun&) mutable {
          check(client);
        }) {}
  // A check run in every form of its kernel.
  template <class F>
  requires std::invocable<F&, gpu::GpuClient&, FormRun&> ReferenceCheck(std::string name, F check)
      : name(std::move(name)), run(std::move(check)), in_every_form(true) {}

  std::string name;  // what it shows, as a test's name: "ClearedAccumulatorsGiveTheCentreFrame"
  std::function<void(gpu::GpuClient& client, FormRun& run)> run;
  bool in_every_form = false;
};

}  // namespace lumivex::test::kernels
