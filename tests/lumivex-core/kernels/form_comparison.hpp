// The comparison of a kernel's forms: a check run once in each form, each
// form's run keeping what its kernel left (FormRun), and every form's kept
// bytes against those of the first form that ran to its end.
//
// Owns: compare_forms. Depends on: reference_check.hpp (FormRun) and
// GoogleTest. Thread safety: runs on the test's thread.
#pragma once

#include <functional>
#include <span>

#include "kernels/common/device_form.hpp"
#include "lumivex-core/kernels/reference_check.hpp"

namespace lumivex::test::kernels {

// Runs `check` in each of `forms`, in order, each with a FormRun of its own,
// and expects each form's kept bytes to be, byte for byte, those of the first
// form that ran to its end. A form whose run fails fatally ends only itself:
// the forms after it still run and are compared. A form that runs to its end
// keeping nothing fails, since forms that kept nothing agree on nothing.
void compare_forms(std::span<const core::kernels::DeviceForm> forms,
                   const std::function<void(FormRun&)>& check);

}  // namespace lumivex::test::kernels
