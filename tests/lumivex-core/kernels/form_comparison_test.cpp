// The comparison of a kernel's forms (form_comparison.hpp) on made-up checks,
// with no device: what it reports when forms agree, differ, keep nothing, or
// when one form fails fatally before others that differ. Each case is a
// disabled test of this program, run in a program of its own (this one, with
// a filter) so that its failures are recorded as any test's are: a case's
// fatal failure stays in its test's record, as in the reference checks, and
// the test here reads what the case printed.
#include "lumivex-core/kernels/form_comparison.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace lumivex::test::kernels {
namespace {

using core::kernels::DeviceForm;

// Runs the forms with a check that keeps `kept(index)` in the form at each
// index, after `fail_at` (when it is that index) has failed fatally.
void run_case(const std::vector<DeviceForm>& forms,
              const std::function<std::vector<uint32_t>(int)>& kept, int fail_at = -1,
              bool fail_after_keeping = false) {
  int index = 0;
  compare_forms(forms, [&](FormRun& run) {
    const int at = index++;
    if (at == fail_at && !fail_after_keeping) FAIL() << "the check of form " << at << " ends here";
    if (const std::vector<uint32_t> values = kept(at); !values.empty()) run.keep("plane", values);
    if (at == fail_at) FAIL() << "the check of form " << at << " ends here";
  });
}

const std::vector<DeviceForm> kTwoForms = {DeviceForm::Direct, DeviceForm::FewerReads};
const std::vector<DeviceForm> kThreeForms = {DeviceForm::Direct, DeviceForm::FewerReads,
                                             DeviceForm::Direct};

TEST(FormComparisonCase, DISABLED_Agree) {
  run_case(kTwoForms, [](int) { return std::vector<uint32_t>{1, 2, 3}; });
}
TEST(FormComparisonCase, DISABLED_SecondDiffers) {
  run_case(kTwoForms, [](int i) { return std::vector<uint32_t>{1, 2, i == 1 ? 4u : 3u}; });
}
TEST(FormComparisonCase, DISABLED_KeepNothing) {
  run_case(kTwoForms, [](int) { return std::vector<uint32_t>{}; });
}
TEST(FormComparisonCase, DISABLED_FirstFailsThenTwoDiffer) {
  run_case(
      kThreeForms, [](int i) { return std::vector<uint32_t>{i == 2 ? 9u : 7u}; }, 0);
}
TEST(FormComparisonCase, DISABLED_MiddleFailsThenLastDiffers) {
  run_case(
      kThreeForms, [](int i) { return std::vector<uint32_t>{i == 2 ? 9u : 7u}; }, 1, true);
}

struct CaseRun {
  int status = -1;  // exit status
  std::string out;
};

// Runs one case in a program of its own and collects what it printed.
CaseRun run_alone(const std::string& name) {
  // Without a shard of the suite's (GTEST_SHARD_INDEX), which would filter
  // the case out.
  const std::string command = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX '/proc/" +
                              std::to_string(getpid()) +
                              "/exe' --gtest_also_run_disabled_tests "
                              "--gtest_filter=FormComparisonCase.DISABLED_" +
                              name + " 2>&1";
  CaseRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  for (size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
    run.out.append(buffer.data(), n);
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

TEST(FormComparison, FormsThatKeepTheSameBytesAgree) {
  const CaseRun r = run_alone("Agree");
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(FormComparison, AFormThatKeepsOtherBytesIsNamed) {
  const CaseRun r = run_alone("SecondDiffers");
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("fewer reads differs from direct in plane: 12 bytes against 12, first "
                       "different byte 8"),
            std::string::npos)
      << r.out;
}

// Forms that both kept nothing agreed, and nothing was reported.
TEST(FormComparison, FormsThatKeepNothingFail) {
  const CaseRun r = run_alone("KeepNothing");
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("the direct form kept nothing to compare"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the fewer reads form kept nothing to compare"), std::string::npos) << r.out;
}

// Once one form failed fatally, its test's record of a fatal failure stayed
// set, and the forms after it ran but were never compared.
TEST(FormComparison, FormsAfterAFatalFailureAreStillCompared) {
  const CaseRun first = run_alone("FirstFailsThenTwoDiffer");
  EXPECT_NE(first.out.find("the check of form 0 ends here"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("direct differs from fewer reads in plane"), std::string::npos)
      << "the third form was not compared with the second:\n"
      << first.out;
  const CaseRun middle = run_alone("MiddleFailsThenLastDiffers");
  EXPECT_NE(middle.out.find("the check of form 1 ends here"), std::string::npos) << middle.out;
  EXPECT_NE(middle.out.find("direct differs from direct in plane"), std::string::npos)
      << "the third form was not compared with the first:\n"
      << middle.out;
}

}  // namespace
}  // namespace lumivex::test::kernels
