// A host that creates and frees cores again and again (a script editor does
// at each preview) keeps the plug-in's process-lifetime state once, not once
// per core. The engine and the runtime make that state once and never
// destroy it (the logging state, the probe, the registries), so that the
// exit never waits on it or reads it freed; a freed core unloads the
// plug-ins loaded into it, and a plug-in unloaded with that state lost it on
// every cycle: about 2 KB per core under LeakSanitizer when the filter was
// refused before any device work, which left nothing pinning the plug-in.
// The plug-in now stays loaded for the process's life. Each run is a child
// host (lmx_create_and_exit ... cycles N) that reports whether the plug-in
// was unloaded after each freed core; in the sanitized run LeakSanitizer
// checks the child at its exit as well.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/shutdown/child_host.hpp"
#include "support/require.hpp"

namespace lumivex::test::shutdown {
namespace {

// A warm creation and a small frame take a second or so a cycle, far more
// sanitized on a loaded machine: bounded only as a hang.
constexpr int kChildLimitSeconds = 600;

class CoreCycles : public CoreTest {};

TEST_F(CoreCycles, ThePlugInOutlivesEachFreedCore) {
  const std::string output = ::testing::TempDir() + "lmx_core_cycles.out";
  const std::filesystem::path caches = ::testing::TempDir() + "lmx_core_cycles_caches";
  std::filesystem::remove_all(caches);
  const struct {
    const char* width;
    const char* height;
    const char* cycles;
    bool made;  // else refused before any device work
  } cases[] = {
      {"4", "4", "20", false},  // chroma planes of 2x2
      {"64", "48", "4", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("NLMeans ") + c.width + "x" + c.height + " 4:2:0, " + c.cycles +
                 " cores");
    // The kernels and the driver's shaders cached after the first cycle, so
    // the later ones do not compile again.
    const ChildRun r = run_child(
        {"NLMeans", "1", "1", c.width, c.height, "cycles", c.cycles}, output, kChildLimitSeconds,
        {"LUMIVEX_COMPILATION_CACHE=" + (caches / "kernels").string(),
         "MESA_SHADER_CACHE_DIR=" + (caches / "mesa").string(), "MESA_SHADER_CACHE_DISABLE=false"});
    if (c.made &&
        r.out.find("no accelerator from the priority list is available") != std::string::npos) {
      LMX_MISSING("no Vulkan device for the child host: " + r.out);
      return;
    }
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r) << ":\n" << r.out;
    EXPECT_NE(r.out.find(c.made ? "filter\n" : "error\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("plug-in unloaded by 0 of ") + c.cycles + " freed cores"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(c.made ? "vulkan loaded" : "vulkan not loaded"), std::string::npos)
        << r.out;
  }
  std::filesystem::remove_all(caches);
}

}  // namespace
}  // namespace lumivex::test::shutdown
