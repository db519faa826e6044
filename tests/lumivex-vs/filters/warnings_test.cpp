// Arguments that only repeat, or turn off, what the call leaves off already
// never fail a script: the filter is created and the host's log holds one
// warning that says why the argument does nothing, naming it as written. The
// fast variant without a strength is warned about the same way. Each
// warning reaches the user once: through the host's log, and not also on
// standard error, where a frame server would print it a second time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lumivex-vs/filters/inert_cases.hpp"
#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/host_log_lines.hpp"
#include "lumivex-vs/script_words.hpp"
#include "lumivex-vs/test_clip.hpp"

namespace lumivex::test::filters {
namespace {

// Standard error of the whole process into a file while it lives.
class StandardErrorCapture {
 public:
  StandardErrorCapture() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    file_ = std::tmpfile();
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StandardErrorCapture() { restore(); }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  // What was written, standard error given back.
  std::string take() {
    restore();
    std::rewind(file_);
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) out.append(buffer, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

class HarmlessArguments : public HostTest {
 protected:
  // Each call runs, with exactly one warning of lumivex's in the host's log,
  // that warning's text, and no copy of it on standard error.
  void expect_one_warning_each(std::string_view function) {
    for (const InertCase& c : inert_warnings()) {
      if (c.function != function) continue;
      SCOPED_TRACE(c.text);
      const std::string line =
          std::to_string(mtWarning) + "|lumivex: " + c.function + ": " + c.text;
      HostLogLines log(api(), core().get());
      StandardErrorCapture standard_error;
      ClipSpec clip = yuv(8, c.full_chroma ? 0 : 1, c.full_chroma ? 0 : 1);
      auto node = call_filter(core(), plugin(), c.function, make_clip(core(), clip), c.args);
      const std::string printed = standard_error.take();
      if (!node && device_missing(node.error())) LMX_MISSING(node.error());
      ASSERT_TRUE(node) << node.error();
      api()->freeNode(*node);
      const auto lines = log.lines(
          [&](const std::vector<std::string>& l) { return std::ranges::find(l, line) != l.end(); });
      std::vector<std::string> warnings;
      for (const std::string& l : lines) {
        if (l.starts_with(std::to_string(mtWarning) + "|lumivex: ")) warnings.push_back(l);
      }
      EXPECT_EQ(warnings, std::vector<std::string>{line});
      EXPECT_EQ(engine_words_in(c.text), std::vector<std::string>{});
      EXPECT_EQ(printed.find(c.text), std::string::npos) << "on standard error too: " << printed;
      EXPECT_EQ(printed.find("lumivex_"), std::string::npos) << printed;
    }
  }
};

// The calls of inert_cases.cpp, each filter's in a test of its own (NL4D's
// runs as a CTest entry of its own).
TEST_F(HarmlessArguments, NlmeansRunsWithOneWarningEach) { expect_one_warning_each("NLMeans"); }

TEST_F(HarmlessArguments, Nl4dRunsWithOneWarningEach) { expect_one_warning_each("NL4D"); }

}  // namespace
}  // namespace lumivex::test::filters
