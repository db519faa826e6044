// How the fused window checks (single and pair) run in the registry's forms:
// each case in each form of the window in the run's shape of the body, and
// what a launch in the loop form left kept for the runner, which compares the
// shapes bit for bit. The written-out window is compared with the loop inside
// each shape, where it compiles quickly.
//
// Owns: keep_loop, in_every_window_form. Depends on: the fused windows'
// forms, window_case.hpp and the registry's FormRun. Thread safety: none
// needed; a check runs on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernels/nlmeans/fused_window_source.hpp"
#include "lumivex-core/kernels/reference_check.hpp"
#include "support/window_case.hpp"

namespace lumivex::test::kernels::nlmeans {

// Keeps what a launch of case `c` in the loop form left, as "case, what:
// buffer"; a launch written out keeps nothing, since not every case is
// written out in every shape.
inline void keep_loop(FormRun& run, const WindowCase& c, core::kernels::nlmeans::FusedForm form,
                      const std::string& what, const Accumulators& got) {
  if (form.window != core::kernels::nlmeans::WindowForm::Loop) return;
  const std::string at = name_of(c) + ", " + what + ": ";
  run.keep(at + "accum", got.accum);
  run.keep(at + "weight_sum", got.weight_sum);
  run.keep(at + "max_weight", got.max_weight);
}

// A check of `cases` as the registry runs it in one shape of the body:
// check(kernel, case, form, run) for each case in each form of the window
// (window_forms), on a fresh Kernel{client}, a case's fatal failure ending
// only it.
template <class Kernel, class Check>
auto in_every_window_form(const std::vector<WindowCase>& cases, Check check) {
  return [&cases, check](gpu::GpuClient& client, FormRun& run) {
    using core::kernels::DeviceForm;
    using core::kernels::nlmeans::FusedForm;
    using core::kernels::nlmeans::WindowForm;
    for (const FormCase& c : window_forms(cases, run.form == DeviceForm::FewerReads)) {
      SCOPED_TRACE(name_of(c));
      Kernel kernel{client};
      check(kernel, c.shape,
            FusedForm(c.unrolled ? WindowForm::Unrolled : WindowForm::Loop,
                      c.lanes ? DeviceForm::FewerReads : DeviceForm::Direct),
            run);
    }
  };
}

}  // namespace lumivex::test::kernels::nlmeans
