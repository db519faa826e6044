#include "lumivex/core/setup/logging.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support.hpp"

namespace lumivex::core {
namespace {

using spdlog::level::level_enum;

TEST(LevelFilter, ReadsLevelsAndTargetDirectives) {
  struct Case {
    const char* text;
    level_enum cache;   // level of lumivex_core::cache
    level_enum warmup;  // level of lumivex_core::warmup
  };
  const Case cases[] = {
      {"warn", level_enum::warn, level_enum::warn},
      {"INFO", level_enum::info, level_enum::info},
      {"off", level_enum::off, level_enum::off},
      {"warn,lumivex_core::cache=debug", level_enum::debug, level_enum::warn},
      // A directive covers the targets below it; the longest match wins.
      {"lumivex_core=info", level_enum::info, level_enum::info},
      {"lumivex_core::cache=trace,lumivex_core=error", level_enum::trace, level_enum::err},
      // A prefix that is not a whole path segment does not match.
      {"lumivex_core::cac=trace", level_enum::warn, level_enum::warn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto filter = logging::LevelFilter::parse(c.text);
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(filter->level_for("lumivex_core::cache"), c.cache);
    EXPECT_EQ(filter->level_for("lumivex_core::warmup"), c.warmup);
  }
  for (const char* bad : {"", "loud", "info,loud", "lumivex_core=", "=info", "info,,warn"}) {
    EXPECT_FALSE(logging::LevelFilter::parse(bad).has_value()) << bad;
  }
}

TEST(LogSettings, FilterFallsBackToWarnAndColourNeedsATerminalWithoutNoColor) {
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    bool terminal;
    level_enum level;
    bool colour;
  };
  const Case cases[] = {
      {{}, true, level_enum::warn, true},
      {{}, false, level_enum::warn, false},
      {{{"SPDLOG_LEVEL", "nonsense=="}}, true, level_enum::warn, true},
      {{{"SPDLOG_LEVEL", "debug"}}, true, level_enum::debug, true},
      {{{"NO_COLOR", ""}}, true, level_enum::warn, true},
      {{{"NO_COLOR", "1"}}, true, level_enum::warn, false},
      {{{"NO_COLOR", ""}}, false, level_enum::warn, false},
  };
  for (const auto& c : cases) {
    const auto settings = logging::settings_from(env_from(c.env), c.terminal);
    EXPECT_EQ(settings.filter.level_for("lumivex_core::probe"), c.level);
    EXPECT_EQ(settings.colour, c.colour);
  }
}

TEST(LogFormat, FieldsFollowTheMessageAndPathsAreQuoted) {
  EXPECT_EQ(logging::render("caching compiled kernels",
                            {{"path", logging::debug_path("/tmp/a b")}, {"err", "boom"}}),
            "caching compiled kernels path=\"/tmp/a b\" err=boom");
  EXPECT_EQ(logging::debug_text("a\"b\\c\nd"), "\"a\\\"b\\\\c\\nd\"");
  EXPECT_EQ(logging::debug_text("caf\xc3\xa9\xff"), "\"caf\xc3\xa9\\xff\"");
}

TEST(LogInstall, OnlyTheFirstInstallationTakesEffect) {
  auto capture = testing::log_capture();
  capture->take();
  // A logger fetched now keeps working; its name is the target.
  const auto logger = logging::get("lumivex_core::probe");
  EXPECT_EQ(logger->name(), "lumivex_core::probe");

  auto other = std::make_shared<testing::CaptureSink>();
  EXPECT_FALSE(logging::install(logging::Settings{}, other));
  EXPECT_FALSE(logging::install_from_env());

  logging::emit("lumivex_core::probe", level_enum::debug, "probing", {{"accelerator", "cuda"}});
  EXPECT_EQ(capture->take(),
            std::vector<std::string>{"lumivex_core::probe|debug|probing accelerator=cuda"});
  EXPECT_TRUE(other->take().empty());
}

// What a user should see reaches the host's log of the thread's innermost
// scope at its level, whatever the level filter, and only there; without a
// host log it goes to standard error. Plain events and debug details stay on
// standard error.
TEST(HostLogChannel, ToldEventsReachTheInnermostScopeFromInfoUp) {
  auto capture = testing::log_capture();
  testing::HostLogCapture outer, inner;
  logging::tell("lumivex_core::cache", level_enum::warn, "before any scope");
  EXPECT_EQ(logging::thread_host_log(), nullptr);
  {
    logging::HostLogScope outer_scope(outer);
    logging::tell("lumivex_core::cache", level_enum::warn, "cache unusable", {{"path", "\"/x\""}});
    {
      logging::HostLogScope inner_scope(inner);
      EXPECT_EQ(logging::thread_host_log(), &inner);
      logging::tell("lumivex_core::warmup", level_enum::info, "compiling");
      logging::tell("lumivex_core::warmup", level_enum::debug, "detail");
      logging::emit("lumivex_core::warmup", level_enum::warn, "not for the user");
    }
    logging::tell("lumivex_core::cache", level_enum::err, "after the inner scope");
    // From a thread of its own, with the host log passed along.
    std::thread([&, host = logging::thread_host_log()] {
      logging::tell("lumivex_core::warmup", level_enum::info, "no scope here");
      logging::tell(host, "lumivex_core::warmup", level_enum::info, "passed along");
    }).join();
  }
  logging::tell("lumivex_core::cache", level_enum::warn, "after every scope");
  EXPECT_EQ(outer.take(),
            (std::vector<std::string>{"warning|cache unusable path=\"/x\"",
                                      "error|after the inner scope", "info|passed along"}));
  EXPECT_EQ(inner.take(), std::vector<std::string>{"info|compiling"});
  // Each told event reaches the user once: standard error holds only what no
  // host log took.
  EXPECT_EQ(capture->take(),
            (std::vector<std::string>{"lumivex_core::cache|warning|before any scope",
                                      "lumivex_core::warmup|debug|detail",
                                      "lumivex_core::warmup|warning|not for the user",
                                      "lumivex_core::warmup|info|no scope here",
                                      "lumivex_core::cache|warning|after every scope"}));
}

}  // namespace
}  // namespace lumivex::core
