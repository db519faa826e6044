#include "lumivex-core/kernels/form_comparison.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumivex::test::kernels {
namespace {

// What `run` kept is what `first` kept, byte for byte.
void expect_same_as_first(const FormRun& first, const FormRun& run) {
  const std::string form(core::kernels::to_text(run.form));
  ASSERT_EQ(run.kept().size(), first.kept().size())
      << form << " kept another number of outputs than " << core::kernels::to_text(first.form);
  for (size_t i = 0; i < run.kept().size(); ++i) {
    const FormRun::Kept& a = first.kept()[i];
    const FormRun::Kept& b = run.kept()[i];
    ASSERT_EQ(b.what, a.what) << form << ": output " << i;
    if (b.bytes == a.bytes) continue;
    size_t at = 0;
    while (at < a.bytes.size() && at < b.bytes.size() && a.bytes[at] == b.bytes[at]) ++at;
    ADD_FAILURE() << form << " differs from " << core::kernels::to_text(first.form) << " in "
                  << b.what << ": " << b.bytes.size() << " bytes against " << a.bytes.size()
                  << ", first different byte " << at;
  }
}

}  // namespace

void compare_forms(std::span<const core::kernels::DeviceForm> forms,
                   const std::function<void(FormRun&)>& check) {
  std::optional<FormRun> first;
  for (const core::kernels::DeviceForm form : forms) {
    const std::string name(core::kernels::to_text(form));
    SCOPED_TRACE(name + " form");
    FormRun run(form);
    {
      // Whether this form's run failed fatally, whatever the forms before
      // it did: the test's own record of fatal failures stays set once one
      // form failed.
      ::testing::internal::HasNewFatalFailureHelper fatal;
      check(run);
      if (fatal.has_new_fatal_failure()) continue;
    }
    if (run.kept().empty()) {
      ADD_FAILURE() << "the " << name << " form kept nothing to compare";
      continue;
    }
    if (!first) {
      first.emplace(std::move(run));
    } else {
      expect_same_as_first(*first, run);
    }
  }
}

}  // namespace lumivex::test::kernels
