// Installs the captured log as this test program's process-wide output before
// any test runs, with every level enabled.
#include <gtest/gtest.h>

#include "lumivex/core/setup/logging.hpp"
#include "support.hpp"

namespace lumivex::core::testing {

std::shared_ptr<CaptureSink> log_capture() {
  static const auto sink = [] {
    auto s = std::make_shared<CaptureSink>();
    logging::Settings settings;
    settings.filter = *logging::LevelFilter::parse("trace");
    logging::install(settings, s);
    return s;
  }();
  return sink;
}

namespace {
const bool installed = (log_capture(), true);
}  // namespace

}  // namespace lumivex::core::testing
